/*
 * Checks how Activity turns timed progress reports into snapshots: which tasks are listed, their
 * rates and ETAs, how they end, and what moves into the history. Time comes from a fake clock that
 * moves only when a test sets it, so limits can be probed to the millisecond. A test moves the
 * clock, calls report, finish or a setter, and then reads snapshot(). Table-driven tests build a
 * new clock and Activity for each case so that no samples carry over; the others use the fixture's
 * pair. The last test alone reads the real clock.
 */
#include "vexlo/core/activity.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "vexlo/core/json_write.hpp"

using namespace vexlo::core;

namespace {

class FakeClock final : public Clock {
public:
    std::int64_t now_ms() const override { return now.load(); }
    std::atomic<std::int64_t> now{1'000'000};
};

// Declaration order matters here: activity and t0 are both initialised from clock, so clock must
// stay first.
class ActivityTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    Activity activity{clock};
    const std::int64_t t0 = clock->now.load();

    // Sets the time relative to t0, not to the previous call, so successive calls in a test name
    // points on one timeline.
    void at(std::int64_t ms_after_start) { clock->now = t0 + ms_after_start; }

    static TaskUpdate update(TaskKind kind, RunState state, std::uint64_t done = 0,
                             std::optional<std::uint64_t> total = std::nullopt, std::uint64_t bytes_done = 0,
                             std::optional<std::uint64_t> bytes_total = std::nullopt) {
        return TaskUpdate{kind, state, done, total, bytes_done, bytes_total, std::nullopt};
    }

    void running(std::int64_t at_ms, std::uint64_t done, std::optional<std::uint64_t> total = std::nullopt,
                 TaskKind kind = TaskKind::Scan) {
        at(at_ms);
        activity.report(update(kind, RunState::Running, done, total));
    }

    // Returns a copy, as the snapshot it searches is a temporary. An empty result means the task
    // is not listed, which is also how a task still under the display delay looks.
    std::optional<TaskSnapshot> shown(TaskKind kind) const {
        for (const auto& t : activity.snapshot().tasks)
            if (t.kind == kind) return t;
        return std::nullopt;
    }
};

}  // namespace

// Running and Waiting tasks are held back until exactly 3,000 ms, so 2,999 must hide them and
// 3,000 must show them. The other states are listed at age 0, which later tests rely on when they
// report Paused and read the snapshot without moving the clock.
TEST_F(ActivityTest, NewTasksShowAfterThreeSecondsUnlessStopped) {
    struct Case {
        RunState state;
        std::int64_t after_ms;
        bool shown;
    };
    const Case cases[] = {
        {RunState::Running, 0, false},    {RunState::Running, 2999, false}, {RunState::Running, 3000, true},
        {RunState::Waiting, 2999, false}, {RunState::Waiting, 3000, true},  {RunState::Paused, 0, true},
        {RunState::Error, 0, true},       {RunState::Done, 0, true},
    };
    for (const auto& c : cases) {
        auto clk = std::make_shared<FakeClock>();
        Activity a(clk);
        a.report(update(TaskKind::Export, c.state));
        clk->now += c.after_ms;
        const auto snap = a.snapshot();
        EXPECT_EQ(snap.tasks.size(), c.shown ? 1u : 0u) << word(c.state) << " after " << c.after_ms << " ms";
        EXPECT_EQ(snap.now_ms, clk->now.load());
    }

    auto clk = std::make_shared<FakeClock>();
    // With 0 as the second argument the delay is gone: a Running task is listed at once. The rate
    // and ETA tables use this so that even a case with a single sample has a task to read.
    Activity everything(clk, 0);
    everything.report(update(TaskKind::Read, RunState::Running));
    EXPECT_EQ(everything.snapshot().tasks.size(), 1u);
}

// The expected rate is the growth in done between the oldest and newest sample kept, divided by
// the seconds between them, and it needs at least 10 s of span. In the same-millisecond case the
// second report replaces the first, so the rate is (14 - 4) / 10 = 1.0 and not 1.4. A gap of
// 60,001 ms drops the older samples and leaves one, hence no rate; at 60,000 ms they stay and give
// 20 / 70.
TEST_F(ActivityTest, RatesFromTheSampleWindow) {
    struct Report {
        std::int64_t at_ms;
        std::uint64_t done;
    };
    struct Case {
        const char* what;
        std::vector<Report> reports;
        std::optional<double> per_sec;
    };
    const Case cases[] = {
        {"one sample", {{0, 0}}, std::nullopt},
        {"exactly 10 s", {{0, 0}, {10'000, 20}}, 2.0},
        {"9.999 s", {{0, 0}, {9'999, 20}}, std::nullopt},
        {"same millisecond keeps the later counts", {{0, 0}, {0, 4}, {10'000, 14}}, 1.0},
        {"gap over 60 s starts afresh", {{0, 0}, {10'000, 10}, {70'001, 20}}, std::nullopt},
        {"gap of exactly 60 s does not", {{0, 0}, {10'000, 10}, {70'000, 20}}, 20.0 / 70},
        {"fresh window spans 10 s again", {{0, 0}, {10'000, 10}, {80'000, 20}, {90'000, 30}}, 1.0},
        {"no progress is a rate of 0", {{0, 5}, {20'000, 5}}, 0.0},
        {"counts going back give 0", {{0, 9}, {20'000, 5}}, 0.0},
    };
    for (const auto& c : cases) {
        auto clk = std::make_shared<FakeClock>();
        Activity a(clk, 0);
        const auto start = clk->now.load();
        for (const auto& r : c.reports) {
            clk->now = start + r.at_ms;
            a.report(update(TaskKind::Scan, RunState::Running, r.done));
        }
        const auto t = a.snapshot().tasks.at(0);
        ASSERT_EQ(t.per_sec.has_value(), c.per_sec.has_value()) << c.what;
        if (c.per_sec) {
            EXPECT_NEAR(*t.per_sec, *c.per_sec, 1e-9) << c.what;
        }
        // These reports leave bytes_done at 0, and that expects no byte rate at all, unlike an
        // item count stuck at 5, which expects a rate of 0.
        EXPECT_FALSE(t.bytes_per_sec) << c.what;
    }
}

TEST_F(ActivityTest, WindowKeepsTheLastTwoMinutes) {
    // 1 item/s for 100 s, then 3 items/s.
    std::uint64_t done = 0;
    // Each report goes out before done is raised, so done is 100 at 100 s and 400 at 200 s.
    // Keeping all samples would give 400 / 200 = 2.0; a window of 120 s gives 320 / 120, about
    // 2.67.
    for (int s = 0; s <= 200; s += 10) {
        running(s * 1000, done);
        done += s < 100 ? 10 : 30;
    }
    // Samples from 80 s to 200 s: 20 + 300 items... done at 80 s was 80, at 200 s it is 80 + 20 + 300.
    const auto t = shown(TaskKind::Scan);
    ASSERT_TRUE(t && t->per_sec);
    EXPECT_NEAR(*t->per_sec, 320.0 / 120, 1e-9);
}

// Two reports 10 s apart give each case its rate. In the "bytes win" case items alone would
// promise about 2 s (9/s, 10 left), but the byte figures give 900 / 10 = 90 s and take precedence.
// A rate of 0 must yield no ETA, and a done count past the total must yield 0 rather than a
// wrapped unsigned difference.
TEST_F(ActivityTest, EtaPrefersBytesAndNeedsProgress) {
    struct Case {
        const char* what;
        TaskUpdate first, last;
        std::optional<double> bytes_per_sec;
        std::optional<std::uint64_t> eta;
    };
    const auto u = [](std::uint64_t done, std::optional<std::uint64_t> total, std::uint64_t bytes,
                      std::optional<std::uint64_t> bytes_total) {
        return update(TaskKind::CopyToMaster, RunState::Running, done, total, bytes, bytes_total);
    };
    const Case cases[] = {
        {"items only", u(0, 100, 0, {}), u(30, 100, 0, {}), std::nullopt, 24},     // 3/s, 70 left: 23.3 -> 24
        {"bytes win", u(0, 100, 0, 1000), u(90, 100, 100, 1000), 10.0, 90},        // 10 B/s, 900 left
        {"bytes total unknown", u(0, 100, 0, {}), u(50, 100, 100, {}), 10.0, 10},  // falls back to items
        {"bytes flow without total", u(0, {}, 0, 1000), u(0, {}, 0, 1000), std::nullopt, std::nullopt},
        {"no progress, no eta", u(10, 100, 0, {}), u(10, 100, 0, {}), std::nullopt, std::nullopt},
        {"done beyond total", u(0, 10, 0, {}), u(20, 10, 0, {}), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto clk = std::make_shared<FakeClock>();
        Activity a(clk, 0);
        a.report(c.first);
        clk->now += 10'000;
        a.report(c.last);
        // The snapshot is held in a variable because t below refers into it.
        const auto snap = a.snapshot();
        const auto& t = snap.tasks.at(0);
        EXPECT_EQ(t.bytes_per_sec, c.bytes_per_sec) << c.what;
        EXPECT_EQ(t.eta_secs, c.eta) << c.what;
        // With one running task the overall ETA has to equal that task's own.
        EXPECT_EQ(snap.eta_secs, c.eta) << c.what;
    }
}

// The overall ETA is the largest among the listed running tasks, here 90 s against 10 s. One
// listed running task without an ETA removes it altogether, while tasks still under the display
// delay or paused have no say.
TEST_F(ActivityTest, SnapshotEtaIsTheLongestOnlyWhenEveryRunningTaskHasOne) {
    EXPECT_FALSE(activity.snapshot().eta_secs) << "nothing running";
    running(0, 0, 100, TaskKind::Scan);
    running(0, 0, 100, TaskKind::Thumbnails);
    running(10'000, 10, 100, TaskKind::Scan);        // 1/s: 90 s left
    running(10'000, 50, 100, TaskKind::Thumbnails);  // 5/s: 10 s left
    EXPECT_EQ(activity.snapshot().eta_secs, 90u);

    running(10'000, 0, std::nullopt, TaskKind::Read);  // started now: not shown yet
    EXPECT_EQ(activity.snapshot().eta_secs, 90u);
    at(13'000);
    EXPECT_FALSE(activity.snapshot().eta_secs) << "a shown running task without an ETA";

    activity.report(update(TaskKind::Read, RunState::Paused));
    // The clock is now 3 s past Scan's last report and 90 is still expected: an ETA follows from
    // the samples and is not counted down between reports.
    EXPECT_EQ(activity.snapshot().eta_secs, 90u) << "paused tasks do not count";
}

// finish_with at 8,000 ms on a running task takes over the final counts and note at once, but the
// state stays Running until 8,000 + 15,000 = 23,000 ms. From then on the task is Done, and
// finished_ms names the moment of the call, not the end of the linger.
TEST_F(ActivityTest, FinalUpdateOfARunningTaskLingersFifteenSeconds) {
    running(0, 0, 50);
    running(5'000, 10, 50);
    at(8'000);
    auto last = update(TaskKind::Scan, RunState::Done, 50, 50);
    last.note = "All done";
    activity.finish_with(last);

    for (std::int64_t ms : {8'000, 15'000, 22'999}) {
        at(ms);
        const auto t = shown(TaskKind::Scan);
        ASSERT_TRUE(t) << ms;
        EXPECT_EQ(t->state, RunState::Running) << ms;
        EXPECT_EQ(t->done, 50u);
        EXPECT_EQ(t->note, "All done");
        EXPECT_FALSE(t->finished_ms);
    }
    at(23'000);
    auto t = shown(TaskKind::Scan);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, RunState::Done);
    EXPECT_EQ(t->finished_ms, t0 + 8'000);
    EXPECT_EQ(t->done, 50u);

    // A progress report while it lingers brings it back to life.
    running(30'000, 0, 10);
    at(31'000);
    activity.finish_with(update(TaskKind::Scan, RunState::Running, 10, 10));
    running(32'000, 10, 10);
    at(60'000);
    t = shown(TaskKind::Scan);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, RunState::Running);
}

// A task that was not running has no linger: it is Done in the very next snapshot. The counts come
// from the final update, but its Error state does not; Done is expected whatever state was passed.
// The 4 s step puts the run past the 3 s limit, below which an ended run is not listed.
TEST_F(ActivityTest, FinalUpdateOfAStoppedTaskEndsItAtOnce) {
    for (RunState state : {RunState::Paused, RunState::Error, RunState::Waiting}) {
        auto clk = std::make_shared<FakeClock>();
        Activity a(clk);
        a.report(update(TaskKind::Email, state, 1, 3));
        clk->now += 4'000;
        a.finish_with(update(TaskKind::Email, RunState::Error, 2, 3));
        const auto snap = a.snapshot();
        ASSERT_EQ(snap.tasks.size(), 1u);
        EXPECT_EQ(snap.tasks[0].state, RunState::Done);
        EXPECT_EQ(snap.tasks[0].finished_ms, clk->now.load());
        EXPECT_EQ(snap.tasks[0].done, 2u);
    }
}

// An ended run stays among the tasks until the next report of its kind, which pushes it to the
// front of the history. The history holds ten, so the eleventh kept run drives out the first.
TEST_F(ActivityTest, HistoryKeepsTenRunsOfThreeSecondsOrMore) {
    // A run of 2,999 ms is neither shown nor kept.
    running(0, 1);
    at(2'999);
    activity.finish(TaskKind::Scan);
    EXPECT_TRUE(activity.snapshot().tasks.empty());
    running(5'000, 0);
    EXPECT_TRUE(activity.snapshot().finished.empty());

    // Runs of 3,000 ms: shown once ended, moved into the history by the next run.
    std::int64_t now = 5'000;
    for (int run = 1; run <= 11; ++run) {
        now += 3'000;
        at(now);
        // The run number travels in done, so that the checks after the loop can tell which runs
        // survived. Each run starts 1 s after the previous one ended and lasts exactly 3,000 ms,
        // the shortest that is kept.
        activity.report(update(TaskKind::Scan, RunState::Paused, static_cast<std::uint64_t>(run)));
        activity.finish(TaskKind::Scan);
        const auto t = shown(TaskKind::Scan);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->state, RunState::Done);
        now += 1'000;
        running(now, 0);
    }
    const auto finished = activity.snapshot().finished;
    ASSERT_EQ(finished.size(), 10u);
    EXPECT_EQ(finished.front().done, 11u) << "newest first";
    EXPECT_EQ(finished.back().done, 2u) << "the first kept run was pushed out";
    EXPECT_EQ(finished.front().state, RunState::Done);
}

// Time during which CloudWait is waiting is taken out of the other tasks' sample times. Scan's two
// samples lie 70 s apart on the clock; less the wait from 5 s to 65 s that is 10 s, just enough
// for a rate of 10 / 10 = 1.0. Without the deduction the gap would exceed 60 s, the window would
// start afresh, and there would be no rate.
TEST_F(ActivityTest, CloudWaitStopsTheRateClock) {
    running(0, 0);
    at(5'000);
    activity.report(update(TaskKind::CloudWait, RunState::Waiting));
    // 60 s of waiting for downloads, reported every 20 s.
    for (std::int64_t ms : {25'000, 45'000, 65'000}) {
        at(ms);
        activity.report(update(TaskKind::CloudWait, RunState::Waiting));
    }
    at(65'000);
    activity.finish(TaskKind::CloudWait);
    running(70'000, 10);
    // 70 s of wall time, 60 s of it waiting: the samples are 10 s apart.
    const auto t = shown(TaskKind::Scan);
    ASSERT_TRUE(t && t->per_sec);
    EXPECT_NEAR(*t->per_sec, 1.0, 1e-9);

    const auto wait = shown(TaskKind::CloudWait);
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->state, RunState::Done);
}

// A repeated Waiting report must not restart the count: at 7,500 ms the answer is 7, rounded down
// from 7.5, where counting from the second report would give 5. A Running report clears the value.
TEST_F(ActivityTest, WaitingSecondsCountFromTheFirstWait) {
    at(0);
    activity.report(update(TaskKind::Models, RunState::Waiting));
    at(2'000);
    activity.report(update(TaskKind::Models, RunState::Waiting));
    at(7'500);
    auto t = shown(TaskKind::Models);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->waiting_secs, 7u);
    running(8'000, 1, std::nullopt, TaskKind::Models);
    EXPECT_FALSE(shown(TaskKind::Models)->waiting_secs);
}

// The current item, item list and place belong to a task only while it is live. Setting the same
// item twice in the list keeps both entries.
TEST_F(ActivityTest, FieldsOfTheLiveTaskOnly) {
    const CurrentItem item{"IMG_1.HEIC", 2048, 3, "photos", std::pair<std::uint64_t, std::uint64_t>{1, 4}};
    activity.set_current(TaskKind::Faces, item);  // no task yet: dropped
    running(0, 0, std::nullopt, TaskKind::Faces);
    activity.set_current(TaskKind::Faces, item);
    activity.set_items(TaskKind::Faces, {item, item});
    activity.set_place(TaskKind::Faces, "/pictures/2024");
    at(3'000);
    auto t = shown(TaskKind::Faces);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->current, item);
    EXPECT_EQ(t->items.size(), 2u);
    EXPECT_EQ(t->place, "/pictures/2024");

    // The later checks cover two rules at once: finish() drops the values set before, and setters
    // called after it must not bring them back.
    activity.finish(TaskKind::Faces);
    activity.set_items(TaskKind::Faces, {item});
    activity.set_current(TaskKind::Faces, item);
    activity.set_place(TaskKind::Faces, "x");
    t = shown(TaskKind::Faces);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->items.empty());
    EXPECT_FALSE(t->current);
    EXPECT_FALSE(t->place);
}

// Each report replaces the note as a whole, so one without a note clears the old text instead of
// keeping it.
TEST_F(ActivityTest, NoteOfNoneReplacesAnEarlierNote) {
    auto u = update(TaskKind::Duplicates, RunState::Paused);
    u.note = "Waiting for the scan";
    activity.report(u);
    EXPECT_EQ(shown(TaskKind::Duplicates)->note, "Waiting for the scan");
    activity.report(update(TaskKind::Duplicates, RunState::Paused));
    EXPECT_FALSE(shown(TaskKind::Duplicates)->note);
}

// The JSON is compared as exact text, so key order counts too. Optional values that are empty
// appear as null instead of being left out, and a step pair becomes an array such as [2,5]. The
// clock never moves, so started_ms and now_ms are both t0.
TEST_F(ActivityTest, SnapshotJson) {
    auto u = update(TaskKind::CopyToMaster, RunState::Paused, 3, 9, 100);
    u.note = "Checking what was synced";
    activity.report(u);
    activity.set_current(TaskKind::CopyToMaster, CurrentItem{"a.jpg", 10, 2, "/src", std::nullopt});
    activity.set_items(TaskKind::CopyToMaster,
                       {CurrentItem{"b.jpg", 1, 0, "s", std::pair<std::uint64_t, std::uint64_t>{2, 5}}});
    const std::string json = json::write(activity.snapshot());
    const std::string started = std::to_string(t0);
    EXPECT_EQ(json, R"({"tasks":[{"kind":"copy_to_master","state":"paused","done":3,"total":9,"bytes_done":100,)"
                    R"("bytes_total":null,"per_sec":null,"bytes_per_sec":null,"eta_secs":null,"started_ms":)" +
                        started +
                        R"(,"finished_ms":null,"waiting_secs":null,"note":"Checking what was synced",)"
                        R"("current":{"name":"a.jpg","bytes":10,"secs":2,"source":"/src","step":null},)"
                        R"("items":[{"name":"b.jpg","bytes":1,"secs":0,"source":"s","step":[2,5]}],"place":null}],)"
                        R"("finished":[],"eta_secs":null,"now_ms":)" +
                        started + "}");

    // word() has to give the same snake_case spelling the JSON uses for kind and state.
    EXPECT_EQ(word(TaskKind::Export), "export");
    EXPECT_EQ(word(TaskKind::FaceModels), "face_models");
    EXPECT_EQ(word(RunState::Waiting), "waiting");
}

// Compares the real clock with std::chrono's own count; the 5 s allowance leaves room for a slow
// machine while still catching a wrong unit or epoch.
TEST(SystemClockTest, MillisecondsSince1970) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto now = SystemClock().now_ms();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, 5'000);
}
