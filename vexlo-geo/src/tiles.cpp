/*
 * Serves map tiles through callbacks, using worker threads and a folder of stored files. request
 * queues a job; a worker takes the oldest one, load reads the file or fetches the tile and stores
 * it, and the callback gets the result on the worker's thread. The destructor closes the queue,
 * answers the jobs left in it and then stops the workers. mu guards jobs and closed, and the
 * settings in Inner are in place before the first worker starts.
 */
#include "vexlo/geo/tiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <optional>
#include <mutex>
#include <span>

#include "vexlo/core/threads.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::geo {

namespace fs = std::filesystem;

// Zoom z has 2^z tiles along each axis, so at zoom 3 x and y run from 0 to 7. The zoom is tested
// first, which keeps the shift below the width of 32 bits.
bool valid_tile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    return z <= 19 && x < (std::uint32_t{1} << z) && y < (std::uint32_t{1} << z);
}

struct TileService::Inner {
    struct Job {
        std::uint8_t z;
        std::uint32_t x, y;
        Callback callback;
        Instant queued;
    };

    fs::path folder;
    std::shared_ptr<Fetcher> fetcher;
    std::string server;
    Duration max_wait;
    std::shared_ptr<const Clock> clock;

    std::mutex mu;
    std::condition_variable cv;
    std::deque<Job> jobs;     // guarded by mu
    bool closed = false;      // guarded by mu
    std::size_t started = 0;  // workers that could be started
    core::ThreadGroup workers{"tile"};
};

namespace {

using Inner = TileService::Inner;

GeoError stopped() { return GeoError::io("tile service stopped"); }

// The whole file; none when it is missing, unreadable or empty.
std::optional<Bytes> read_tile(const fs::path& file) {
    const core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Bytes bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may return fewer bytes than asked for, or be interrupted by a signal before it has
        // read any, hence the loop.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

GeoResult<Bytes> load(const Inner& inner, std::uint8_t z, std::uint32_t x, std::uint32_t y, bool stale) {
    const std::string name = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
    const fs::path file = inner.folder / (name + ".png");
    if (auto cached = read_tile(file)) return std::move(*cached);
    // Staleness only saves the fetch: a tile found on disk is answered however long its job
    // waited.
    if (stale) return geo_fail(GeoError::network("tile request went stale"));
    auto fetched = inner.fetcher->get(inner.server + "/" + name + ".png");
    if (!fetched) return fetched;
    // An empty body is not stored, as read_tile would take the empty file for a missing one.
    if (fetched->empty()) return geo_fail(GeoError::network("empty tile"));
    // Storing is best effort: the tile is answered either way. Each write has a
    // temporary of its own, so two fetches of one tile never mix.
    auto stored = image::files::write_file(
        file.string(), std::span(reinterpret_cast<const std::uint8_t*>(fetched->data()), fetched->size()));
    if (!stored) std::fprintf(stderr, "[tile] %s: not stored: %s\n", name.c_str(), stored.error().log_form().c_str());
    return fetched;
}

void work(Inner& inner) {
    for (;;) {
        Inner::Job job;
        {
            std::unique_lock lock(inner.mu);
            // The condition is tested under the lock before sleeping, so a job queued before this
            // worker got here is not missed.
            inner.cv.wait(lock, [&] { return inner.closed || !inner.jobs.empty(); });
            // Closing goes before waiting jobs: the destructor has taken those out of the queue
            // and answers them itself.
            if (inner.closed) return;
            job = std::move(inner.jobs.front());
            inner.jobs.pop_front();
        }
        // The lock is free from here on, so a slow fetch does not hold up the queue and a callback
        // may call request. With a max_wait of 10 s, a job queued 12 s ago is stale.
        const bool stale = inner.clock->now() - job.queued > inner.max_wait;
        // A throwing load or callback must end neither the process nor the worker.
        try {
            job.callback(load(inner, job.z, job.x, job.y, stale));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[tile] %u/%u/%u: %s\n", unsigned(job.z), job.x, job.y, e.what());
        } catch (...) {
            std::fprintf(stderr, "[tile] %u/%u/%u: unknown failure\n", unsigned(job.z), job.x, job.y);
        }
    }
}

}  // namespace

TileService::TileService(fs::path folder, std::shared_ptr<Fetcher> fetcher, std::string server, unsigned workers,
                         Duration max_wait, std::shared_ptr<const Clock> clock)
    : inner_(std::make_shared<Inner>()) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    inner_->folder = std::move(folder);
    inner_->fetcher = std::move(fetcher);
    inner_->server = std::move(server);
    inner_->max_wait = max_wait;
    inner_->clock = std::move(clock);
    // Zero workers are raised to one, as queued jobs would otherwise never be taken.
    for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
        // Each worker holds the shared part, so a worker that outlives the
        // handle (it let the handle go itself) still has what it uses.
        auto started =
            inner_->workers.start("tiles-" + std::to_string(i), [inner = inner_](std::stop_token) { work(*inner); });
        if (!started) {
            std::fprintf(stderr, "[tile] worker %u cannot start: %s\n", i, started.error().log_form().c_str());
            // The workers started so far are enough to go on with. If there are none, request
            // refuses each job instead of queueing it.
            break;
        }
        ++inner_->started;
    }
}

TileService::~TileService() {
    std::deque<Inner::Job> dropped;
    {
        std::lock_guard lock(inner_->mu);
        inner_->closed = true;
        // Taking the jobs out under the lock and answering them after it means each is answered by
        // either a worker or this thread, not both. A callback that calls request would otherwise
        // lock mu a second time.
        dropped.swap(inner_->jobs);
    }
    inner_->cv.notify_all();
    for (auto& job : dropped) job.callback(geo_fail(stopped()));
    inner_->workers.stop();
}

void TileService::request(std::uint8_t z, std::uint32_t x, std::uint32_t y, Callback callback) {
    // A refusal calls back at once on the caller's own thread, before request returns.
    if (!valid_tile(z, x, y)) return callback(geo_fail(geo::bad_tile(z, x, y)));
    {
        std::lock_guard lock(inner_->mu);
        if (!inner_->closed && inner_->started > 0) {
            // The callback is moved away only on this path, which returns, so the call at the end
            // still has it.
            inner_->jobs.push_back({z, x, y, std::move(callback), inner_->clock->now()});
            inner_->cv.notify_one();
            return;
        }
    }
    // Called after the lock is released, since the callback may call request again.
    callback(geo_fail(stopped()));
}

}  // namespace vexlo::geo
