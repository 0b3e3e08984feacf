// The read guard across real process deaths: a child process opens the
// library, reads files through the guard and dies in the middle, by a crash
// or by a kill; the test then opens the library as the next start does.
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/photo_store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "full_disk_vfs.hpp"
#include "test_library.hpp"

namespace vexlo::index {
namespace {

using namespace std::chrono_literals;

class ReadGuardTest : public testing::LibraryTest {
protected:
    std::filesystem::path journal() { return dir_ / "reading.journal"; }

    std::shared_ptr<ReadGuard> open_guard() {
        auto g = ReadGuard::open(db(), journal());
        EXPECT_TRUE(g) << (g ? "" : g.error().log_form());
        return g ? *g : nullptr;
    }

    // A run that reads through the guard and dies: `crash` aborts on the
    // thread that holds the first file, otherwise the process just ends, as
    // a kill leaves it.
    void run_and_die(const std::function<void(const ReadGuard&)>& reads, bool crash) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            auto own = Db::open(dir_ / "vexlo.db");
            if (!own) ::_exit(3);
            auto guard = ReadGuard::open(*own, journal());
            if (!guard) ::_exit(4);
            reads(**guard);
            if (crash) std::abort();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(crash ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // Holds a reading of the file on a thread of its own until the process ends.
    static void hold_beside(const ReadGuard& g, const std::string& path) {
        std::atomic<bool> held{false};
        std::thread([&] {
            // Kept until the process ends, as a read under way is.
            new ReadGuard::Reading(g.reading(path, 10, 1000));
            held = true;
        }).join();
        ASSERT_TRUE(held.load());
    }

    std::int64_t marks(const std::string& condition = "1") {
        return scalar("SELECT count(*) FROM unreadable_files WHERE " + condition);
    }
};

TEST_F(ReadGuardTest, TheFileWhoseReadCrashedIsMarkedAndTheOnesBesideItAreOnlySuspected) {
    run_and_die(
        [](const ReadGuard& g) {
            hold_beside(g, "/p/beside.jpg");
            static auto crashing = g.reading("/p/bad.jpg", 10, 1000);
        },
        true);
    auto guard = open_guard();
    EXPECT_TRUE(guard->stopped("/p/bad.jpg", 10, 1000));
    EXPECT_FALSE(guard->stopped("/p/beside.jpg", 10, 1000));
    EXPECT_EQ(marks("reason IS NULL"), 1);

    // Listed with the reason while the stored row has the marked size and time.
    const std::int64_t f = folder("/p");
    core::PhotoMeta meta;
    auto bad = PhotoStore(db()).upsert_photo(f, "/p/bad.jpg", 10, 1000, meta);
    auto other = PhotoStore(db()).upsert_photo(f, "/p/other.jpg", 10, 1000, meta);
    ASSERT_TRUE(bad && other);
    auto listed = unreadable_among(db(), {*other, *bad, 999});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<std::pair<std::int64_t, std::string>>{{*bad, kStoppedReading}}));

    // A changed file is read afresh, and its mark is gone for good.
    EXPECT_FALSE(guard->stopped("/p/bad.jpg", 11, 1000));
    EXPECT_EQ(marks("path = '/p/bad.jpg'"), 0);
    guard.reset();
    EXPECT_FALSE(open_guard()->stopped("/p/bad.jpg", 10, 1000));
}

TEST_F(ReadGuardTest, OnAFullLibraryDiskTheCrashedReadIsHeldInMemoryAndStoredAtTheNextStartWithRoom) {
    run_and_die([](const ReadGuard& g) { static auto crashing = g.reading("/p/bad.jpg", 10, 1000); }, true);
    {
        vexlo::testing::FullDiskVfs disk;
        reopen();
        vexlo::testing::FullDiskVfs::full() = true;
        auto guard = open_guard();
        ASSERT_TRUE(guard) << "the start goes on";
        EXPECT_TRUE(guard->stopped("/p/bad.jpg", 10, 1000)) << "not read again in this run";
        EXPECT_EQ(marks(), 0);
    }
    reopen();
    EXPECT_TRUE(open_guard()->stopped("/p/bad.jpg", 10, 1000));
    EXPECT_EQ(marks("reason IS NOT NULL"), 1);
}

TEST_F(ReadGuardTest, AfterAKillTheSuspectsAreReadOneAtATimeAndOnlyTheOneThatStopsItAgainIsMarked) {
    // Killed while two files were read side by side: neither is known to be the cause.
    run_and_die(
        [](const ReadGuard& g) {
            hold_beside(g, "/p/a.jpg");
            hold_beside(g, "/p/b.jpg");
        },
        false);
    {
        auto guard = open_guard();
        EXPECT_FALSE(guard->stopped("/p/a.jpg", 10, 1000));
        EXPECT_FALSE(guard->stopped("/p/b.jpg", 10, 1000));
        EXPECT_EQ(marks("reason IS NULL"), 2);
    }
    // The next run reads a.jpg on its own, and is killed again.
    run_and_die([](const ReadGuard& g) { static auto alone = g.reading("/p/a.jpg", 10, 1000); }, false);
    auto guard = open_guard();
    EXPECT_TRUE(guard->stopped("/p/a.jpg", 10, 1000));
    // b.jpg is read on its own and comes through: it is no longer suspected.
    EXPECT_FALSE(guard->stopped("/p/b.jpg", 10, 1000));
    guard->reading("/p/b.jpg", 10, 1000).end();
    EXPECT_EQ(marks(), 1);
    EXPECT_EQ(marks("reason IS NULL"), 0);
}

TEST_F(ReadGuardTest, ASuspectWaitsForTheReadsUnderWayAndTheNextOnesWaitForIt) {
    run_and_die(
        [](const ReadGuard& g) {
            hold_beside(g, "/p/s.jpg");
            hold_beside(g, "/p/t.jpg");
        },
        false);
    auto guard = open_guard();
    auto under_way = guard->reading("/p/x.jpg", 10, 1000);
    std::atomic<int> step{0};
    std::atomic<int> suspect_at{-1}, later_at{-1};
    std::thread suspect([&] {
        auto r = guard->reading("/p/s.jpg", 10, 1000);
        suspect_at = step++;
        std::this_thread::sleep_for(100ms);
    });
    std::this_thread::sleep_for(100ms);
    std::thread later([&] {
        auto r = guard->reading("/p/y.jpg", 10, 1000);
        later_at = step++;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(suspect_at.load(), -1) << "the suspect waits for x.jpg";
    EXPECT_EQ(later_at.load(), -1) << "y.jpg waits behind the suspect";
    under_way.end();
    suspect.join();
    later.join();
    EXPECT_EQ(suspect_at.load(), 0);
    EXPECT_EQ(later_at.load(), 1);
}

}  // namespace
}  // namespace vexlo::index
