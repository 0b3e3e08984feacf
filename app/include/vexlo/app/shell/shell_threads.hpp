// The shell's own background work: the cloud-cache trim, the thumbnail
// prefetch and prune, the activity and disk-space loop (the "activity" event
// and the low-disk notice) and the performance report on standard error.
//
// Each loop is a small object whose turn() does one round, so the threads run
// it behind a Sleeper and tests drive it with a fake clock. Its inputs are
// injectable (event sink, fetch-failure count, free-space probe, meters).
// A loop object belongs to one thread; what it reads locks itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/app/shell/activity_feed.hpp"
#include "vexlo/app/shell/background.hpp"
#include "vexlo/core/perf.hpp"

namespace vexlo::core {
class Activity;
}
namespace vexlo::image {
class ThumbService;
}
namespace vexlo::index {
class Db;
}

namespace vexlo::app {

inline constexpr std::uint64_t kGiB = 1ull << 30;
inline constexpr std::uint64_t kCloudCacheBudget = 10 * kGiB;
inline constexpr std::uint64_t kLowDiskRaise = 5 * kGiB;
inline constexpr std::uint64_t kLowDiskClear = 6 * kGiB;
inline constexpr std::size_t kPrefetchRows = 500;
inline constexpr std::size_t kWaitingShown = 8;
inline constexpr std::uint64_t kCurrentAfterMs = 3000;
inline constexpr std::uint64_t kCloudWaitingAfterMs = 5000;

// The last status of each model service: each listener writes its own slot,
// the activity loop copies both (search model first).
struct StatusSlots {
    std::mutex analysis_mu;
    std::optional<AnalysisStatus> analysis;
    std::mutex people_mu;
    std::optional<PeopleStatus> people;
};

using EmitFn = std::function<void(std::string_view event, std::string payload_json)>;

// Free bytes on the disk of the cloud-file cache; none without a cache folder
// or when the space cannot be read.
std::optional<std::uint64_t> cache_free_space();

// "Your disk has only {:.1} GB free, ..." for that many free bytes.
std::string low_disk_text(std::uint64_t free_bytes);

struct ActivityInputs {
    EmitFn emit;
    std::shared_ptr<StatusSlots> slots;
    std::shared_ptr<core::Activity> activity;
    std::function<std::uint64_t()> fetch_failures;
    std::function<std::optional<std::uint64_t>()> free_space;
    std::function<index::cloud::CloudCounts()> cloud;
    std::function<const index::working::WorkMeter&()> work;
    // The analysis pipeline's intake run; none leaves the `read` task alone.
    std::function<activity_feed::IntakeRun()> intake;

    // The process-wide sources: cloudlib's failure count, the cache's disk,
    // the global cloud and work meters.
    static ActivityInputs standard(EmitFn emit, std::shared_ptr<StatusSlots> slots,
                                   std::shared_ptr<core::Activity> activity);
};

class ActivityLoop {
public:
    explicit ActivityLoop(ActivityInputs inputs) : in_(std::move(inputs)) {}
    // One turn after the one-second wait.
    void turn();
    bool notice_shown() const { return notice_shown_; }

private:
    void low_disk(std::uint64_t failures);
    void cloud_wait();
    void intake_run();

    ActivityInputs in_;
    activity_feed::Emitter emitter_;
    bool notice_shown_ = false;
    std::uint64_t previous_failures_ = 0;
    bool reading_ = false;  // the intake's `read` task is live
};

class PerfLoop {
public:
    using Writer = std::function<void(const std::string& line)>;  // one line without its end
    PerfLoop(std::shared_ptr<core::Activity> activity, Writer write);
    // One turn after the ten-second wait.
    void turn(const core::perf::PerfReport& report);
    void turn() { turn(core::perf::report()); }

private:
    std::shared_ptr<core::Activity> activity_;
    Writer write_;
    std::uint64_t reported_ = 0;
};

// The one-shot jobs.
void trim_cloud_cache(const std::filesystem::path& folder);
void prefetch_thumbnails(const index::Db& db, const image::ThumbService& thumbs);
// Deletes thumbnails no library file uses; logs the count when any went.
void prune_thumbnails_now(const std::filesystem::path& thumbs_dir, const index::Db& db);

// Starting the threads from the set-up hook; each fails with "failed to spawn thread".
core::Status start_cloud_trim(Background& bg, std::filesystem::path folder);
core::Status start_prefetch(Background& bg, index::Db db, std::shared_ptr<image::ThumbService> thumbs);
core::Status start_activity(Background& bg, ActivityInputs inputs);
core::Status start_perf(Background& bg, std::shared_ptr<core::Activity> activity);
core::Status start_prune(Background& bg, std::filesystem::path thumbs_dir, index::Db db);
// Reads the rows the sidebar's facet counts keep in memory, so that its first
// count after the start does not wait for them, and then once a minute keeps
// them up to date (and their copy in the library file near them).
core::Status start_facet_warmup(Background& bg, index::Db db);

}  // namespace vexlo::app
