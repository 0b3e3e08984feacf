// The auto-scan watcher over real folders, a real library file and inotify,
// with short quiet times.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/scan/fs_watch.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vexlo::testing::eventually;

constexpr auto kQuiet = 400ms;

class AutoScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vexlo-autoscan-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        auto db = index::Db::open(dir_ / "vexlo.db");
        ASSERT_TRUE(db);
        db_.emplace(*db);
        fs::create_directories(dir_ / "lib");
        folder_ = *index::FolderStore(*db_).add_folder((dir_ / "lib").string());
    }
    void TearDown() override {
        if (scan_) scan_->stop();
        scan_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void start(std::size_t watch_limit = 0) {
        scan_ = AutoScan::start(
                    *db_, [](const std::string& path) { return path.rfind("/net/", 0) == 0; },
                    [this](std::vector<std::int64_t> ids) {
                        std::lock_guard lock(mu_);
                        requests_.push_back({std::move(ids), Clock::now()});
                        cv_.notify_all();
                    },
                    kQuiet, 50ms, 100ms, watch_limit)
                    .value();
        ASSERT_TRUE(wait_watched(folder_, true));
    }

    bool wait_watched(std::int64_t id, bool watched) {
        return eventually([&] {
            auto now = scan_->watched();
            return (std::find(now.begin(), now.end(), id) != now.end()) == watched;
        });
    }

    struct Request {
        std::vector<std::int64_t> ids;
        Clock::time_point at;
    };
    // The requests that arrive within `wait` after the ones already seen.
    std::vector<Request> take(std::size_t want, std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, wait, [&] { return requests_.size() >= want; });
        return std::exchange(requests_, {});
    }
    // Lets any request still coming arrive and answers all of them. That no
    // request comes can only be seen by waiting out the quiet time, so this
    // one wait is on the clock.
    std::vector<Request> settle() {
        std::this_thread::sleep_for(kQuiet + 600ms);
        std::lock_guard lock(mu_);
        return std::exchange(requests_, {});
    }

    void write(const fs::path& path, const std::string& text = "data") { std::ofstream(path) << text; }

    fs::path dir_;
    std::optional<index::Db> db_;
    std::int64_t folder_ = 0;
    std::shared_ptr<AutoScan> scan_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Request> requests_;
};

TEST_F(AutoScanTest, ANewPictureBecomesOneRequestAfterTheQuietTimeATextFileNone) {
    start();
    write(dir_ / "lib" / "notes.txt");
    write(dir_ / "lib" / "photo.xmp");
    EXPECT_TRUE(settle().empty());

    const auto written = Clock::now();
    write(dir_ / "lib" / "new.jpg");
    auto got = take(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ids, std::vector<std::int64_t>{folder_});
    EXPECT_GE(got[0].at - written, kQuiet);
    EXPECT_TRUE(settle().empty());

    // A burst without a quiet pause is one request after its last change.
    Clock::time_point last;
    for (int i = 0; i < 15; ++i) {
        write(dir_ / "lib" / ("burst" + std::to_string(i) + ".JPG"));
        last = Clock::now();
        std::this_thread::sleep_for(60ms);
    }
    got = take(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].at - last, kQuiet);
    EXPECT_TRUE(settle().empty());

    // Only the permissions change: nothing.
    ::chmod((dir_ / "lib" / "new.jpg").c_str(), 0600);
    EXPECT_TRUE(settle().empty());
}

TEST_F(AutoScanTest, NewSubfoldersAreWatchedAndTheirFilesCount) {
    start();
    fs::create_directories(dir_ / "lib" / "2024");
    ASSERT_EQ(take(1, 5s).size(), 1u);  // a new folder counts by itself
    settle();
    write(dir_ / "lib" / "2024" / "a.heic");
    ASSERT_EQ(take(1, 5s).size(), 1u);
    settle();

    // A tree moved in at once is watched down to its bottom.
    fs::create_directories(dir_ / "outside" / "trip" / "day1");
    fs::rename(dir_ / "outside" / "trip", dir_ / "lib" / "trip");
    // The watcher watches a folder that arrives before it reports it.
    ASSERT_EQ(take(1, 5s).size(), 1u);
    settle();
    write(dir_ / "lib" / "trip" / "day1" / "b.mov");
    auto got = take(1, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ids, std::vector<std::int64_t>{folder_});
}

TEST_F(AutoScanTest, AnnouncedWritesAreIgnoredOthersAreNot) {
    start();
    // The key form: backslashes, capitals and a leading //?/ do not matter.
    EXPECT_EQ(Ignored::normal("\\\\?\\C:\\Photos\\Edited.JPG"), "c:/photos/edited.jpg");
    EXPECT_EQ(Ignored::normal("/Lib/A.jpg"), "/lib/a.jpg");

    std::string announced = (dir_ / "lib" / "Saved-Mosaic.jpg").string();
    scan_->ignore(announced);
    write(announced);
    EXPECT_TRUE(settle().empty());

    scan_->ignore((dir_ / "lib" / "edit.jpg").string());
    write(dir_ / "lib" / "edit.jpg");
    write(dir_ / "lib" / "camera.jpg");
    EXPECT_EQ(settle().size(), 1u);

    // Entries expire after 60 s.
    Ignored ignored;
    const auto t0 = Clock::now();
    ignored.record("/a/B.jpg", t0);
    EXPECT_TRUE(ignored.all_ignored({"/a/b.jpg"}, t0 + 59s));
    EXPECT_FALSE(ignored.all_ignored({"/a/b.jpg", "/a/c.jpg"}, t0 + 59s));
    EXPECT_FALSE(ignored.all_ignored({"/a/b.jpg"}, t0 + 60s));
}

TEST_F(AutoScanTest, FolderListChangesAndNetworkRescans) {
    const auto net = *index::FolderStore(*db_).add_folder("/net/share");
    const auto cloud = *index::FolderStore(*db_).add_folder("cloud://photos");
    start();
    EXPECT_EQ(scan_->watched(), std::vector<std::int64_t>{folder_});  // neither network nor cloud folders

    fs::create_directories(dir_ / "second");
    const auto second = *index::FolderStore(*db_).add_folder((dir_ / "second").string());
    ASSERT_TRUE(wait_watched(second, true));
    ASSERT_TRUE(index::FolderStore(*db_).remove_folder(folder_));
    ASSERT_TRUE(wait_watched(folder_, false));
    write(dir_ / "lib" / "after-removal.jpg");
    EXPECT_TRUE(settle().empty());

    // Network folders are rescanned every period once one is set.
    scan_->set_network_period(300ms);
    auto got = take(2, 3s);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].ids, std::vector<std::int64_t>{net});
    EXPECT_GE(got[1].at - got[0].at, 250ms);
    scan_->set_network_period(std::nullopt);
    settle();
    EXPECT_TRUE(settle().empty());
    (void)cloud;
}

TEST_F(AutoScanTest, AFullWatchTableKeepsThePartialWatchWithoutWalkingAgain) {
    for (int i = 0; i < 6; ++i) fs::create_directories(dir_ / "lib" / ("sub" + std::to_string(i)));
    start(3);  // the root and two of its folders
    EXPECT_EQ(scan_->watches_made(), 1u);
    // Several folder-list re-reads (one each 100 ms) make no new watch.
    const auto rereads = scan_->rereads();
    ASSERT_TRUE(eventually([&] { return scan_->rereads() >= rereads + 5; }));
    EXPECT_EQ(scan_->watches_made(), 1u);
    write(dir_ / "lib" / "top.jpg");  // the root itself is watched
    EXPECT_EQ(take(1, 5s).size(), 1u);
}

TEST(FsWatcher, EventsCarryTheTreeTagUntilTheTreeIsDropped) {
    std::string tmpl = (fs::temp_directory_path() / "vexlo-fswatch-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    struct Seen {
        std::uint64_t tag;
        FsEvent::Kind kind;
        std::string path;
    };
    std::mutex mu;
    std::vector<Seen> seen;
    auto watcher = FsWatcher::start([&](std::uint64_t tag, const FsEvent& e) {
        std::lock_guard lock(mu);
        seen.push_back({tag, e.kind, e.paths.empty() ? std::string() : e.paths.front()});
    });
    ASSERT_TRUE(watcher);
    const auto seen_of = [&](std::uint64_t tag) {
        std::lock_guard lock(mu);
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.tag == tag; });
    };
    EXPECT_FALSE((*watcher)->watch_tree(dir / "missing", 9));
    auto later = (*watcher)->watch_tree(dir / "b", 8);
    ASSERT_TRUE(later);
    {
        auto tree = (*watcher)->watch_tree(dir / "a", 7);
        ASSERT_TRUE(tree);
        EXPECT_EQ(tree->folders(), 1u);
        EXPECT_FALSE(tree->partial());
        std::ofstream(dir / "a" / "x.jpg") << "x";
        ASSERT_TRUE(eventually([&] { return seen_of(7); }));
    }
    std::ofstream(dir / "a" / "y.jpg") << "y";  // after the tree went
    // Events come in order: once one of a later change in the other tree is
    // here, any of y.jpg would be too.
    std::ofstream(dir / "b" / "z.jpg") << "z";
    ASSERT_TRUE(eventually([&] { return seen_of(8); }));
    later = core::fail(core::VexloError::io("done"));
    watcher->reset();
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.front().tag, 7u);
    EXPECT_EQ(seen.front().kind, FsEvent::Kind::Created);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.tag, s.path.starts_with((dir / "b").string()) ? 8u : 7u) << s.path;
        EXPECT_NE(fs::path(s.path).filename(), "y.jpg");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(FsWatcher, AQueueOverflowIsReportedToEveryTree) {
    std::string tmpl = (fs::temp_directory_path() / "vexlo-fswatch-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    std::size_t limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;

    // The handler holds the notification thread until the kernel's queue is full.
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::uint64_t> overflowed;
    auto watcher = FsWatcher::start([&](std::uint64_t tag, const FsEvent& e) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        if (e.kind == FsEvent::Kind::Overflow) overflowed.push_back(tag);
    });
    ASSERT_TRUE(watcher);
    auto a = (*watcher)->watch_tree(dir / "a", 1);
    auto b = (*watcher)->watch_tree(dir / "b", 2);
    ASSERT_TRUE(a && b);
    // Two events a file; the thread has already read one buffer of them.
    for (std::size_t i = 0; i < limit / 2 + 4096; ++i) std::ofstream(dir / "a" / (std::to_string(i) + ".jpg"));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    eventually([&] {
        std::lock_guard lock(mu);
        return overflowed.size() >= 2;
    });
    {
        std::lock_guard lock(mu);
        std::sort(overflowed.begin(), overflowed.end());
        EXPECT_EQ(overflowed, (std::vector<std::uint64_t>{1, 2}));
    }
    a = core::fail(core::VexloError::io("done"));
    b = core::fail(core::VexloError::io("done"));
    watcher->reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vexlo::app
