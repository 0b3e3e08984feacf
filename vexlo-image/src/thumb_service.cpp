/*
 * Makes thumbnails on worker threads, newest request first, and reports each result through
 * callbacks. A request joins the job already pending for its key, is refused from a remembered
 * failure, or goes on top of the stack, while prefetch puts its jobs at the bottom. A worker pops
 * a key, runs the generator without the lock, then records the outcome and calls the waiters. One
 * mutex guards the shared State.
 */
#include "vexlo/image/thumb_service.hpp"

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include "vexlo/core/threads.hpp"

namespace vexlo::image {

using Clock = std::chrono::steady_clock;
using core::Result;
using core::VexloError;

namespace {

constexpr std::size_t kFailurePruneAbove = 512;
constexpr unsigned kMaxPrefetchWakes = 64;

struct Pending {
    core::LibraryPath source;
    std::vector<ThumbService::Callback> waiters;
};

// A key on the stack also has an entry in pending. A key in pending but not on the stack is with a
// worker. Code that changes one must keep the other in step, under the mutex.
struct State {
    std::vector<ThumbKey> stack;  // the back is the top
    std::map<ThumbKey, Pending> pending;
    std::map<ThumbKey, std::pair<Clock::time_point, VexloError>> failures;
    bool stop = false;

    // Call with the mutex held, as an expired entry is erased on the way. A failure exactly as old
    // as the window counts as expired.
    std::optional<VexloError> recent_failure(const ThumbKey& key, Clock::duration window, Clock::time_point now) {
        auto it = failures.find(key);
        if (it == failures.end()) return std::nullopt;
        if (now - it->second.first < window) return it->second.second;
        failures.erase(it);
        return std::nullopt;
    }
};

// An exception that escaped a callback would leave worker_loop and keep the other waiters from
// being called, so it ends here.
void call_safely(const ThumbService::Callback& cb, const Result<std::string>& result) {
    try {
        if (cb) cb(result);
    } catch (...) {
        std::fprintf(stderr, "[thumb] a completion callback failed\n");
    }
}

}  // namespace

struct ThumbService::Inner {
    std::string root;
    Clock::duration retry;
    Generator generator;
    std::mutex mutex;
    State state;
    std::condition_variable wake;
    unsigned workers = 0;  // started; none means every request fails at once
};

// Held by every handle: when the last one goes, the workers finish their
// current job and are joined.
struct ThumbService::Guard {
    // The worker threads hold Inner and not the Guard. If they held the Guard, its count could not
    // reach zero while they run, and stop would never be set.
    std::shared_ptr<Inner> inner;
    core::ThreadGroup workers{"thumb"};
    ~Guard() {
        {
            std::lock_guard lock(inner->mutex);
            // Set under the mutex, so a worker that has just tested its wait condition cannot fall
            // asleep and miss the wake.
            inner->state.stop = true;
        }
        inner->wake.notify_all();
        workers.stop();
    }
};

namespace {

void worker_loop(std::shared_ptr<ThumbService::Inner> inner) {
    // Rounded up for the log line: a window of 90 seconds prints as 2 min.
    const long minutes = long(std::chrono::ceil<std::chrono::minutes>(inner->retry).count());
    for (;;) {
        ThumbKey key;
        core::LibraryPath source;
        {
            std::unique_lock lock(inner->mutex);
            inner->wake.wait(lock, [&] { return inner->state.stop || !inner->state.stack.empty(); });
            // Stop wins over queued work: jobs still on the stack are left there and their waiters
            // are not called.
            if (inner->state.stop) return;
            key = inner->state.stack.back();
            inner->state.stack.pop_back();
            // The entry stays in pending while the generator runs, so a request arriving meanwhile
            // joins this job instead of starting a second one.
            source = inner->state.pending[key].source;
        }
        Result<std::string> result = core::fail(VexloError::image("decoder crashed"));
        try {
            result = inner->generator(inner->root, key.cls, key.id, key.mtime, key.size, source);
        } catch (...) {
            result = core::fail(VexloError::image("decoder crashed"));
        }
        if (!result)
            std::fprintf(stderr, "[thumb] FAILED %s: %s (not tried again for %ld min)\n", source.path.c_str(),
                         result.error().log_form().c_str(), minutes);
        std::vector<ThumbService::Callback> waiters;
        {
            // The failure is recorded and the pending entry removed under one lock. Between two
            // locks, a request could find neither and queue the failed job again.
            std::lock_guard lock(inner->mutex);
            auto& st = inner->state;
            if (result) {
                st.failures.erase(key);
            } else {
                const auto now = Clock::now();
                // Pruning drops expired failures and keeps recent ones, so the map can still hold
                // more than the limit afterwards.
                if (st.failures.size() > kFailurePruneAbove)
                    std::erase_if(st.failures, [&](const auto& f) { return now - f.second.first >= inner->retry; });
                st.failures.insert_or_assign(key, std::pair{now, result.error()});
            }
            if (auto it = st.pending.find(key); it != st.pending.end()) {
                waiters = std::move(it->second.waiters);
                st.pending.erase(it);
            }
        }
        // Runs without the lock, so a callback may call back into the service.
        for (const auto& cb : waiters) call_safely(cb, result);
    }
}

}  // namespace

ThumbService::ThumbService(std::shared_ptr<Inner> inner, std::shared_ptr<Guard> guard)
    : inner_(std::move(inner)), guard_(std::move(guard)) {}

ThumbService ThumbService::create(std::string root, unsigned workers) {
    return with_generator_and_retry(std::move(root), workers, thumbs::ensure_thumbnail, kRetryWindow);
}

ThumbService ThumbService::with_generator_and_retry(std::string root, unsigned workers, Generator generator,
                                                    Clock::duration retry) {
    auto inner = std::make_shared<Inner>();
    inner->root = std::move(root);
    inner->retry = retry;
    inner->generator = std::move(generator);
    auto guard = std::make_shared<Guard>();
    guard->inner = inner;
    // A worker count of 0 is raised to 1. If a thread cannot start, the service goes on with those
    // already running.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        auto started =
            guard->workers.start("thumb-" + std::to_string(i), [inner](std::stop_token) { worker_loop(inner); });
        if (!started) {
            std::fprintf(stderr, "[thumb] cannot start a worker: %s\n", started.error().log_form().c_str());
            break;
        }
        // Changed just here, before the service is handed out, which is why request_with can read
        // it without the lock.
        ++inner->workers;
    }
    return ThumbService(std::move(inner), std::move(guard));
}

const std::string& ThumbService::root() const { return inner_->root; }

void ThumbService::forget_all_failures() const {
    std::lock_guard lock(inner_->mutex);
    inner_->state.failures.clear();
}

void ThumbService::forget_failures(std::int64_t id) const {
    std::lock_guard lock(inner_->mutex);
    // Matches on the id alone, so failures for both thumbnail classes and for older file versions
    // go too.
    std::erase_if(inner_->state.failures, [id](const auto& f) { return f.first.id == id; });
}

// The callback runs on the caller's thread when the request is refused at once, otherwise on a
// worker thread. Either way the mutex is not held.
void ThumbService::request_with(const ThumbKey& key, const core::LibraryPath& source, Callback callback) const {
    if (inner_->workers == 0) return call_safely(callback, core::fail(VexloError::io("thumbnail service stopped")));
    std::unique_lock lock(inner_->mutex);
    auto& st = inner_->state;
    if (auto err = st.recent_failure(key, inner_->retry, Clock::now())) {
        lock.unlock();
        call_safely(callback, core::fail(std::move(*err)));
        return;
    }
    if (auto it = st.pending.find(key); it != st.pending.end()) {
        it->second.waiters.push_back(std::move(callback));
        // Still waiting for a worker: move it to the top. Otherwise a worker has it.
        if (auto pos = std::find(st.stack.begin(), st.stack.end(), key); pos != st.stack.end()) {
            st.stack.erase(pos);
            st.stack.push_back(key);
        }
    } else {
        Pending p;
        p.source = source;
        p.waiters.push_back(std::move(callback));
        st.pending.emplace(key, std::move(p));
        st.stack.push_back(key);
    }
    inner_->wake.notify_one();
}

void ThumbService::prefetch(const std::vector<PrefetchItem>& items) const {
    std::vector<ThumbKey> added;
    {
        std::lock_guard lock(inner_->mutex);
        auto& st = inner_->state;
        const auto now = Clock::now();
        for (const auto& item : items) {
            const ThumbKey key{item.cls, item.id, item.mtime, item.size};
            // Entries are added to pending as the loop goes, so a duplicate later in the list is
            // skipped here too.
            if (st.pending.contains(key) || st.recent_failure(key, inner_->retry, now)) continue;
            struct stat sb {};
            if (::stat(thumbs::thumb_path(inner_->root, item.cls, item.id, item.mtime, item.size).c_str(), &sb) == 0)
                continue;
            // No waiters yet: a later request_with for this key adds its callback and moves the
            // job to the top.
            st.pending.emplace(key, Pending{item.source, {}});
            // Items A, B, C are inserted reversed, as C, B, A, under the existing jobs. Workers
            // pop from the back, so A is taken first of the three.
            added.push_back(key);
        }
        // At the bottom, the first item nearest the top of the inserted block.
        st.stack.insert(st.stack.begin(), added.rbegin(), added.rend());
    }
    // A woken worker keeps popping until the stack is empty, so fewer wakes than jobs still get
    // the whole list done.
    for (std::size_t i = 0; i < std::min<std::size_t>(added.size(), kMaxPrefetchWakes); ++i) inner_->wake.notify_one();
}

}  // namespace vexlo::image
