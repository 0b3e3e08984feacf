/*
 * Turns the progress of scans, imports, model services, duplicate search and file work into task
 * updates and current items for core::Activity. Functions such as from_scan and dupes_updates
 * build TaskUpdate values without touching the Activity; apply then pushes a list into it,
 * finishing Done tasks and reporting the others. feed_place, feed_current and apply_analysis write
 * to the Activity themselves. The one state kept between calls is the Emitter's last text, which
 * decides whether a snapshot is worth sending.
 */
#include "vexlo/app/shell/activity_feed.hpp"

#include <algorithm>
#include <utility>

namespace vexlo::app::activity_feed {

using core::RunState;
using core::TaskKind;
using core::TaskUpdate;

namespace {

// These kinds share one place and one current item: feed_place and feed_current write the same
// value to all four.
constexpr TaskKind kAnalysisTasks[] = {TaskKind::Read, TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces};

// One model service's share of the analysis progress, when it counts.
struct Part {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool paused = false;
};

// A service counts when it has a status, its models are "ready" and its total is above zero;
// otherwise apply_analysis sees no part at all. A negative done becomes 0 before the cast, since
// -1 as an unsigned number would be huge and read as finished.
template <class Status>
std::optional<Part> part_of(const std::optional<Status>& s) {
    if (!s || s->models != "ready" || s->total <= 0) return std::nullopt;
    return Part{std::uint64_t(std::max<std::int64_t>(s->done, 0)), std::uint64_t(s->total), s->paused};
}

// Done is tested before paused: 10 of 10 is Done even while paused, and so is 0 of 0.
RunState progress_state(std::uint64_t done, std::uint64_t total, bool paused) {
    if (done >= total) return RunState::Done;
    return paused ? RunState::Paused : RunState::Running;
}

}  // namespace

// A busy snapshot goes out even when its text is unchanged. Each call replaces kept_, so a change
// is reported once: a second call with the same text and nothing Running or Waiting returns false.
bool Emitter::should_emit(const core::Snapshot& snapshot) {
    const bool busy = std::any_of(snapshot.tasks.begin(), snapshot.tasks.end(), [](const core::TaskSnapshot& t) {
        return t.state == RunState::Running || t.state == RunState::Waiting;
    });
    std::string text;
    try {
        text = snapshot.lists_json();
    } catch (...) {
        // A failure counts as empty text: the first one after real text is a change, a repeated
        // one is not.
        text.clear();
    }
    const bool changed = text != kept_;
    kept_ = std::move(text);
    return changed || busy;
}

void feed_place(core::Activity& activity, std::string_view place) {
    const auto value = place.empty() ? std::nullopt : std::optional<std::string>(place);
    for (TaskKind kind : kAnalysisTasks) activity.set_place(kind, value);
}

std::optional<core::CurrentItem> current_item(const std::optional<index::working::Slowest>& slowest,
                                              std::uint64_t threshold_ms) {
    // An item shows once it has taken threshold_ms, or at once if it carries progress. With a
    // threshold of 3000, an item at 2999 ms without progress gives nothing.
    if (!slowest || (slowest->elapsed_ms < threshold_ms && !slowest->progress)) return std::nullopt;
    // Whole seconds, rounded down: 3999 ms becomes 3.
    return core::CurrentItem{slowest->name, slowest->size, slowest->elapsed_ms / 1000, {}, slowest->progress};
}

void feed_current(core::Activity& activity, const index::working::WorkMeter& meter, std::uint64_t threshold_ms) {
    const auto analysis = current_item(meter.slowest(index::working::kAnalysisRead), threshold_ms);
    for (TaskKind kind : kAnalysisTasks) activity.set_current(kind, analysis);
    activity.set_current(TaskKind::CopyToMaster, current_item(meter.slowest(index::working::kSyncCopy), threshold_ms));
}

// Two counting services share one Analysing row, a single one gets its own row, and with none all
// three kinds are finished.
void apply_analysis(core::Activity& activity, const std::optional<AnalysisStatus>& search,
                    const std::optional<PeopleStatus>& faces) {
    const auto s = part_of(search);
    const auto f = part_of(faces);
    std::vector<TaskUpdate> updates;
    if (s && f) {
        // The smaller done is set against the larger total, so neither service can complete the
        // row alone: 80 of 100 and 50 of 90 read as 50 of 100.
        TaskUpdate u{
            TaskKind::Analysing, RunState::Running,    std::min(s->done, f->done), std::max(s->total, f->total), 0,
            std::nullopt,        "Auto tags and faces"};
        // One paused service is enough to pause the shared row, unless the row is already Done.
        u.state = progress_state(u.done, *u.total, s->paused || f->paused);
        updates.push_back(std::move(u));
    } else if (s || f) {
        const Part& p = s ? *s : *f;
        updates.push_back(TaskUpdate{s ? TaskKind::AutoTags : TaskKind::Faces,
                                     progress_state(p.done, p.total, p.paused), p.done, p.total, 0, std::nullopt,
                                     std::nullopt});
    }
    // At most one update exists here. The other kinds are finished first, so that a change between
    // separate and shared rows leaves no old row running.
    for (TaskKind kind : {TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces})
        if (updates.empty() || updates.front().kind != kind) activity.finish(kind);
    apply(activity, std::move(updates));
}

// Any state besides "downloading" and "error" is treated as Done, keeping its bytes and giving a
// total only if that is not zero. An error drops the byte count to 0 and carries the error text as
// its note.
std::vector<TaskUpdate> models_updates(TaskKind kind, std::string_view model_state, std::uint64_t bytes_done,
                                       std::uint64_t bytes_total, const std::optional<std::string>& error) {
    TaskUpdate u{kind, RunState::Done, 0, std::nullopt, bytes_done, std::nullopt, std::nullopt};
    if (model_state == "downloading") {
        u.state = RunState::Running;
        u.bytes_total = bytes_total;
    } else if (model_state == "error") {
        u.state = RunState::Error;
        u.bytes_done = 0;
        u.note = error;
    } else if (bytes_total != 0) {
        u.bytes_total = bytes_total;
    }
    return {std::move(u)};
}

void apply(core::Activity& activity, std::vector<TaskUpdate> updates) {
    for (const TaskUpdate& u : updates) {
        if (u.state == RunState::Done)
            activity.finish_with(u);
        else
            activity.report(u);
    }
}

std::vector<TaskUpdate> dupes_updates(const core::DupStatus& status) {
    const auto total = std::uint64_t(std::max<std::int64_t>(status.total, 0));
    // Clamped into 0..total, so 12 of 10 becomes 10 of 10. A negative total has already become 0,
    // which gives 0 of 0 and therefore Done.
    const auto done = std::uint64_t(std::clamp<std::int64_t>(status.done, 0, std::int64_t(total)));
    return {TaskUpdate{TaskKind::Duplicates, progress_state(done, total, status.paused), done, total, 0, std::nullopt,
                       std::nullopt}};
}

// While to_index is 0 the scan is still looking, so its row has no total. After that the scan row
// is Done and the reading is counted apart: seen 500, to_index 40 and indexed 10 give 500 of 500
// and a running 10 of 40.
std::vector<TaskUpdate> from_scan(const index::scanner::ScanProgress& progress, std::uint64_t cloud_bytes) {
    if (progress.to_index == 0) {
        std::optional<std::string> note;
        if (!progress.place.empty()) note = "Looking in " + progress.place;
        return {TaskUpdate{TaskKind::Scan, RunState::Running, progress.seen, std::nullopt, 0, std::nullopt, note}};
    }
    return {
        TaskUpdate{TaskKind::Scan, RunState::Done, progress.seen, progress.seen, 0, std::nullopt, std::nullopt},
        TaskUpdate{TaskKind::Read, progress.indexed < progress.to_index ? RunState::Running : RunState::Done,
                   progress.indexed, progress.to_index, cloud_bytes, std::nullopt, std::nullopt},
    };
}

// Takes the first n files in the order given, or all of them if there are fewer, with the waiting
// time in whole seconds.
std::vector<core::CurrentItem> feed_waiting(const std::vector<index::cloud::WaitingFile>& waiting, std::size_t n) {
    std::vector<core::CurrentItem> items;
    items.reserve(std::min(n, waiting.size()));
    for (std::size_t i = 0; i < waiting.size() && i < n; ++i)
        items.push_back(core::CurrentItem{waiting[i].name, waiting[i].size, waiting[i].waited_ms / 1000,
                                          std::string(waiting[i].source), std::nullopt});
    return items;
}

std::vector<core::TaskUpdate> from_intake(const IntakeRun& run) {
    if (run.total == 0) return {};
    core::TaskUpdate u{TaskKind::Read, RunState::Running, run.stored, run.total, 0, std::nullopt, std::nullopt};
    // Completion is tested before the pause, so a paused run that has stored everything reads as
    // Done.
    if (run.stored >= run.total)
        u.state = RunState::Done;
    else if (run.paused)
        u.state = RunState::Paused;
    return {u};
}

}  // namespace vexlo::app::activity_feed
