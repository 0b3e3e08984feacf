// The activity feed over a real tracker with a clock the test moves.
#include <gtest/gtest.h>

#include "vexlo/app/shell/activity_feed.hpp"

namespace vexlo::app {
namespace {

using core::RunState;
using core::TaskKind;
namespace feed = activity_feed;

// Time stands still until a test adds to now, so expiry can be checked without waiting.
struct FakeClock : core::Clock {
    std::int64_t now = 1'700'000'000'000;
    std::int64_t now_ms() const override { return now; }
};

struct Tracker {
    // Declared before activity, which is built from it, and kept so that a test can move the same
    // clock that the tracker reads.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    core::Activity activity{clock, 0};  // tasks shown from their first report

    // Finds the first unfinished task of a kind. The pointer leads into the snapshot passed in, so
    // that snapshot has to stay alive while the task is read.
    const core::TaskSnapshot* live(TaskKind kind, const core::Snapshot& s) const {
        for (const auto& t : s.tasks)
            if (t.kind == kind && !t.finished_ms) return &t;
        return nullptr;
    }
};

// The counts are signed here, unlike those of a task, which lets a case pass in a negative one.
AnalysisStatus search(std::int64_t done, std::int64_t total, bool paused = false, const char* models = "ready") {
    AnalysisStatus s;
    s.models = models;
    s.done = done;
    s.total = total;
    s.paused = paused;
    return s;
}

PeopleStatus faces(std::int64_t done, std::int64_t total, bool paused = false) {
    PeopleStatus s;
    s.models = "ready";
    s.done = done;
    s.total = total;
    s.paused = paused;
    return s;
}

TEST(ActivityFeed, EmitterSendsChangesAndBusyWork) {
    Tracker t;
    feed::Emitter emitter;
    // A new emitter has nothing to send for an empty activity, so the first call is already false.
    EXPECT_FALSE(emitter.should_emit(t.activity.snapshot()));
    t.clock->now += 5000;
    EXPECT_FALSE(emitter.should_emit(t.activity.snapshot())) << "the clock alone is no change";

    t.activity.report({TaskKind::Scan, RunState::Running, 1, std::nullopt, 0, std::nullopt, std::nullopt});
    EXPECT_TRUE(emitter.should_emit(t.activity.snapshot()));
    // Nothing was reported between the two calls; a running task alone is reason enough to send.
    EXPECT_TRUE(emitter.should_emit(t.activity.snapshot())) << "a running task is sent every time";

    t.activity.finish(TaskKind::Scan);
    EXPECT_TRUE(emitter.should_emit(t.activity.snapshot())) << "the finished runs changed";
    // The finished run was sent once above. With nothing running and only the time moved, the
    // emitter is quiet again.
    t.clock->now += 1000;
    EXPECT_FALSE(emitter.should_emit(t.activity.snapshot()));
}

// Search and faces together make one Analysing task that takes its counts from search: 40 of 100
// and 70 of 80 show as 40 of 100. One paused side is enough to pause it. A side with no total
// drops out, so 0 of 0 beside 3 of 5 leaves a Faces task, and a count of -4 is shown as 0.
TEST(ActivityFeed, AnalysisTasksFromTheModelStatuses) {
    const struct {
        const char* label;
        std::optional<AnalysisStatus> search;
        std::optional<PeopleStatus> faces;
        // Empty when no task may stay live; the state and counts of such a row are not compared.
        std::optional<TaskKind> kind;
        RunState state;
        std::uint64_t done, total;
        std::optional<std::string> note;
    } cases[] = {
        {"both", search(40, 100), faces(70, 80), TaskKind::Analysing, RunState::Running, 40, 100,
         "Auto tags and faces"},
        {"both, one paused", search(40, 100, true), faces(70, 80), TaskKind::Analysing, RunState::Paused, 40, 100,
         "Auto tags and faces"},
        // A final update keeps a running task on show for 15 s with its counts.
        {"both done", search(100, 100), faces(100, 80), TaskKind::Analysing, RunState::Running, 100, 100,
         "Auto tags and faces"},
        {"faces only, paused", search(0, 0), faces(3, 5, true), TaskKind::Faces, RunState::Paused, 3, 5, std::nullopt},
        {"tags only", search(-4, 9), std::nullopt, TaskKind::AutoTags, RunState::Running, 0, 9, std::nullopt},
        {"downloading", search(1, 9, false, "downloading"), std::nullopt, std::nullopt, RunState::Done, 0, 0,
         std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt, RunState::Done, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Tracker t;
        // All three tasks are running beforehand, at 1 of 50. A task missing afterwards was
        // therefore ended by apply_analysis, and counts that match were really replaced.
        for (TaskKind k : {TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces})
            t.activity.report({k, RunState::Running, 1, 50, 0, std::nullopt, std::nullopt});
        feed::apply_analysis(t.activity, c.search, c.faces);
        const auto s = t.activity.snapshot();
        for (TaskKind k : {TaskKind::Analysing, TaskKind::AutoTags, TaskKind::Faces}) {
            const auto* task = t.live(k, s);
            if (c.kind && k == *c.kind) {
                // Stops the test on a missing task, since the next lines read through the pointer.
                ASSERT_TRUE(task) << c.label;
                EXPECT_EQ(task->state, c.state) << c.label;
                EXPECT_EQ(task->done, c.done) << c.label;
                EXPECT_EQ(task->total, c.total) << c.label;
                EXPECT_EQ(task->note, c.note) << c.label;
            } else {
                EXPECT_FALSE(task) << c.label << ": the tasks without an update are finished";
            }
        }
    }
}

// Downloads are measured in bytes alone, so the item count stays 0 with no total in every case. A
// total of 0 bytes becomes no total, while 9 is kept. An error drops both byte figures, 7 of 9
// giving 0 and none, and carries its message as the note if there is one.
TEST(ActivityFeed, ModelDownloads) {
    const struct {
        const char* state;
        std::uint64_t done, total;
        std::optional<std::string> error;
        RunState expect;
        std::uint64_t bytes_done;
        std::optional<std::uint64_t> bytes_total;
        std::optional<std::string> note;
    } cases[] = {
        {"downloading", 5'000'000, 20'000'000, std::nullopt, RunState::Running, 5'000'000, 20'000'000, std::nullopt},
        {"ready", 7, 0, std::nullopt, RunState::Done, 7, std::nullopt, std::nullopt},
        {"ready", 7, 9, std::nullopt, RunState::Done, 7, 9, std::nullopt},
        {"off", 0, 0, std::nullopt, RunState::Done, 0, std::nullopt, std::nullopt},
        {"error", 7, 9, std::nullopt, RunState::Error, 0, std::nullopt, std::nullopt},
        {"error", 7, 9, "no network", RunState::Error, 0, std::nullopt, "no network"},
    };
    for (const auto& c : cases) {
        const auto updates = feed::models_updates(TaskKind::FaceModels, c.state, c.done, c.total, c.error);
        // Has to hold before the first update is read below.
        ASSERT_EQ(updates.size(), 1u);
        const auto& u = updates[0];
        EXPECT_EQ(u.kind, TaskKind::FaceModels);
        EXPECT_EQ(u.state, c.expect) << c.state;
        EXPECT_EQ(u.done, 0u);
        EXPECT_EQ(u.total, std::nullopt);
        EXPECT_EQ(u.bytes_done, c.bytes_done) << c.state;
        EXPECT_EQ(u.bytes_total, c.bytes_total) << c.state;
        EXPECT_EQ(u.note, c.note) << c.state;
    }
}

TEST(ActivityFeed, ScanProgress) {
    // With to_index left at its default the scan is still walking: what was seen is the count, and
    // there is no total yet.
    index::scanner::ScanProgress walking;
    walking.seen = 12;
    auto u = feed::from_scan(walking, 0);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].kind, TaskKind::Scan);
    EXPECT_EQ(u[0].state, RunState::Running);
    EXPECT_EQ(u[0].done, 12u);
    EXPECT_EQ(u[0].total, std::nullopt);
    EXPECT_EQ(u[0].note, std::nullopt);
    // The place turns into the note that is shown with the scan.
    walking.place = "2024/May";
    EXPECT_EQ(feed::from_scan(walking, 0)[0].note, "Looking in 2024/May");

    // Once there are files to index, the walk is reported as done with 120 as its total, and a
    // second task reads them, here 60 of 120. The second argument of from_scan ends up as the
    // bytes of that read task.
    index::scanner::ScanProgress reading;
    reading.seen = 120;
    reading.indexed = 60;
    reading.to_index = 120;
    u = feed::from_scan(reading, 4096);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].kind, TaskKind::Scan);
    EXPECT_EQ(u[0].state, RunState::Done);
    EXPECT_EQ(u[0].total, 120u);
    EXPECT_EQ(u[1].kind, TaskKind::Read);
    EXPECT_EQ(u[1].state, RunState::Running);
    EXPECT_EQ(u[1].done, 60u);
    EXPECT_EQ(u[1].total, 120u);
    EXPECT_EQ(u[1].bytes_done, 4096u);
    // A running update reports; a done one ends its task through finish_with.
    Tracker t;
    feed::apply(t.activity, feed::from_scan(reading, 0));
    // Reaching to_index is what turns the read task from Running to Done.
    reading.indexed = 120;
    EXPECT_EQ(feed::from_scan(reading, 0)[1].state, RunState::Done);
    feed::apply(t.activity, feed::from_scan(reading, 0));
    const auto s = t.activity.snapshot();
    // The clock has not moved since the final update, so the task is still live and shows its last
    // count. After 16 s, past the 15 s it is kept on show, it is gone.
    ASSERT_TRUE(t.live(TaskKind::Read, s));
    EXPECT_EQ(t.live(TaskKind::Read, s)->done, 120u);
    t.clock->now += 16'000;
    EXPECT_FALSE(t.live(TaskKind::Read, t.activity.snapshot()));
}

TEST(ActivityFeed, CurrentItemsAndWaitingFiles) {
    using index::working::Slowest;
    // A file is shown once it has taken 3000 ms, the threshold passed below: 2999 is hidden, and
    // 3000 shows as 3 s. One with known steps is shown at any age, so 10 ms with step 2 of 5
    // appears with 0 whole seconds.
    const struct {
        std::uint64_t ms;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> step;
        bool shown;
        std::uint64_t secs;
    } cases[] = {{2999, std::nullopt, false, 0}, {3000, std::nullopt, true, 3}, {10, std::pair{2ull, 5ull}, true, 0}};
    for (const auto& c : cases) {
        auto item = feed::current_item(Slowest{std::nullopt, c.step, "a.mov", 77, c.ms}, 3000);
        ASSERT_EQ(item.has_value(), c.shown) << c.ms;
        // A hidden case has no item to compare.
        if (!item) continue;
        EXPECT_EQ(*item, (core::CurrentItem{"a.mov", 77, c.secs, "", c.step}));
    }
    // With no slowest file there is nothing to show, even at a threshold of 0.
    EXPECT_FALSE(feed::current_item(std::nullopt, 0));

    Tracker t;
    t.activity.report({TaskKind::Analysing, RunState::Running, 1, 2, 0, std::nullopt, std::nullopt});
    index::working::WorkMeter meter;
    auto id = meter.begin(index::working::kAnalysisRead, "/lib/clip.mov", 9);
    // The steps make the file show at once; without them the test would have to wait out the
    // threshold. Its path is cut to the bare name below.
    meter.set_progress(id, 1, 4);
    feed::feed_current(t.activity, meter, 3000);
    feed::feed_place(t.activity, "Holiday");
    auto s = t.activity.snapshot();
    ASSERT_TRUE(t.live(TaskKind::Analysing, s)->current);
    EXPECT_EQ(t.live(TaskKind::Analysing, s)->current->name, "clip.mov");
    EXPECT_EQ(t.live(TaskKind::Analysing, s)->place, "Holiday");
    meter.end(id);
    // Feeding again after the work has ended has to clear the item, and an empty place has to
    // clear the earlier one, or the task would go on showing both.
    feed::feed_current(t.activity, meter, 3000);
    feed::feed_place(t.activity, "");
    s = t.activity.snapshot();
    EXPECT_FALSE(t.live(TaskKind::Analysing, s)->current);
    EXPECT_FALSE(t.live(TaskKind::Analysing, s)->place);

    std::vector<index::cloud::WaitingFile> waiting;
    // File number i has i bytes and has waited i times 1500 ms. The limit of 8 keeps f0 to f7 and
    // drops f8; f7 has waited 10500 ms, which shows as 10 whole seconds.
    for (int i = 0; i < 9; ++i)
        waiting.push_back({"f" + std::to_string(i), index::cloud::kICloud, std::uint64_t(i), std::uint64_t(i) * 1500});
    const auto items = feed::feed_waiting(waiting, 8);
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[7], (core::CurrentItem{"f7", 7, 10, "icloud", std::nullopt}));
    // Fewer files than the limit all come back, with nothing filled in.
    EXPECT_EQ(feed::feed_waiting({waiting.begin(), waiting.begin() + 2}, 8).size(), 2u);
}

}  // namespace
}  // namespace vexlo::app
