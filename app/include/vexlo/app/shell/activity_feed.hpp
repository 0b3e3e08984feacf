// The activity feed: turns what the background work reports (scan progress,
// the model services' statuses, the work and cloud meters) into task updates
// of the activity tracker, and decides when a snapshot is worth sending as
// the "activity" event.
//
// Plain functions, callable from any thread: each call on the tracker takes
// the tracker's own lock for that call only. The Emitter belongs to the one
// thread that sends the event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/analysis/service_status.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/scan/work_meter.hpp"

namespace vexlo::app {
using analysis::AnalysisStatus;
using analysis::PeopleStatus;
}  // namespace vexlo::app

namespace vexlo::app::activity_feed {

// Keeps the lists text of the last snapshot it saw.
class Emitter {
public:
    explicit Emitter(std::string kept = "[[],[]]") : kept_(std::move(kept)) {}
    // True when the tasks or finished runs changed, or a task is running or waiting.
    bool should_emit(const core::Snapshot& snapshot);

private:
    std::string kept_;
};

// The folder the analysis works in, on its four tasks; empty clears it.
void feed_place(core::Activity& activity, std::string_view place);

// The item to show for the slowest entry of a meter: one that has run for the
// threshold or that goes in steps; none otherwise.
std::optional<core::CurrentItem> current_item(const std::optional<index::working::Slowest>& slowest,
                                              std::uint64_t threshold_ms);
// The current items of the analysis tasks and of the sync-folder copy.
void feed_current(core::Activity& activity, const index::working::WorkMeter& meter, std::uint64_t threshold_ms);

// The analysis progress tasks from the last statuses of the two model services.
void apply_analysis(core::Activity& activity, const std::optional<AnalysisStatus>& search,
                    const std::optional<PeopleStatus>& faces);

// The one download update of a model service (`models` or `face_models`).
std::vector<core::TaskUpdate> models_updates(core::TaskKind kind, std::string_view model_state,
                                             std::uint64_t bytes_done, std::uint64_t bytes_total,
                                             const std::optional<std::string>& error);

// Final (done) updates end their task; the others report progress.
void apply(core::Activity& activity, std::vector<core::TaskUpdate> updates);

// The scan and read tasks of a library scan.
// The "duplicates" task from a finder's status.
std::vector<core::TaskUpdate> dupes_updates(const core::DupStatus& status);

std::vector<core::TaskUpdate> from_scan(const index::scanner::ScanProgress& progress, std::uint64_t cloud_bytes);

// The files scans handed to the analysis pipeline in its current run: how
// many are stored, of how many, and whether the pipeline is paused.
struct IntakeRun {
    std::uint64_t stored = 0;
    std::uint64_t total = 0;
    bool paused = false;
};

// The `read` task of the pipeline's intake: progress while files wait, a
// final update once they are all stored, nothing for an empty run.
std::vector<core::TaskUpdate> from_intake(const IntakeRun& run);

// The first n waiting cloud files as current items of the `cloud_wait` task.
std::vector<core::CurrentItem> feed_waiting(const std::vector<index::cloud::WaitingFile>& waiting, std::size_t n);

}  // namespace vexlo::app::activity_feed
