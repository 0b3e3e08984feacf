/*
 * Keeps one progress entry per task kind, fed by reports and finish calls, and turns the entries
 * into display copies with rates and remaining times. The public methods of Activity work on one
 * State under its mutex. No timer runs here: a task in its closing period ends when a later
 * report, finish or snapshot calls expire(). A finished run stays in the task list until its kind
 * reports again, and only then can it move to the history.
 */
#include "vexlo/core/activity.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <tuple>

#include "vexlo/core/json_write.hpp"

namespace vexlo::core {
namespace {

// A running task whose final update came keeps showing its final counts this long.
constexpr std::int64_t kClosingMs = 15'000;
// Runs at least this long are kept in the history and shown once ended.
constexpr std::int64_t kKeepRunMs = 3'000;
// report() puts the newest entry at the front and cuts the list to this length, so the oldest
// drops out.
constexpr std::size_t kHistory = 10;
// A gap longer than this between running reports starts a fresh rate window.
constexpr std::int64_t kSampleGapMs = 60'000;
constexpr std::int64_t kSampleWindowMs = 120'000;
// A shorter span between oldest and newest sample gives no rate, and so no remaining time.
constexpr double kMinRateSpanSecs = 10;

// ms is on the rate clock, which is the wall time less cloud_wait_ms, so it must not be compared
// with started_ms or finished_ms.
struct Sample {
    std::int64_t ms;
    std::uint64_t done;
    std::uint64_t bytes_done;
};

// finished_ms marks the run as ended. waiting_since_ms is set only while the state is Waiting,
// closing_since_ms only between a final update and the end, and samples are held only while
// Running.
struct Task {
    TaskKind kind;
    RunState state;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> bytes_total;
    std::optional<std::string> note;
    std::int64_t started_ms = 0;
    std::optional<std::int64_t> finished_ms;
    std::optional<std::int64_t> waiting_since_ms;
    std::optional<std::int64_t> closing_since_ms;
    std::optional<CurrentItem> current;
    std::vector<CurrentItem> items;
    std::optional<std::string> place;
    std::deque<Sample> samples;

    bool is_finished() const { return finished_ms.has_value(); }

    // Leaves the state alone, because finish_with() takes over final counts while the task still
    // shows as Running.
    void copy_counts(const TaskUpdate& u) {
        kind = u.kind;
        done = u.done;
        total = u.total;
        bytes_done = u.bytes_done;
        bytes_total = u.bytes_total;
        note = u.note;
    }

    // The counts, note and start time stay for display; everything that describes work in progress
    // is dropped. The time may lie in the past, as expire() passes the moment of the final update.
    void end_at(std::int64_t t) {
        state = RunState::Done;
        finished_ms = t;
        waiting_since_ms.reset();
        closing_since_ms.reset();
        current.reset();
        place.reset();
        items.clear();
        samples.clear();
    }

    // A second report in the same millisecond replaces the first. The new sample has age 0, so the
    // trimming loop stops at it at the latest and never empties the deque.
    void add_sample(std::int64_t t, std::uint64_t d, std::uint64_t b) {
        if (!samples.empty()) {
            if (t - samples.back().ms > kSampleGapMs) {
                samples.clear();
            } else if (samples.back().ms == t) {
                samples.pop_back();
            }
        }
        samples.push_back({t, d, b});
        while (t - samples.front().ms > kSampleWindowMs) samples.pop_front();
    }
};

Task new_task(const TaskUpdate& u, std::int64_t now) {
    Task t{.kind = u.kind, .state = u.state};
    t.started_ms = now;
    return t;
}

std::uint64_t ceil_secs(double left, double rate) { return static_cast<std::uint64_t>(std::ceil(left / rate)); }

// With samples of 100 done at 0 ms and 300 done at 20,000 ms, the rate is 200 / 20 = 10 per
// second; a total of 1,000 then leaves 700, or 70 seconds.
TaskSnapshot snapshot_of(const Task& t, std::int64_t now) {
    TaskSnapshot s;
    s.kind = t.kind;
    s.state = t.state;
    s.done = t.done;
    s.total = t.total;
    s.bytes_done = t.bytes_done;
    s.bytes_total = t.bytes_total;
    s.started_ms = t.started_ms;
    s.finished_ms = t.finished_ms;
    s.note = t.note;
    s.current = t.current;
    s.items = t.items;
    s.place = t.place;

    if (t.state == RunState::Running && !t.samples.empty()) {
        const Sample& oldest = t.samples.front();
        const Sample& newest = t.samples.back();
        const double span = static_cast<double>(newest.ms - oldest.ms) / 1000.0;
        if (span >= kMinRateSpanSecs) {
            // A counter that fell counts as no gain, since the unsigned subtraction would wrap to
            // a huge number.
            const auto gained = newest.done > oldest.done ? newest.done - oldest.done : 0;
            s.per_sec = static_cast<double>(gained) / span;
            const auto bytes = newest.bytes_done > oldest.bytes_done ? newest.bytes_done - oldest.bytes_done : 0;
            const double bps = static_cast<double>(bytes) / span;
            // Left unset at zero, so that the remaining time falls back to item counts and never
            // divides by zero.
            if (bps > 0) s.bytes_per_sec = bps;
        }
    }

    if (t.bytes_total && s.bytes_per_sec) {
        const auto left = *t.bytes_total > t.bytes_done ? *t.bytes_total - t.bytes_done : 0;
        s.eta_secs = ceil_secs(static_cast<double>(left), *s.bytes_per_sec);
    } else if (t.total && s.per_sec && *s.per_sec > 0) {
        const auto left = *t.total > t.done ? *t.total - t.done : 0;
        s.eta_secs = ceil_secs(static_cast<double>(left), *s.per_sec);
    }

    if (t.waiting_since_ms)
        s.waiting_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now - *t.waiting_since_ms)) / 1000;
    return s;
}

}  // namespace

std::string Snapshot::lists_json() const { return json::write(std::tie(tasks, finished)); }

std::int64_t SystemClock::now_ms() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// tasks holds at most one entry per kind, because report() reuses the entry it finds.
// cloud_wait_ms only grows.
struct Activity::State {
    std::mutex mutex;
    std::vector<Task> tasks;  // in order of first appearance
    std::vector<TaskSnapshot> finished;
    std::optional<std::int64_t> last_report_ms;
    std::int64_t cloud_wait_ms = 0;

    // A running task whose final update is old enough ends at the time of that update.
    void expire(std::int64_t now) {
        for (Task& t : tasks) {
            // A final update at 100,000 ms ends the task on the first call from 115,000 ms on,
            // with finished_ms 100,000, so the closing period does not lengthen the run.
            if (!t.is_finished() && t.closing_since_ms && now - *t.closing_since_ms >= kClosingMs) {
                t.end_at(*t.closing_since_ms);
            }
        }
    }

    // The pointer holds only under the lock and until tasks grows.
    Task* live(TaskKind kind) {
        for (Task& t : tasks)
            if (t.kind == kind && !t.is_finished()) return &t;
        return nullptr;
    }
};

Activity::Activity(std::shared_ptr<const Clock> clock, std::int64_t show_after_ms)
    : clock_(std::move(clock)), show_after_ms_(show_after_ms), state_(std::make_unique<State>()) {}

Activity::~Activity() = default;

void Activity::report(const TaskUpdate& u) {
    const std::int64_t now = clock_->now_ms();
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.expire(now);

    // Time spent waiting for cloud downloads is taken out of every task's rate clock.
    const bool cloud_waiting = std::any_of(s.tasks.begin(), s.tasks.end(), [](const Task& t) {
        return t.kind == TaskKind::CloudWait && !t.is_finished() && t.state == RunState::Waiting;
    });
    // This runs before the update is applied, so the time since the last report is judged by the
    // state that held during it. With reports at 10,000 and 14,000 ms, 4,000 ms are added and the
    // sample taken now lands at 10,000 on the rate clock.
    if (cloud_waiting && s.last_report_ms) s.cloud_wait_ms += std::max<std::int64_t>(0, now - *s.last_report_ms);
    s.last_report_ms = now;

    auto it = std::find_if(s.tasks.begin(), s.tasks.end(), [&](const Task& t) { return t.kind == u.kind; });
    if (it == s.tasks.end()) {
        s.tasks.push_back(new_task(u, now));
        it = std::prev(s.tasks.end());
    } else if (it->is_finished()) {
        // Only here does a run enter the history; one shorter than kKeepRunMs is overwritten
        // without trace.
        if (*it->finished_ms - it->started_ms >= kKeepRunMs) {
            s.finished.insert(s.finished.begin(), snapshot_of(*it, now));
            if (s.finished.size() > kHistory) s.finished.resize(kHistory);
        }
        *it = new_task(u, now);
    }

    Task& t = *it;
    // A new report within the closing period cancels the pending end, and the same run goes on.
    t.closing_since_ms.reset();
    switch (u.state) {
        case RunState::Waiting:
            // Repeated Waiting reports keep the first time, so the wait shown covers the whole
            // stretch.
            if (!t.waiting_since_ms) t.waiting_since_ms = now;
            t.samples.clear();
            break;
        case RunState::Running:
            t.waiting_since_ms.reset();
            t.add_sample(now - s.cloud_wait_ms, u.done, u.bytes_done);
            break;
        case RunState::Paused:
        case RunState::Error:
        case RunState::Done:
            t.waiting_since_ms.reset();
            t.samples.clear();
            break;
    }
    t.copy_counts(u);
    t.state = u.state;
}

// A Running task keeps its state and ends later through expire(); any other live task ends at
// once. Without a live task of the kind the update is dropped.
void Activity::finish_with(const TaskUpdate& u) {
    const std::int64_t now = clock_->now_ms();
    std::lock_guard lock(state_->mutex);
    state_->expire(now);
    Task* t = state_->live(u.kind);
    if (!t) return;
    if (t->state == RunState::Running) {
        t->copy_counts(u);
        // The first final update fixes the end time; later ones only refresh the counts.
        if (!t->closing_since_ms) t->closing_since_ms = now;
    } else {
        t->copy_counts(u);
        t->state = u.state;
        t->end_at(now);
    }
}

void Activity::finish(TaskKind kind) {
    const std::int64_t now = clock_->now_ms();
    std::lock_guard lock(state_->mutex);
    state_->expire(now);
    if (Task* t = state_->live(kind)) t->end_at(now);
}

// Does nothing without a live task of the kind, so a late call cannot put an item on a finished
// run. set_items() and set_place() follow the same rule.
void Activity::set_current(TaskKind kind, std::optional<CurrentItem> item) {
    std::lock_guard lock(state_->mutex);
    if (Task* t = state_->live(kind)) t->current = std::move(item);
}

void Activity::set_items(TaskKind kind, std::vector<CurrentItem> items) {
    std::lock_guard lock(state_->mutex);
    if (Task* t = state_->live(kind)) t->items = std::move(items);
}

void Activity::set_place(TaskKind kind, std::optional<std::string> place) {
    std::lock_guard lock(state_->mutex);
    if (Task* t = state_->live(kind)) t->place = std::move(place);
}

// Although const, this can end closing tasks, because expire() changes the state behind the
// pointer.
Snapshot Activity::snapshot() const {
    const std::int64_t now = clock_->now_ms();
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.expire(now);

    Snapshot out;
    out.now_ms = now;
    for (const Task& t : s.tasks) {
        // A show_after_ms_ of 0 shows every task. Otherwise finished runs must have lasted
        // kKeepRunMs, running and waiting ones must have reached show_after_ms_, and the remaining
        // states show at once.
        bool keep = show_after_ms_ == 0;
        if (!keep) {
            if (t.is_finished()) {
                keep = *t.finished_ms - t.started_ms >= kKeepRunMs;
            } else if (t.state == RunState::Running || t.state == RunState::Waiting) {
                keep = now - t.started_ms >= show_after_ms_;
            } else {
                keep = true;
            }
        }
        if (keep) out.tasks.push_back(snapshot_of(t, now));
    }
    out.finished = s.finished;

    bool any_running = false;
    bool all_have_eta = true;
    std::uint64_t longest = 0;
    for (const TaskSnapshot& t : out.tasks) {
        if (t.state != RunState::Running) continue;
        any_running = true;
        if (!t.eta_secs) {
            all_have_eta = false;
            break;
        }
        longest = std::max(longest, *t.eta_secs);
    }
    // The overall time is that of the slowest shown running task: 30 and 70 seconds give 70. One
    // running task without an estimate leaves it unset.
    if (any_running && all_have_eta) out.eta_secs = longest;
    return out;
}

}  // namespace vexlo::core
