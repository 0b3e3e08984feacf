// The shell's loops with a fake clock, a fake disk and fake meters; the
// one-shot jobs over a real library file and thumbnail folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "shell_loop_fakes.hpp"
#include "vexlo/app/shell/background.hpp"
#include "vexlo/app/shell/shell_threads.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace fs = std::filesystem;

namespace vexlo::app::shell_threads_tests {
namespace {

using core::RunState;
using core::TaskKind;

using testing::Event;
using testing::SteppedClock;

// Holds what an ActivityLoop reads and what it sends. A test changes the fields, calls turn() and
// looks at events or the activity. The loop's callbacks point back into this object, so it must
// outlive the loop and stay where it is.
struct World {
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    // Built from clock, so it has to be declared after it. Sharing one clock lets a test end a
    // task by moving the time by hand.
    std::shared_ptr<core::Activity> activity = std::make_shared<core::Activity>(clock, 0);
    std::shared_ptr<StatusSlots> slots = std::make_shared<StatusSlots>();
    std::vector<Event> events;
    std::uint64_t failures = 0;
    std::optional<std::uint64_t> free;
    index::cloud::CloudCounts cloud;
    index::working::WorkMeter work;
    activity_feed::IntakeRun intake;

    // The sources are passed as callbacks and not as values, so each turn sees what the test last
    // stored. The meter's callback spells out its return type because a plain lambda would return
    // a copy instead of a reference.
    ActivityLoop loop() {
        return ActivityLoop(ActivityInputs{
            [this](std::string_view name, std::string payload) {
                events.push_back({std::string(name), payload});
            },
            slots, activity, [this] { return failures; }, [this] { return free; }, [this] { return cloud; },
            [this]() -> const index::working::WorkMeter& { return work; }, [this] { return intake; }});
    }
    // Events of one name sent since the last call.
    std::vector<Event> take(const std::string& name) {
        // Matching events are copied out and removed in one pass, in the order sent. Events with
        // other names stay, so a test can take them later.
        std::vector<Event> out;
        std::erase_if(events, [&](const Event& e) {
            if (e.name != name) return false;
            out.push_back(e);
            return true;
        });
        return out;
    }
    // Finds the unfinished task of this kind, or null. The snapshot is static so that the returned
    // pointer stays valid after the call, but the next call overwrites it: do not keep a pointer
    // from one call across another.
    const core::TaskSnapshot* live(TaskKind kind) {
        static core::Snapshot s;
        s = activity->snapshot();
        for (const auto& t : s.tasks)
            if (t.kind == kind && !t.finished_ms) return &t;
        return nullptr;
    }
};

// Takes a fraction so that the tables can say 4.5; the result is cut to whole bytes.
std::uint64_t gib(double n) { return std::uint64_t(n * double(kGiB)); }

// The notice needs two things in the same turn: a new failed fetch and little free space. Once
// shown it stays until there is clearly room again, so free space hovering near the limit does not
// make it flicker.
TEST(ActivityLoop, LowDiskNoticeFollowsFailedFetchesAndFreeSpace) {
    World w;
    auto loop = w.loop();
    const Event notice{
        "notice", R"({"key":"low-disk","kind":"problem","text":"Your disk has only 4.5 GB free, so pictures can't be )"
                  R"(downloaded from iCloud. Free up some space."})"};
    const Event clear{"notice-clear", R"({"key":"low-disk"})"};
    // Empties both kinds of event, with notices placed before clears whatever order they were sent
    // in.
    auto notices = [&] {
        auto n = w.take("notice");
        auto c = w.take("notice-clear");
        n.insert(n.end(), c.begin(), c.end());
        return n;
    };
    // Each row builds on the one before, so the order matters. A failure at 5.0 GB is no cause for
    // a notice, but one at 4.5 is. At 5.5 the notice still stands, and at 6.0 it is cleared. An
    // unreadable disk neither shows nor clears it. After the clear, 1.0 GB free sends nothing,
    // because the failure count has stayed at 5.
    const struct {
        const char* step;
        std::uint64_t failures;
        std::optional<double> free_gib;
        std::vector<Event> sent;
        bool shown;
    } turns[] = {
        {"a full disk but no failed fetch", 0, 0.5, {}, false},
        {"a failure with room to spare", 1, 5.0, {}, false},
        {"a failure on a low disk", 2, 4.5, {notice}, true},
        {"more failures", 5, 1.0, {}, true},
        {"some room again", 5, 5.5, {}, true},
        {"the disk cannot be read", 5, std::nullopt, {}, true},
        {"room enough", 5, 6.0, {clear}, false},
        {"low again but no new failure", 5, 1.0, {}, false},
        {"the disk cannot be read on a failure", 6, std::nullopt, {}, false},
    };
    for (const auto& t : turns) {
        w.failures = t.failures;
        w.free = t.free_gib ? std::optional(gib(*t.free_gib)) : std::nullopt;
        loop.turn();
        w.clock->now += 1000;
        EXPECT_EQ(notices(), t.sent) << t.step;
        EXPECT_EQ(loop.notice_shown(), t.shown) << t.step;
    }
    // The amount is rounded to one decimal, not cut: 4.56 becomes 4.6. Only the first 27
    // characters are compared, enough to reach past the number.
    EXPECT_EQ(low_disk_text(gib(4.56)).substr(0, 27), "Your disk has only 4.6 GB f");
}

TEST(ActivityLoop, CloudWaitTaskAndItsItems) {
    World w;
    auto loop = w.loop();
    loop.turn();
    EXPECT_FALSE(w.live(TaskKind::CloudWait)) << "nothing waited for yet";

    // Nine files wait while the task lists only eight, so f8 is left out. Waiting times are in
    // milliseconds and shown in whole seconds: f7 has 7000 and reads 7.
    for (int i = 0; i < 9; ++i)
        w.cloud.waiting.push_back({"f" + std::to_string(i), index::cloud::kICloud, 10, std::uint64_t(1000 * i)});
    w.cloud.found = 12;
    w.cloud.arrived = 3;
    w.cloud.bytes_found = 1200;
    w.cloud.bytes_arrived = 300;
    w.cloud.waiting_now = 9;
    const struct {
        std::uint64_t longest_ms;
        // The longest wait decides the state: 5001 ms already counts as waiting, while 4000 ms is
        // still running.
        RunState state;
    } cases[] = {{6000, RunState::Waiting}, {5001, RunState::Waiting}, {4000, RunState::Running}};
    for (const auto& c : cases) {
        w.cloud.longest_waiting_ms = c.longest_ms;
        loop.turn();
        const auto* task = w.live(TaskKind::CloudWait);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->state, c.state) << c.longest_ms;
        EXPECT_EQ(task->done, 3u);
        EXPECT_EQ(task->total, 12u);
        EXPECT_EQ(task->bytes_done, 300u);
        EXPECT_EQ(task->bytes_total, 1200u);
        ASSERT_EQ(task->items.size(), 8u);
        EXPECT_EQ(task->items[7].name, "f7");
        EXPECT_EQ(task->items[7].secs, 7u);
    }
    w.cloud.waiting.clear();
    w.cloud.waiting_now = 0;
    // Now 12 of 12 have arrived and nothing waits. The task must still be visible after this turn,
    // so that the full count is seen before it closes.
    w.cloud.arrived = 12;
    loop.turn();
    ASSERT_TRUE(w.live(TaskKind::CloudWait));
    EXPECT_EQ(w.live(TaskKind::CloudWait)->done, 12u);
    EXPECT_TRUE(w.live(TaskKind::CloudWait)->items.empty());
    // No turn follows this step: taking a snapshot after the clock has moved 16 seconds is enough
    // for the task to be no longer live.
    w.clock->now += 16'000;
    EXPECT_FALSE(w.live(TaskKind::CloudWait)) << "a done update ends through finish_with";
}

TEST(ActivityLoop, ActivityEventsWhileBusyOrChanged) {
    World w;
    auto loop = w.loop();
    loop.turn();
    EXPECT_TRUE(w.take("activity").empty()) << "a quiet start sends nothing";

    {
        std::lock_guard lock(w.slots->people_mu);
        // Three of five done, which must come out as the "faces" task in the payload. The lock
        // ends with the block, before the loop runs on this same thread.
        w.slots->people = PeopleStatus{"ready", 0, 0, 3, 5, false, 0, std::nullopt};
    }
    // Nothing in the status changes between these turns, yet each must send exactly one event,
    // because the work is still running.
    for (int i = 0; i < 3; ++i) {
        loop.turn();
        w.clock->now += 1000;
        auto sent = w.take("activity");
        ASSERT_EQ(sent.size(), 1u) << "running work is sent every turn";
        EXPECT_NE(sent[0].payload.find(R"("kind":"faces","state":"running","done":3,"total":5)"), std::string::npos);
    }
    {
        std::lock_guard lock(w.slots->people_mu);
        // An empty slot means that the run is over. That is sent once as a change, and the turn
        // after it is silent again.
        w.slots->people.reset();
    }
    loop.turn();
    EXPECT_EQ(w.take("activity").size(), 1u) << "the finished run is a change";
    loop.turn();
    EXPECT_TRUE(w.take("activity").empty());
}

TEST(ActivityLoop, FilesHandedToThePipelineAreTheReadTask) {
    World w;
    auto loop = w.loop();
    loop.turn();
    EXPECT_FALSE(w.live(TaskKind::Read)) << "no run, no task";

    // The stored count only rises, and the state follows the paused flag alone: 250 of 600 is
    // paused, then 400 runs again.
    const struct {
        std::uint64_t stored, total;
        bool paused;
        RunState state;
    } steps[] = {
        {0, 600, false, RunState::Running},
        {250, 600, true, RunState::Paused},
        {400, 600, false, RunState::Running},
        {600, 600, false, RunState::Running},  // the final counts stay shown while the task closes
    };
    for (const auto& s : steps) {
        w.intake = {s.stored, s.total, s.paused};
        loop.turn();
        const auto* t = w.live(TaskKind::Read);
        ASSERT_TRUE(t) << s.stored;
        EXPECT_EQ(t->state, s.state) << s.stored;
        EXPECT_EQ(t->done, s.stored);
        EXPECT_EQ(t->total, s.total);
        w.clock->now += 1000;
    }
    w.clock->now += 16'000;
    // The intake still says 600 of 600 here. Those finished counts must not open a second task
    // once the first has closed.
    loop.turn();
    EXPECT_FALSE(w.live(TaskKind::Read)) << "the ended run is told once";

    // A cancelled scan empties the intake: the task ends at once.
    w.intake = {10, 40, false};
    // A fresh count of 10 of 40 must open a new task even though an earlier run has ended.
    loop.turn();
    ASSERT_TRUE(w.live(TaskKind::Read));
    w.intake = {};
    loop.turn();
    EXPECT_FALSE(w.live(TaskKind::Read));
}

// Follows one report through a whole run. The first finished photo brings a start line and a
// report line, each later change one report line, and the first unchanged turn with no live task
// the timeline.
TEST(PerfLoop, ReportsARunThenItsTimelineOnceItRests) {
    auto clock = std::make_shared<SteppedClock>();
    auto activity = std::make_shared<core::Activity>(clock, 0);
    std::vector<std::string> lines;
    PerfLoop loop(activity, [&](const std::string& text) { lines.push_back(text); });
    core::perf::PerfReport r;
    r.level_name = "Balanced";
    r.workers = 3;
    r.max_workers = 6;
    // Computed anew at each use, so the expected text follows the changes made to r.
    auto line = [&] { return r.line(); };

    loop.turn(r);
    EXPECT_TRUE(lines.empty()) << "nothing before the first finished photo";
    r.photos_done = 5;
    loop.turn(r);
    EXPECT_EQ(lines, (std::vector<std::string>{"[perf] RUN STARTED: 3 of 6 workers (Balanced)", line()}));
    lines.clear();
    // A live task keeps the run open: the unchanged report in the next turn would otherwise count
    // as rest and print the timeline.
    activity->report({TaskKind::Read, RunState::Running, 1, 9, 0, std::nullopt, std::nullopt});
    loop.turn(r);
    EXPECT_TRUE(lines.empty()) << "unchanged while the work goes on";
    r.photos_done = 7;
    loop.turn(r);
    EXPECT_EQ(lines, std::vector<std::string>{line()});
    lines.clear();
    activity->finish(TaskKind::Read);
    loop.turn(r);
    EXPECT_EQ(lines, std::vector<std::string>{r.timeline()});
    lines.clear();
    // The report still says 7 photos, but the timeline has reset the loop, so the same numbers
    // count as new and bring both opening lines.
    loop.turn(r);
    EXPECT_EQ(lines.size(), 2u) << "after the reset the next change starts a new run";
}

// Gives each test a real library file in its own temporary folder, with one library folder
// registered to hold the pictures that add() makes.
class OneShots : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-threads-XXXXXX";
        dir = ::mkdtemp(tmpl);
        db.emplace(*index::Db::open(dir / "vexlo.db"));
        folder = *index::FolderStore(*db).add_folder((dir / "lib").string());
        fs::create_directories(dir / "lib");
    }
    void TearDown() override {
        // The error code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Writes a real JPEG whatever the name or kind and returns the id of its row. A "video" can
    // therefore be decoded too, so if it gets no thumbnail, that is due to its kind and not to
    // unreadable data.
    std::int64_t add(const std::string& name, core::MediaKind kind) {
        const fs::path file = dir / "lib" / name;
        image::Picture pic{64, 48, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 48 * 3, 90)};
        auto bytes = image::jpeg::encode(pic, 80);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        core::PhotoMeta meta;
        meta.kind = kind;
        // The 10 and 20 are fixed and not read from the file. Thumbnail paths take them the other
        // way round, as 20 and then 10, and a mismatch makes a thumbnail unused.
        return *index::PhotoStore(*db).upsert_photo(folder, file.string(), 10, 20, meta);
    }
    fs::path dir;
    std::optional<index::Db> db;
    std::int64_t folder = 0;
};

TEST_F(OneShots, PrefetchMakesGridThumbnailsOfPhotosOnly) {
    const auto photo = add("a.jpg", core::MediaKind::Photo);
    const auto video = add("b.mp4", core::MediaKind::Video);
    const auto root = (dir / "thumbs").string();
    auto thumbs = image::ThumbService::create(root, 2);
    prefetch_thumbnails(*db, thumbs);
    const auto made = image::thumbs::thumb_path(root, image::ThumbClass::Grid, photo, 20, 10);
    // The thumbnails are made by the service's workers, so the file may appear only after
    // prefetch_thumbnails has returned.
    vexlo::testing::eventually([&] { return fs::exists(made); });
    EXPECT_TRUE(fs::exists(made));
    EXPECT_FALSE(fs::exists(image::thumbs::thumb_path(root, image::ThumbClass::Grid, video, 20, 10)));
}

TEST_F(OneShots, PruneDeletesUnusedThumbnailsAndSaysHowMany) {
    const auto photo = add("a.jpg", core::MediaKind::Photo);
    const auto root = dir / "thumbs";
    fs::create_directories(root / "grid");
    fs::create_directories(root / "view");
    auto write = [](const fs::path& p, std::size_t n) { std::ofstream(p, std::ios::binary) << std::string(n, 'x'); };
    write(image::thumbs::thumb_path(root.string(), image::ThumbClass::Grid, photo, 20, 10), 100);
    // Three ways to be unused: no photo 999 in the grid folder, an outdated 19 where the row has
    // 20, and no photo 999 in the view folder. Together they hold 1,499,999 bytes, just under the
    // point where rounding to whole millions would give 2, so the message says 1 MB. The valid
    // 100-byte file is neither deleted nor counted.
    write(root / "grid" / "999-1-2.jpg", 500'000);
    write(root / "grid" / (std::to_string(photo) + "-19-10.jpg"), 500'000);
    write(root / "view" / "999-1-2.jpg", 499'999);
    ::testing::internal::CaptureStderr();
    prune_thumbnails_now(root, *db);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[thumbs] 3 unused thumbnails deleted (1 MB)\n");
    ::testing::internal::CaptureStderr();
    // The second pass finds only the valid thumbnail and must stay silent.
    prune_thumbnails_now(root, *db);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing said when nothing went";
    EXPECT_TRUE(fs::exists(image::thumbs::thumb_path(root.string(), image::ThumbClass::Grid, photo, 20, 10)));
}

TEST(Background, ThreadsEndWhenTheShellGoes) {
    // Declared outside the block because both threads hold a reference to it; it has to outlive
    // the Background object.
    std::atomic<int> turns{0};
    const auto start = std::chrono::steady_clock::now();
    {
        Background bg;
        // An hour's pause could never end by itself in this test. Destroying bg has to wake the
        // sleeper, and the five-second limit below shows that it does.
        ASSERT_TRUE(bg.start("test-loop",
                             [&](const Sleeper& sleep) { run_every(sleep, std::chrono::hours(1), [&] { ++turns; }); }));
        ASSERT_TRUE(bg.start("test-once", [&](const Sleeper&) { ++turns; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The single count comes from the one-shot thread. run_every waits before its first turn, and
    // being woken to stop must not run one.
    EXPECT_EQ(turns.load(), 1);
}

}  // namespace
}  // namespace vexlo::app::shell_threads_tests
