// WorkMeter: the files being worked on right now (read by the analysis, copied
// to the sync folder), so that the activity display can show the one that has
// been busy longest.
//
// One process-wide meter (meter()); its mutex is held only for the
// bookkeeping, so any thread may begin, step, end or ask at any time. A Busy
// guard removes its entry when destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::index::working {

// Sorts of work.
inline constexpr std::uint8_t kDupes = 0;  // the duplicate finder keying a file
inline constexpr std::uint8_t kAnalysisRead = 1;
inline constexpr std::uint8_t kSyncCopy = 2;

struct Slowest {
    std::optional<std::string_view> step;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;  // (step, steps) of a file worked on in steps
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t elapsed_ms = 0;
};

class WorkMeter {
public:
    std::uint64_t begin(std::uint8_t kind, const std::filesystem::path& path, std::uint64_t size);
    // Step texts are fixed texts of the caller that outlive the entry.
    void set_step(std::uint64_t id, std::string_view step);
    // Step `step` of `steps` (a video's frames, one by one).
    void set_progress(std::uint64_t id, std::uint64_t step, std::uint64_t steps);
    void end(std::uint64_t id);
    // The entry of that kind that began earliest, or none.
    std::optional<Slowest> slowest(std::uint8_t kind) const;

private:
    struct Entry {
        std::optional<std::string_view> step;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> progress;
        std::string name;
        std::chrono::steady_clock::time_point started;
        std::uint64_t id = 0;
        std::uint64_t size = 0;
        std::uint8_t kind = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t next_id_ = 0;
};

class Busy {
public:
    Busy(WorkMeter& meter, std::uint64_t id) : meter_(&meter), id_(id) {}
    Busy(Busy&& other) noexcept : meter_(other.meter_), id_(other.id_) { other.meter_ = nullptr; }
    Busy& operator=(Busy&&) = delete;
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    ~Busy() {
        if (meter_) meter_->end(id_);
    }

    void step(std::string_view step) {
        if (meter_) meter_->set_step(id_, step);
    }
    void step(std::uint64_t step, std::uint64_t steps) {
        if (meter_) meter_->set_progress(id_, step, steps);
    }
    std::uint64_t id() const { return id_; }

private:
    WorkMeter* meter_;
    std::uint64_t id_;
};

WorkMeter& meter();
Busy busy(std::uint8_t kind, const std::filesystem::path& path, std::uint64_t size);

}  // namespace vexlo::index::working
