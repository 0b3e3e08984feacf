// Performance counters: how often and how long each processing stage ran,
// separately for photos and videos, and how fast photos are finished.
//
// Thread-safety: any thread may record at any time. Recording a timing costs
// two clock reads and a few relaxed atomic operations on one process-wide
// table: no lock, no allocation. report(), reset() and photo_done() take short
// mutexes of their own. A report taken while threads record may mix values
// from slightly different moments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"

namespace vexlo::core::perf {

enum class Stage : std::uint8_t {
    Read,
    Meta,
    Hash,
    Decode,
    Thumb,
    Embed,
    Faces,
    Art,
    Store,
    Photo,
    Wait,
    Frames,
    Dupes,
    Scan
};
inline constexpr std::size_t kStageCount = 14;

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;

struct StageReport {
    std::string name;
    std::uint64_t count = 0;
    double mean_ms = 0;
    double max_ms = 0;
    double total_secs = 0;
    double from_secs = 0;
    double to_secs = 0;
    double avg_threads = 0;
    bool operator==(const StageReport&) const = default;
};
VEXLO_RECORD(StageReport, "StageReport", name, count, mean_ms, max_ms, total_secs, from_secs, to_secs, avg_threads)

struct PerfReport {
    std::uint8_t level = 0;
    std::string level_name;
    std::uint64_t workers = 0;
    std::uint64_t max_workers = 0;
    std::uint64_t cores = 0;
    std::uint64_t photos_done = 0;
    std::optional<double> photos_per_sec;
    std::optional<double> average_per_sec;
    std::vector<StageReport> stages;
    std::optional<double> memory_mb;
    std::optional<double> private_mb;
    std::optional<double> cpu_percent;  // nothing measures it

    // "[perf] Balanced (4 of 6 workers) 3.2 photos/s done 120 | read 2ms ..."
    std::string line() const;
    // A header and one line per stage, from the first step of a run to its last.
    std::string timeline() const;
};
VEXLO_RECORD(PerfReport, "PerfReport", level, level_name, workers, max_workers, cores, photos_done, photos_per_sec,
             average_per_sec, stages, memory_mb, private_mb, cpu_percent)

// Records the time from construction to destruction on its stage.
class Timer {
public:
    explicit Timer(Stage stage) noexcept : start_(MonoClock::now()), stage_(stage) {}
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

private:
    Instant start_;
    Stage stage_;
};

[[nodiscard]] inline Timer time(Stage stage) noexcept { return Timer(stage); }

// A duration measured elsewhere (waiting time, for one).
void record(Stage stage, std::chrono::nanoseconds duration) noexcept;
// The same, ending at a given instant (for tests that place timings in time).
void record_at(Stage stage, std::chrono::nanoseconds duration, Instant end) noexcept;

// Switches the calling thread's timings to the video rows (true) or the photo rows.
void set_video(bool video) noexcept;

void photo_done();
void photo_done_at(Instant now);

// Clears every counter, the photo count, the average's start and the rate samples.
void reset();

PerfReport report();
PerfReport report_at(Instant now);

}  // namespace vexlo::core::perf
