// Activity registry: the one process-wide picture of what the background is
// doing. For each kind of task it holds the live (or last) run with its
// progress, rate and expected time left, plus a short history of finished
// runs. Jobs feed it from their own threads; the shell publishes snapshot()
// as the "activity" event.
//
// Thread-safety: every operation may be called from any thread at any time.
// One mutex guards the inner state and is held briefly, with no I/O under it;
// the clock is read before it is taken. Nothing here fails or starts threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/enum_words.hpp"

namespace vexlo::core {

enum class TaskKind : std::uint8_t {
    Scan = 0,
    Read = 1,
    Thumbnails = 2,
    AutoTags = 3,
    Faces = 4,
    Analysing = 5,
    FaceGroups = 6,
    Duplicates = 7,
    CopyToMaster = 8,
    Models = 9,
    FaceModels = 10,
    CloudWait = 11,
    Email = 12,
    Export = 13,
};
inline constexpr std::size_t kTaskKindCount = 14;

template <>
struct EnumWords<TaskKind> {
    static constexpr std::array<std::string_view, kTaskKindCount> words{
        "scan",       "read",           "thumbnails", "auto_tags",   "faces",      "analysing", "face_groups",
        "duplicates", "copy_to_master", "models",     "face_models", "cloud_wait", "email",     "export"};
};

enum class RunState : std::uint8_t { Running = 0, Waiting = 1, Paused = 2, Error = 3, Done = 4 };

template <>
struct EnumWords<RunState> {
    static constexpr std::array<std::string_view, 5> words{"running", "waiting", "paused", "error", "done"};
};

// An item in progress, shown under its task.
struct CurrentItem {
    std::string name;
    std::uint64_t bytes = 0;
    std::uint64_t secs = 0;
    std::string source;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> step;
    bool operator==(const CurrentItem&) const = default;
};
VEXLO_RECORD(CurrentItem, "CurrentItem", name, bytes, secs, source, step)

// What a job reports.
struct TaskUpdate {
    TaskKind kind = TaskKind::Scan;
    RunState state = RunState::Running;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> bytes_total;
    std::optional<std::string> note;
};

// One task as the interface sees it.
struct TaskSnapshot {
    TaskKind kind = TaskKind::Scan;
    RunState state = RunState::Running;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> bytes_total;
    std::optional<double> per_sec;
    std::optional<double> bytes_per_sec;
    std::optional<std::uint64_t> eta_secs;
    std::int64_t started_ms = 0;
    std::optional<std::int64_t> finished_ms;
    std::optional<std::uint64_t> waiting_secs;
    std::optional<std::string> note;
    std::optional<CurrentItem> current;
    std::vector<CurrentItem> items;
    std::optional<std::string> place;
    bool operator==(const TaskSnapshot&) const = default;
};
VEXLO_RECORD(TaskSnapshot, "TaskSnapshot", kind, state, done, total, bytes_done, bytes_total, per_sec, bytes_per_sec,
             eta_secs, started_ms, finished_ms, waiting_secs, note, current, items, place)

// Payload of the "activity" event.
struct Snapshot {
    std::vector<TaskSnapshot> tasks;
    std::vector<TaskSnapshot> finished;  // newest first
    std::optional<std::uint64_t> eta_secs;
    std::int64_t now_ms = 0;
    bool operator==(const Snapshot&) const = default;

    // [tasks, finished] alone, compact: what changes when the work changes,
    // without the clock and the overall estimate.
    std::string lists_json() const;
};
VEXLO_RECORD(Snapshot, "ActivitySnapshot", tasks, finished, eta_secs, now_ms)

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
};

// Wall-clock milliseconds since 1970; 0 for a clock set before 1970.
class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
};

class Activity {
public:
    // The application uses 3,000 ms and the SystemClock.
    static constexpr std::int64_t kShowAfterMs = 3000;

    explicit Activity(std::shared_ptr<const Clock> clock, std::int64_t show_after_ms = kShowAfterMs);
    ~Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    // A progress update; the first of a kind (or the first after its run ended) starts a run.
    void report(const TaskUpdate& update);
    // A final update: a running task stays visible with its final counts for
    // 15 s and then ends; a task in any other state ends at once.
    void finish_with(const TaskUpdate& update);
    // Ends the live task of that kind now.
    void finish(TaskKind kind);
    // Replace one field of the live task of the kind; nothing when there is none.
    void set_current(TaskKind kind, std::optional<CurrentItem> item);
    void set_items(TaskKind kind, std::vector<CurrentItem> items);
    void set_place(TaskKind kind, std::optional<std::string> place);

    Snapshot snapshot() const;

private:
    struct State;
    std::shared_ptr<const Clock> clock_;
    std::int64_t show_after_ms_;
    std::unique_ptr<State> state_;
};

}  // namespace vexlo::core
