// The watch over the library's disk with a fake disk, scan and clock; the
// notice board; the error state of a folder whose scan stopped.
#include <gtest/gtest.h>

#include <map>

#include "shell_loop_fakes.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/shell/library_disk.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/disk_room.hpp"

namespace vexlo::app {
namespace {

using core::RunState;
using core::TaskKind;

constexpr std::uint64_t kMB = 1024 * 1024;

using testing::Event;
using testing::SteppedClock;

// The fake surroundings of one LibraryDiskLoop: a test sets the fields, calls turn() and reads
// back what was recorded. The callbacks capture this, so a World must stay where it is and outlive
// its loop.
struct World {
    bool full = false;
    std::optional<std::uint64_t> free = 1024 * kMB;
    std::uint64_t waiting = 0;
    std::vector<std::int64_t> lost;
    int resumes = 0;
    int room_agains = 0;
    bool resume_fails = false;
    std::vector<Event> events;
    std::map<std::int64_t, std::vector<std::string>> scan_errors;
    std::shared_ptr<core::Activity> activity = std::make_shared<core::Activity>(std::make_shared<SteppedClock>(), 0);
    std::shared_ptr<NoticeBoard> notices =
        std::make_shared<NoticeBoard>([this](std::string_view name, std::string payload) {
            events.push_back({std::string(name), payload});
        });
    std::shared_ptr<ScanProblems> problems = no_scan_problems();

    LibraryDiskLoop loop() {
        LibraryDiskInputs in;
        in.full = [this] { return full; };
        in.mark_full = [this] { full = true; };
        in.free_space = [this] { return free; };
        in.reserve = [] { return 8 * kMB; };
        in.resume = [this]() -> core::Status {
            ++resumes;
            // A refused resume leaves full set, so the loop has to stay in its full state and try
            // again on a later turn.
            if (resume_fails) return core::fail(core::room::library_full(8 * kMB));
            full = false;
            return {};
        };
        in.files_waiting = [this] { return waiting; };
        // Stopping hands over the lost folders once and drops the waiting files. The loop must
        // therefore read files_waiting before it stops the scans, or the 200 files of the first
        // test would count as none and the notice would ask for the 8 MB reserve.
        in.stop_scans = [this] {
            waiting = 0;
            return std::exchange(lost, {});
        };
        in.scan_error = [this](std::int64_t folder, const std::string& m) { scan_errors[folder].push_back(m); };
        in.room_again = [this] { ++room_agains; };
        in.notices = notices;
        in.activity = activity;
        in.problems = problems;
        return LibraryDiskLoop(std::move(in));
    }
    // Finds the scan task that is still open; a finished one is passed over, so nullopt means the
    // feed shows no scan.
    std::optional<core::TaskSnapshot> scan_task() const {
        for (const auto& t : activity->snapshot().tasks)
            if (t.kind == TaskKind::Scan && !t.finished_ms) return t;
        return std::nullopt;
    }
};

// Walks one loop through a whole spell of a full disk; the steps build on each other, so their
// order matters.
TEST(LibraryDiskLoop, AFullDiskStopsTheScanSaysHowMuchRoomAndLeavesOnceItIsMade) {
    World w;
    auto loop = w.loop();
    loop.turn();
    EXPECT_TRUE(w.events.empty()) << "nothing to say while the disk has room";

    // 200 files handed over and not stored: 200 x 64 KiB is 12.5 MB, above the reserve.
    w.full = true;
    w.free = 0;
    w.waiting = 200;
    w.lost = {3, 5};
    loop.turn();
    // 12.5 MB is shown as 13.0, rounded up to a whole MB, so a user who makes just the room named
    // has made enough.
    const std::string stopped =
        "The disk that holds your Vexlo library is full. The scan stopped: make at least 13.0 MB of room on it, then "
        "scan again.";
    const std::string notice =
        "The disk that holds your Vexlo library is full. Make at least 13.0 MB of room on it; until then the library "
        "can be looked at but not changed.";
    EXPECT_EQ(w.scan_errors, (std::map<std::int64_t, std::vector<std::string>>{{3, {stopped}}, {5, {stopped}}}));
    EXPECT_TRUE(w.problems->has(3) && w.problems->has(5));
    // One turn sends a single notice, though two folders lost their scans.
    EXPECT_EQ(w.events,
              (std::vector<Event>{{"notice", R"({"key":"library-full","kind":"problem","text":")" + notice + "\"}"}}));
    ASSERT_TRUE(w.scan_task());
    EXPECT_EQ(w.scan_task()->state, RunState::Error);
    EXPECT_EQ(w.scan_task()->note, notice);

    // The feed keeps the sentence when the stopped scan closes its task.
    w.activity->finish(TaskKind::Scan);
    // The waiting count is 0 since the stop, yet the loop still asks for 13.0 MB: the room asked
    // for does not shrink to the 8 MB reserve, and 12 MB does not lead to a resume.
    w.free = 12 * kMB;  // less than asked for
    loop.turn();
    // The finished task is no longer open, so finding one here shows that the turn put the
    // sentence back in the feed.
    ASSERT_TRUE(w.scan_task());
    EXPECT_EQ(w.scan_task()->note, notice);
    EXPECT_EQ(w.resumes, 0);
    // The size counts folders; the full comparison of the map below shows that each has a single
    // message.
    EXPECT_EQ(w.scan_errors.size(), 2u) << "each folder is told once";
    EXPECT_EQ(w.events.size(), 1u);
    // Files that were being stored when the disk filled: their folder is told on the next round.
    w.lost = {7, 3};
    loop.turn();
    EXPECT_EQ(w.scan_errors,
              (std::map<std::int64_t, std::vector<std::string>>{{3, {stopped}}, {5, {stopped}}, {7, {stopped}}}));
    // 300 files refused since: the room asked for grows to 300 x 64 KiB.
    w.waiting = 300;
    loop.turn();
    ASSERT_EQ(w.notices->current().size(), 1u);
    // 300 x 64 KiB is 18.75 MB, shown as 19.0.
    EXPECT_NE(w.notices->current()[0].text.find("Make at least 19.0 MB of room"), std::string::npos);
    EXPECT_EQ(w.scan_task()->note, w.notices->current()[0].text);
    w.waiting = 0;

    // Room made: writes are taken up again, the notice and the feed's sentence go.
    w.free = 19 * kMB;
    w.resume_fails = true;
    loop.turn();
    EXPECT_EQ(w.resumes, 1);
    EXPECT_EQ(w.notices->current().size(), 1u) << "still full for the library";
    // room_again must wait for a resume that worked, as work tried again earlier would meet the
    // same full library.
    EXPECT_EQ(w.room_agains, 0);
    w.resume_fails = false;
    loop.turn();
    EXPECT_EQ(w.resumes, 2);
    EXPECT_EQ(w.room_agains, 1) << "what failed for want of room is tried again";
    EXPECT_FALSE(loop.announced());
    EXPECT_TRUE(w.notices->current().empty());
    EXPECT_EQ(w.events.back(), (Event{"notice-clear", R"({"key":"library-full"})"}));
    EXPECT_FALSE(w.scan_task());
}

TEST(LibraryDiskLoop, AStartOnAFullDiskAsksForTheReserveAndAFolderAlreadyToldIsNotToldAgain) {
    World w;
    auto loop = w.loop();
    // 2 MB is below the 8 MB reserve but does not count as full: the reserve sets how much room to
    // ask for, not when to stop.
    w.free = 2 * kMB;
    loop.turn();
    EXPECT_FALSE(w.full) << "2 MB free is room";
    // No write failed yet, but the disk has next to no room.
    w.free = kMB - 1;
    w.problems->mark(4);
    w.lost = {4};
    loop.turn();
    EXPECT_TRUE(w.full);
    EXPECT_TRUE(w.scan_errors.empty());
    ASSERT_EQ(w.notices->current().size(), 1u);
    // With no files waiting, the amount asked for falls back to the reserve.
    EXPECT_NE(w.notices->current()[0].text.find("Make at least 8.0 MB of room"), std::string::npos);
    w.free = std::nullopt;  // the disk cannot be asked: wait
    loop.turn();
    EXPECT_EQ(w.resumes, 0);
    // This asks the real disk's reserve. The gap between the two limits keeps the loop from
    // swinging between full and not full around one value.
    EXPECT_GE(core::room::reserve("/"), 2 * kFullBelow) << "room made is not counted full at once";
}

TEST(NoticeBoard, KeepsOneNoticePerKeyAndSendsOnlyChanges) {
    std::vector<std::string> sent;
    NoticeBoard board(
        [&](std::string_view name, std::string payload) { sent.push_back(std::string(name) + " " + payload); });
    // Of these six calls four send something: the repeated "one" changes nothing, and "c" was
    // never posted. The new kind and text under "a" replace the old notice instead of adding a
    // second.
    board.post({"a", NoticeKind::Problem, "one"});
    board.post({"a", NoticeKind::Problem, "one"});
    board.post({"b", NoticeKind::Status, "two"});
    board.post({"a", NoticeKind::Alert, "three"});
    board.clear("c");
    board.clear("b");
    EXPECT_EQ(board.current(), (std::vector<Notice>{{"a", NoticeKind::Alert, "three"}}));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        R"(notice {"key":"a","kind":"problem","text":"one"})",
                        R"(notice {"key":"b","kind":"status","text":"two"})",
                        R"(notice {"key":"a","kind":"alert","text":"three"})",
                        R"(notice-clear {"key":"b"})",
                    }));
}

// The mark on 2 turns its "ok" into "error" but leaves its "missing" alone, so a state that
// already tells of trouble is not overwritten. Folder 3 was cleared and stays "ok".
TEST(ScanProblems, AFolderWhoseScanStoppedShowsTheErrorStateUntilCleared) {
    ScanProblems problems;
    problems.mark(2);
    problems.mark(3);
    problems.clear(3);
    std::vector<FolderState> states{{1, "ok"}, {2, "ok"}, {3, "ok"}, {2, "missing"}};
    problems.apply(states);
    EXPECT_EQ(states, (std::vector<FolderState>{{1, "ok"}, {2, "error"}, {3, "ok"}, {2, "missing"}}));
}

}  // namespace
}  // namespace vexlo::app
