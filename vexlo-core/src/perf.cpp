/*
 * Collects how long each processing stage takes, separately for photos and videos, and turns the
 * totals into a report with rates, spans and thread use. Timers and record() end in record_at(),
 * which updates the calling thread's copy of the counter table with relaxed atomics and no lock.
 * report_at() folds the copies into one row per stage and adds the photo rates, memory use and
 * worker settings. Two small mutexes guard the start of the photo run and the samples behind the
 * recent rate; they are not held together. line() and timeline() only format a finished report.
 */
#include "vexlo/core/perf.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <mutex>

#include "vexlo/core/effort.hpp"
#include "vexlo/core/process_memory.hpp"

namespace vexlo::core::perf {
namespace {

// Marks a row without a start time yet; being the largest value, it gives way to the first real
// time in store_min.
constexpr std::uint64_t kNoFirst = std::numeric_limits<std::uint64_t>::max();

// One cache line per row so that threads timing different stages do not share lines.
struct alignas(64) Counter {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> total_ns{0};
    std::atomic<std::uint64_t> max_ns{0};
    std::atomic<std::uint64_t> first_ns{kNoFirst};
    std::atomic<std::uint64_t> last_ns{0};
};

// Indexed by the stage's numeric value, with the video rows kStageCount further on, so both halves
// must keep the order of Stage.
constexpr std::array<const char*, kStageCount * 2> kRowNames{
    "read",       "meta",        "hash",       "decode",       "thumb",        "embed",       "faces",
    "art",        "store",       "photo",      "wait",         "frames",       "dupes",       "scan",
    "video read", "video meta",  "video hash", "video decode", "video thumb",  "video embed", "video faces",
    "video art",  "video store", "video",      "video wait",   "video frames", "video dupes", "video scan",
};

constexpr std::size_t kRows = kStageCount * 2;
// Each thread records into one of several copies of the table, so that workers
// timing the same stage at once do not fight over one cache line; reports fold
// the copies together.
constexpr std::size_t kShards = 16;
std::array<std::array<Counter, kRows>, kShards> g_shards;
std::atomic<std::size_t> g_next_shard{0};
std::atomic<std::uint64_t> g_photos{0};
// Chooses the photo or video half of the table for what this thread records.
thread_local bool t_video = false;
// Threads get copies in turn, so the 17th thread shares the copy of the first. Sharing is harmless
// to the sums because the counters are atomic.
thread_local const std::size_t t_shard = g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;

std::mutex g_start_mutex;
std::optional<Instant> g_photo_start;

std::mutex g_samples_mutex;
std::deque<std::pair<Instant, std::uint64_t>> g_samples;

// A failed exchange reloads `cur`, so the loop ends as soon as another thread has stored a value
// at least as large.
void store_max(std::atomic<std::uint64_t>& a, std::uint64_t v) {
    std::uint64_t cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

void store_min(std::atomic<std::uint64_t>& a, std::uint64_t v) {
    std::uint64_t cur = a.load(std::memory_order_relaxed);
    while (v < cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

std::uint64_t since_epoch_ns(Instant end) {
    // Fixed by the first timing of the process; reset() leaves it.
    static const Instant epoch = end;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - epoch).count();
    // An end time before the epoch, possible when another thread's timing fixed it first, counts
    // as 0. The upper cap keeps a real time from equalling kNoFirst.
    if (ns <= 0) return 0;
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(ns), kNoFirst - 1);
}

double seconds(Instant from, Instant to) { return std::chrono::duration<double>(to - from).count(); }

}  // namespace

Timer::~Timer() {
    // One clock reading serves as both the end of the duration and the time stamp, so the start
    // worked out in record_at() matches start_.
    const Instant end = MonoClock::now();
    record_at(stage_, end - start_, end);
}

void record(Stage stage, std::chrono::nanoseconds duration) noexcept { record_at(stage, duration, MonoClock::now()); }

void record_at(Stage stage, std::chrono::nanoseconds duration, Instant end) noexcept {
    // A negative duration counts as 0 instead of wrapping to a huge unsigned value.
    const std::uint64_t d = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
    const std::uint64_t now = since_epoch_ns(end);
    Counter& row = g_shards[t_shard][static_cast<std::size_t>(stage) + (t_video ? kStageCount : 0)];
    row.count.fetch_add(1, std::memory_order_relaxed);
    row.total_ns.fetch_add(d, std::memory_order_relaxed);
    store_max(row.max_ns, d);
    // The start is derived from the end: a 200 ms step ending 3 s after the epoch gives first 2.8
    // s and last 3 s. A step that began before the epoch is cut to 0, as happens to the very first
    // one, whose end is the epoch.
    store_min(row.first_ns, now > d ? now - d : 0);
    store_max(row.last_ns, now);
}

// Holds for the calling thread until its next call, so a worker that goes from a video to a photo
// has to switch it back.
void set_video(bool video) noexcept { t_video = video; }

void photo_done() { photo_done_at(MonoClock::now()); }

void photo_done_at(Instant now) {
    g_photos.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(g_start_mutex);
    if (!g_photo_start) g_photo_start = now;
}

// Clears field by field while other threads may still record, so a timing that arrives meanwhile
// can survive in part.
void reset() {
    for (auto& shard : g_shards) {
        for (Counter& row : shard) {
            row.count.store(0, std::memory_order_relaxed);
            row.total_ns.store(0, std::memory_order_relaxed);
            row.max_ns.store(0, std::memory_order_relaxed);
            row.first_ns.store(kNoFirst, std::memory_order_relaxed);
            row.last_ns.store(0, std::memory_order_relaxed);
        }
    }
    g_photos.store(0, std::memory_order_relaxed);
    {
        std::lock_guard lock(g_start_mutex);
        g_photo_start.reset();
    }
    std::lock_guard lock(g_samples_mutex);
    g_samples.clear();
}

PerfReport report() { return report_at(MonoClock::now()); }

// Not a pure read: each call adds a sample, so the calls themselves determine the window of the
// recent rate.
PerfReport report_at(Instant now) {
    PerfReport r;
    const std::uint64_t photos = g_photos.load(std::memory_order_relaxed);
    {
        std::lock_guard lock(g_samples_mutex);
        g_samples.emplace_back(now, photos);
        // Drops the oldest sample while the next one is already 30 s old, leaving a window of at
        // least 30 s once there is enough history. With samples at 0, 10, 20, 30 and 40 s and now
        // = 40, the one at 0 goes and the rate covers 10 to 40 s.
        while (g_samples.size() > 2 &&
               std::chrono::duration_cast<std::chrono::seconds>(now - g_samples[1].first).count() >= 30) {
            g_samples.pop_front();
        }
        const auto& [t0, n0] = g_samples.front();
        const double span = seconds(t0, now);
        // Below 2 s the rate stays unset, as a few photos would swing it wildly. The comparison
        // keeps the unsigned difference from wrapping if the count was reset after the sample was
        // taken.
        if (span >= 2) r.photos_per_sec = static_cast<double>(photos > n0 ? photos - n0 : 0) / span;
    }
    {
        std::lock_guard lock(g_start_mutex);
        if (g_photo_start) {
            // Measured from the first finished photo, not from the start of the process.
            const double secs = seconds(*g_photo_start, now);
            if (secs >= 2) r.average_per_sec = static_cast<double>(photos) / secs;
        }
    }

    struct Row {
        std::size_t index;
        std::uint64_t count, total, max, first, last;
    };
    std::vector<Row> rows;
    std::uint64_t base = kNoFirst;
    for (std::size_t i = 0; i < kRows; ++i) {
        Row row{i, 0, 0, 0, kNoFirst, 0};
        for (const auto& shard : g_shards) {
            const Counter& c = shard[i];
            const std::uint64_t count = c.count.load(std::memory_order_relaxed);
            // A copy whose threads did not touch this stage still holds the kNoFirst marker and
            // has nothing to add.
            if (count == 0) continue;
            row.count += count;
            row.total += c.total_ns.load(std::memory_order_relaxed);
            row.max = std::max(row.max, c.max_ns.load(std::memory_order_relaxed));
            row.first = std::min(row.first, c.first_ns.load(std::memory_order_relaxed));
            row.last = std::max(row.last, c.last_ns.load(std::memory_order_relaxed));
        }
        if (row.count == 0) continue;
        // The earliest start among the reported stages becomes second 0 of the timeline.
        base = std::min(base, row.first);
        rows.push_back(row);
    }
    for (const Row& row : rows) {
        StageReport s;
        s.name = kRowNames[row.index];
        s.count = row.count;
        s.mean_ms = static_cast<double>(row.total) / static_cast<double>(row.count) / 1e6;
        s.max_ms = static_cast<double>(row.max) / 1e6;
        s.total_secs = static_cast<double>(row.total) / 1e9;
        s.from_secs = row.first > base ? static_cast<double>(row.first - base) / 1e9 : 0;
        s.to_secs = row.last > base ? static_cast<double>(row.last - base) / 1e9 : 0;
        const double busy_span = s.to_secs - s.from_secs;
        // Busy time over elapsed time: 12 s of work within a 4 s span means 3 threads on average.
        // Spans of 1 ms or less give 0 rather than a meaningless quotient.
        s.avg_threads = busy_span > 0.001 ? s.total_secs / busy_span : 0;
        r.stages.push_back(std::move(s));
    }

    if (const auto mem = process::memory()) {
        r.memory_mb = mem->memory_mb;
        r.private_mb = mem->private_mb;
    }
    r.level = effort::level();
    r.level_name = std::string(effort::level_name(r.level));
    r.workers = effort::workers();
    r.max_workers = effort::max_workers();
    r.cores = effort::cores();
    r.photos_done = photos;
    return r;
}

std::string PerfReport::line() const {
    std::string out = fmt::format("[perf] {} ({} of {} workers)", level_name, workers, max_workers);
    if (photos_per_sec) out += fmt::format(" {:.1f} photos/s", *photos_per_sec);
    out += fmt::format(" done {}", photos_done);
    if (!stages.empty()) {
        out += " |";
        for (const auto& s : stages) out += fmt::format(" {} {:.0f}ms", s.name, s.mean_ms);
    }
    // report_at() does not fill in cpu_percent, so this part shows only if it was set on the
    // report by other means.
    if (cpu_percent) out += fmt::format(" | cpu {:.0f}%", *cpu_percent);
    if (memory_mb && private_mb) out += fmt::format(" mem {:.0f} MB (private {:.0f})", *memory_mb, *private_mb);
    return out;
}

std::string PerfReport::timeline() const {
    double span = 0;
    for (const auto& s : stages) span = std::max(span, s.to_secs);
    // Cut to whole seconds for the minutes form: 125.2 s prints as 125s (2m05s).
    const auto whole = static_cast<std::uint64_t>(span);
    std::string out = fmt::format(
        "[perf] RUN TOOK {:.0f}s ({}m{:02}s) from the first step to the last: {} photos done, {} of {} workers "
        "({}):",
        span, whole / 60, whole % 60, photos_done, workers, max_workers, level_name);
    for (const auto& s : stages) {
        out += fmt::format(
            "\n[perf]   {:<13} {:>7.1f}s to {:>7.1f}s  x{:<6} busy {:>8.1f}s  avg {:>5.1f} threads  mean {:.0f}ms max "
            "{:.0f}ms",
            s.name, s.from_secs, s.to_secs, s.count, s.total_secs, s.avg_threads, s.mean_ms, s.max_ms);
    }
    return out;
}

}  // namespace vexlo::core::perf
