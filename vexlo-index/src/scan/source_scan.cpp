// The import form of the scanner: the walk, then a metadata stage that reads
// every candidate on worker threads and stores the rows on the calling thread.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "vexlo/core/cpus.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/image/video_meta.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index::scanner {
namespace {

using Clock = std::chrono::steady_clock;

// Results from the workers to the storing thread; unbounded, so sending
// never blocks, and closed when the receiver stops listening.
class MetaChannel {
public:
    // Returns false once the channel is closed, which the worker takes as its sign to stop.
    bool send(std::size_t index, core::PhotoMeta meta) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            queue_.emplace_back(index, std::move(meta));
        }
        ready_.notify_one();
        return true;
    }
    // Must be called exactly once by each started worker, however its loop ended, or receive would
    // wait forever.
    void worker_done() {
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        ready_.notify_one();
    }
    // The next result, or none once every worker is done and all was taken.
    std::optional<std::pair<std::size_t, core::PhotoMeta>> receive(std::size_t workers) {
        std::unique_lock lock(mutex_);
        // The number passed must be the threads really started: if 8 were wanted and 5 started,
        // waiting for 8 would never end.
        ready_.wait(lock, [&] { return !queue_.empty() || done_ == workers; });
        if (queue_.empty()) return std::nullopt;
        auto front = std::move(queue_.front());
        queue_.pop_front();
        return front;
    }
    // Called by the receiving thread itself, so there is no waiter to wake. Results still queued
    // are dropped.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::pair<std::size_t, core::PhotoMeta>> queue_;
    std::size_t done_ = 0;
    bool closed_ = false;
};

std::string file_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::size_t metadata_workers() {
    // Two threads per core within 4 to 32: 1 core gives 4, 6 give 12 and 24 give 32. When the
    // count is unknown, 8 are used.
    const unsigned cores = core::usable_cpus().value_or(0);
    if (cores == 0) return 8;
    return std::clamp<std::size_t>(2 * static_cast<std::size_t>(cores), 4, 32);
}

// Moves the shared counter to the end, so the next fetch_add of each worker gives an index past
// the items and its loop ends. An item already taken is still read.
void cancel_workers(std::atomic<std::size_t>& next, std::size_t total) { next.store(total); }

// Runs the walk without on_new, so all candidates are known before the first is read and progress
// has a fixed total. Workers only read files; the rows are written by the calling thread alone.
Result<ScanCounts> scan_folder_with(const Db& db, std::int64_t folder_id, bool force, const std::atomic<bool>& cancel,
                                    const OnProgress& on_progress, const ReadGuard* reads) {
    const auto report = [&](const ScanProgress& p) {
        if (on_progress) on_progress(p);
    };
    auto walked = walk_folder_streaming(db, folder_id, force, cancel, on_progress);
    if (!walked) return core::fail(walked.error());
    Walk& walk = *walked;
    if (walk.counts.cancelled) return walk.counts;

    // The workers read this list without a lock, so walk.pending must not change until they are
    // joined.
    const std::vector<Candidate>& items = walk.pending;
    const std::size_t n = items.size();
    const std::uint64_t seen = walk.seen.size();
    report(ScanProgress{folder_id, seen, 0, n, std::nullopt, {}});

    // At least one even for an empty list: that worker draws index 0, finds it is not below 0 and
    // reports itself done, which ends the receive loop.
    const std::size_t workers = std::min(metadata_workers(), std::max<std::size_t>(n, 1));
    std::atomic<std::size_t> next{0};
    MetaChannel channel;
    std::optional<core::VexloError> failed;
    {
        // The threads hold references to next, channel and items, so these live outside this
        // block, and the block's end joins the threads before any of them goes away.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) {
            try {
                threads.emplace_back([&] {
                    ::pthread_setname_np(::pthread_self(), "vexlo-meta");
                    try {
                        while (!cancel.load(std::memory_order_acquire)) {
                            // Each index goes to one worker. Results come back in any order, so
                            // the index travels with them.
                            const std::size_t i = next.fetch_add(1);
                            if (i >= n) break;
                            const Candidate& c = items[i];
                            core::PhotoMeta meta;
                            // A file that stopped the program is stored with nothing read from it.
                            if (!reads || !reads->stopped(c.path, c.size, c.mtime)) {
                                // Stays in scope until the read below has returned or thrown.
                                auto reading = reads ? reads->reading(c.path, c.size, c.mtime) : ReadGuard::Reading{};
                                try {
                                    meta = image::media::read_media_meta(c.path, c.kind == core::MediaKind::Video);
                                } catch (...) {
                                    // Stored without what could not be read, like any unreadable file.
                                }
                            }
                            if (!channel.send(i, std::move(meta))) break;
                        }
                    } catch (...) {
                        // Out of memory while queueing: this worker stops; the others go on.
                    }
                    // Outside the inner try, so it is reached after a normal end, a refused send
                    // or an exception alike.
                    channel.worker_done();
                });
            } catch (const std::system_error&) {
                break;  // the workers started so far share the items
            }
        }
        const std::size_t started = threads.size();
        // The receive loop is skipped and the error is returned after the block.
        if (started == 0) failed = core::VexloError::io("no thread could be started to read the files");

        // Read once, so all files of this scan are dated by the same rules.
        const auto rules = SettingStore(db).date_rules();
        const std::string folder_path = walk.root.string();
        std::uint64_t done = 0;
        std::optional<Clock::time_point> last_latest;
        while (started > 0) {
            auto result = channel.receive(started);
            if (!result) break;
            // A result that arrives after the cancel is not stored; rows written before it stay.
            if (cancel.load(std::memory_order_acquire)) break;
            const Candidate& c = items[result->first];
            core::PhotoMeta meta = std::move(result->second);
            meta.kind = c.kind;
            // Without a width the file counts as unreadable, but its row is still stored, so it is
            // also counted as added or updated.
            if (!meta.width) ++walk.counts.unreadable;
            // The date read from the file is kept apart, because taken_at is overwritten with the
            // effective one and the store receives both. The file's mtime is in milliseconds,
            // hence the division by 1000.
            const auto exif_at = meta.taken_at;
            meta.taken_at = rules.effective(exif_at, c.mtime / 1000);
            auto id = PhotoStore(db).upsert_photo_dated(folder_id, c.path, c.size, c.mtime, meta, exif_at);
            if (!id) {
                failed = id.error();
                // The first store error ends the scan: the workers get no more items, and the
                // error is returned once they are joined.
                cancel_workers(next, n);
                break;
            }
            ++(c.known ? walk.counts.updated : walk.counts.added);
            ++done;
            const auto now = Clock::now();
            // The first row stored is shown at once, then at most one every 100 ms. In between,
            // each 50th row sends the bare numbers, so a fast import still moves the counter.
            if (!last_latest || now - *last_latest >= std::chrono::milliseconds(100)) {
                report(ScanProgress{folder_id,
                                    seen,
                                    done,
                                    n,
                                    LatestItem{*id, c.mtime, c.size, file_name(c.path), folder_path, c.kind},
                                    {}});
                last_latest = now;
            } else if (done % 50 == 0) {
                report(ScanProgress{folder_id, seen, done, n, std::nullopt, {}});
            }
        }
        // Needed on every way out of the loop. After a break the workers would otherwise read the
        // remaining files before the join could finish.
        cancel_workers(next, n);
        channel.close();
    }  // joins the workers
    if (failed) return core::fail(*failed);
    // Comes before finish_walk, so a cancelled scan marks nothing missing.
    if (cancel.load(std::memory_order_acquire)) {
        walk.counts.cancelled = true;
        return walk.counts;
    }
    if (auto st = finish_walk(db, walk); !st) return core::fail(st.error());
    // The closing report has the final count, which the throttling above may have skipped.
    report(ScanProgress{folder_id, seen, walk.counts.added + walk.counts.updated, n, std::nullopt, {}});
    return walk.counts;
}

}  // namespace vexlo::index::scanner
