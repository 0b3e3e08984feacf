/*
 * Runs groups of named threads that can be stopped together, and splits a job into parallel
 * shares. A group keeps one entry per thread with a flag the thread sets at its end, so start()
 * can clear out finished threads without waiting for running ones. stop() closes the group for
 * good, asks its threads to end and joins them. A thread that stops its own group cannot join
 * itself, so its entry passes to a process-wide joiner.
 */
#include "vexlo/core/threads.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vexlo::core {

namespace {

struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last step
};

// Moves the entries whose thread has ended from `from` to `out`.
void take_finished(std::vector<Entry>& from, std::vector<Entry>& out) {
    // The acquire pairs with the release store in start(): a flag seen as true means the body has
    // run and been destroyed, so joining takes only a moment.
    auto ended = std::stable_partition(from.begin(), from.end(),
                                       [](const Entry& e) { return !e.ended->load(std::memory_order_acquire); });
    std::move(ended, from.end(), std::back_inserter(out));
    from.erase(ended, from.end());
}

// Joins the threads whose group was stopped from the thread itself: each is
// joined once it has ended, at the next hand-over or when the process ends.
class LateJoiner {
public:
    void add(Entry entry) {
        std::vector<Entry> finished;
        {
            std::lock_guard lock(mu_);
            take_finished(waiting_, finished);
            waiting_.push_back(std::move(entry));
        }
    }  // `finished` joins here, outside the lock

    ~LateJoiner() {
        std::vector<Entry> all;
        {
            std::lock_guard lock(mu_);
            all.swap(waiting_);
        }
    }

private:
    std::mutex mu_;
    std::vector<Entry> waiting_;
};

LateJoiner& late_joiner() {
    static LateJoiner joiner;
    return joiner;
}

// An exception that left a thread's function would terminate the whole process, so it is logged
// here and only this thread ends.
void run_guarded(const std::string& tag, const std::string& name, ThreadGroup::Body& body,
                 std::stop_token token) noexcept {
    try {
        body(std::move(token));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[%s] thread %s ended: %s\n", tag.c_str(), name.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "[%s] thread %s ended\n", tag.c_str(), name.c_str());
    }
}

VexloError spawn_failed() { return VexloError::invalid("failed to spawn thread"); }

}  // namespace

struct ThreadGroup::Impl {
    std::string tag;
    mutable std::mutex mu;
    bool stopped = false;
    std::vector<Entry> entries;
};

ThreadGroup::ThreadGroup(std::string tag) : impl_(std::make_unique<Impl>()) { impl_->tag = std::move(tag); }

ThreadGroup::~ThreadGroup() { stop(); }

Status ThreadGroup::start(std::string name, Body body) {
    // Declared before the lock so that it is destroyed after the unlock.
    std::vector<Entry> finished;  // joined on return, outside the lock
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return fail(spawn_failed());
    take_finished(impl_->entries, finished);
    try {
        // Room is made before the thread exists. Otherwise a push_back that failed to allocate
        // would destroy a running jthread, which joins it while the lock is held.
        impl_->entries.reserve(impl_->entries.size() + 1);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread(
            [ended, tag = impl_->tag, name = std::move(name), body = std::move(body)](std::stop_token token) mutable {
                name_this_thread(name.c_str());
                run_guarded(tag, name, body, std::move(token));
                body = nullptr;  // what the body holds goes before the thread counts as ended
                ended->store(true, std::memory_order_release);
            });
        impl_->entries.push_back(Entry{std::move(thread), std::move(ended)});
    } catch (const std::system_error&) {
        return fail(spawn_failed());
    } catch (const std::bad_alloc&) {
        return fail(spawn_failed());
    }
    return {};
}

// Only asks: the entries stay in the group, which still accepts new threads.
void ThreadGroup::request_stop() {
    std::lock_guard lock(impl_->mu);
    for (Entry& e : impl_->entries) e.thread.request_stop();
}

void ThreadGroup::stop() {
    std::vector<Entry> all;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopped = true;
        // Taking the entries out lets the joins below run without the lock, so a thread that is
        // winding down can still call start() or running(). A second stop() finds nothing left to
        // join.
        all.swap(impl_->entries);
    }
    // The requests go out before the first join, so the threads wind down at the same time instead
    // of one after another.
    for (Entry& e : all) e.thread.request_stop();
    const auto me = std::this_thread::get_id();
    for (Entry& e : all) {
        if (e.thread.get_id() == me)
            late_joiner().add(std::move(e));
        else if (e.thread.joinable())
            e.thread.join();
    }
}

// Counts threads whose flag is not yet set. After stop() it is 0, even for a thread that stopped
// its own group and is still running.
std::size_t ThreadGroup::running() const {
    std::lock_guard lock(impl_->mu);
    std::size_t n = 0;
    for (const Entry& e : impl_->entries) n += e.ended->load(std::memory_order_acquire) ? 0 : 1;
    return n;
}

bool sleep_unless_stopped(std::stop_token token, std::chrono::milliseconds time) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate stays false, so a spurious wake-up does not end the sleep; only the elapsed
    // time or a stop request does.
    cv.wait_for(lock, token, time, [] { return false; });
    return !token.stop_requested();
}

void name_this_thread(const char* name) {
    // Linux allows 15 characters plus the terminator and refuses longer names, so snprintf cuts:
    // "thumbnail-worker-3" becomes "thumbnail-worke".
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "%s", name);
    pthread_setname_np(pthread_self(), buf);
}

// Runs body(0) to body(n-1) and returns once they have finished, with share 0 on the calling
// thread. With n = 4 it starts threads for 1, 2 and 3; if 3 cannot be started, the caller runs it
// after share 0. An exception does not cancel the other shares.
void side_by_side(std::size_t n, const char* name, const std::function<void(std::size_t)>& body) {
    std::mutex mu;
    std::exception_ptr first;
    const auto share = [&](std::size_t k) noexcept {
        try {
            body(k);
        } catch (...) {
            std::lock_guard lock(mu);
            if (!first) first = std::current_exception();
        }
    };
    {
        std::vector<std::size_t> refused;
        std::vector<std::jthread> others;  // joined at the end of this block
        others.reserve(n > 1 ? n - 1 : 0);
        for (std::size_t k = 1; k < n; ++k) {
            try {
                others.emplace_back([&share, name, k] {
                    name_this_thread(name);
                    share(k);
                });
            } catch (const std::system_error&) {
                refused.push_back(k);
            }
        }
        if (n > 0) share(0);
        for (const std::size_t k : refused) share(k);
    }
    // The threads were joined at the end of the block, so `first` can be read without the lock.
    // Later exceptions are dropped.
    if (first) std::rethrow_exception(first);
}

}  // namespace vexlo::core
