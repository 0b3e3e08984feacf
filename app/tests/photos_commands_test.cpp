// Adding and watching the Photos library through the real set-up, dispatcher,
// scan jobs and library file, over a fake Photos library and a quiet timer on
// a clock the test moves.
#include <thread>

#include "eventually.hpp"
#include "fake_photos.hpp"
#include "library_fixture.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using photoslib::Access;

// Held as a std::string so it can be compared with a command's error text and placed in an
// expected JSON payload.
const std::string kNotAllowed(photoslib::kNotAllowed);

// Only kMediaVideo changes the outcome: every other media value gets a photo resource and a
// ".HEIC" name. So asset("song", 3) does carry a file, and a scan that leaves it out must do so by
// its media type.
photoslib::Asset asset(std::string id, int media, std::optional<std::pair<double, double>> at = std::nullopt) {
    photoslib::Asset a;
    a.local_id = id;
    a.media_type = media;
    a.creation_date = 1'600'000'000;
    a.pixel_width = 640;
    a.pixel_height = 480;
    a.duration = media == photoslib::kMediaVideo ? 3.5 : 0;
    a.location = at;
    a.resources = {{media == photoslib::kMediaVideo ? photoslib::kResourceVideo : photoslib::kResourcePhoto,
                    id + (media == photoslib::kMediaVideo ? ".MOV" : ".HEIC"), 1000}};
    return a;
}

// Runs the commands against an app whose Photos bridge is built on fake_ and clock_. A test
// changes the fake, sends a command, waits for the scan's event with wait_events(), then calls
// wait_idle() before it reads rows or starts the next step. Scans are waited for in real time;
// only the bridge's quiet time follows clock_.
class PhotosCommandsTest : public LibraryCommandTest {
protected:
    AppOptions app_options() override {
        AppOptions o = LibraryCommandTest::app_options();
        o.photos = std::make_shared<photoslib::PhotosBridge>(fake_, photoslib::PhotosBridge::Options{5s, clock_});
        return o;
    }
    // Scans outlive the command that asked for them, so the gate must be free before the base
    // fixture takes its state down.
    void TearDown() override {
        wait_idle();
        LibraryCommandTest::TearDown();
    }

    std::shared_ptr<AppState> state() { return app_->managed().get<AppState>(); }
    // Returns what has arrived even when the wait gives up, so callers assert the size before
    // indexing. Events add up over a test: a second scan is awaited with n = 2.
    std::vector<Event> wait_events(const std::string& name, std::size_t n) {
        vexlo::testing::eventually([&] { return events(name).size() >= n; }, 120s, 5ms);
        return events(name);
    }
    // An empty app_ is accepted, since TearDown() calls this whatever state the test ended in.
    void wait_idle() {
        auto s = app_ ? state() : nullptr;
        if (s) vexlo::testing::eventually([&] { return !s->scan_gate.is_busy(); }, 120s, 5ms);
    }
    // The condition is pasted after AND; the default "1" is true for every row. The LIKE keeps
    // other photos out of the count.
    std::int64_t rows(const std::string& where = "1") {
        return scalar("SELECT count(*) FROM photos WHERE path LIKE 'cloud://photos/%' AND " + where);
    }

    std::shared_ptr<FakePhotos> fake_ = std::make_shared<FakePhotos>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(PhotosCommandsTest, WithAccessDeniedNothingIsAddedOrWatched) {
    fake_->set_access(Access::Denied);
    EXPECT_EQ(ok("photos_library_available"), true);
    EXPECT_EQ(error("add_photos_library"), kNotAllowed);
    EXPECT_EQ(ok("list_folders").size(), 1u);  // the fixture's own folder alone
    EXPECT_EQ(fake_->observers(), 0u);
}

TEST_F(PhotosCommandsTest, AddingScansImagesAndVideosAndAnswersTheSameFolderTwice) {
    fake_->set_assets({asset("still", photoslib::kMediaImage, std::pair{0.0, 0.0}),
                       asset("clip", photoslib::kMediaVideo, std::pair{48.0, 2.0}), asset("song", 3)});
    const json id = ok("add_photos_library");
    ASSERT_TRUE(id.is_number_integer());
    auto done = wait_events("scan-done", 1);
    ASSERT_EQ(done.size(), 1u);
    // Three assets give two found, as the song is skipped; folders is 1 because the fixture's own
    // folder is not part of this scan.
    EXPECT_EQ(done[0].payload, json({{"folders", 1}, {"found", 2}}));
    wait_idle();
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(rows("kind = 1 AND duration_ms = 3500 AND gps_lat = 48.0"), 1);
    // The still was placed at exactly 0,0, which is stored as no position.
    EXPECT_EQ(rows("kind = 0 AND gps_lat IS NULL AND gps_lon IS NULL"), 1);

    EXPECT_EQ(ok("add_photos_library"), id);
    wait_events("scan-done", 2);
    wait_idle();
    EXPECT_EQ(ok("scan_folders", {{"paths", {"cloud://photos"}}})["folder_ids"], json::array({id}));
    wait_events("scan-done", 3);
    wait_idle();
    EXPECT_EQ(fake_->observers(), 1u);  // three calls, one observer
    EXPECT_EQ(rows(), 2);

    // Access withdrawn in the system: the next scan reports it for the folder.
    fake_->set_access(Access::Denied);
    EXPECT_EQ(ok("start_scan", {{"folderId", id}}), json(nullptr));
    auto failed = wait_events("scan-error", 1);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload, json({{"folder_id", id}, {"message", kNotAllowed}}));
    wait_idle();
    EXPECT_EQ(rows("missing = 0"), 2);  // nothing hidden by a library it could not read
}

TEST_F(PhotosCommandsTest, UndecidedAccessIsAskedForAndOnlyThenWatched) {
    fake_->set_access(Access::NotDetermined);
    fake_->answer_access.reset();  // the question is never answered
    EXPECT_EQ(error("add_photos_library"), kNotAllowed);
    EXPECT_EQ(fake_->observers(), 0u);

    fake_->answer_access = Access::Limited;
    EXPECT_TRUE(ok("add_photos_library").is_number_integer());
    EXPECT_EQ(fake_->observers(), 1u);
}

TEST_F(PhotosCommandsTest, ChangesAskForOneRescanOnceQuietAndNoneAfterTheLibraryWasRemoved) {
    fake_->set_assets({asset("one", photoslib::kMediaImage)});
    const json id = ok("add_photos_library");
    wait_events("scan-done", 1);
    wait_idle();
    ASSERT_EQ(rows(), 1);

    fake_->set_assets({asset("one", photoslib::kMediaImage), asset("two", photoslib::kMediaImage)});
    // The clock moves before every change but the first, so changes land at 0, 1, ... 9 s. Each
    // one restarts the 5 s quiet time, which puts the rescan at 9 + 5 = 14 s.
    for (int i = 0; i < 10; ++i) {
        if (i > 0) clock_->advance(1s);
        fake_->change();
    }
    clock_->advance(4s);
    // The clock now stands at 13 s. Waiting until the timer sleeps towards 14 s shows it has taken
    // in the last change; without this, the count below could be 1 just because the timer was
    // slow.
    ASSERT_TRUE(clock_->wait_sleeper(clock_->start() + 14s));
    EXPECT_EQ(events("scan-done").size(), 1u);
    clock_->advance(1s);
    auto done = wait_events("scan-done", 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].payload, json({{"folders", 1}, {"found", 2}}));
    wait_idle();
    EXPECT_EQ(rows(), 2);

    EXPECT_EQ(ok("remove_folder", {{"id", id}}), json(nullptr));
    const auto progress = events("scan-progress").size();
    fake_->change();
    // This change came at 14 s, so the timer is due at 19 s. It still runs after the removal; what
    // must not follow is a scan.
    ASSERT_TRUE(clock_->wait_sleeper(clock_->start() + 19s));
    clock_->advance(5s);
    state()->photos->stop();  // the timer's time had come: its rescan has run when this returns
    wait_idle();
    EXPECT_EQ(events("scan-done").size(), 2u);
    EXPECT_EQ(events("scan-progress").size(), progress);
}

TEST_F(PhotosCommandsTest, AStartWithThePhotosLibraryAmongTheFoldersWatchesIt) {
    EXPECT_EQ(fake_->observers(), 0u);  // not a library folder yet
    // The folder goes straight into the store, without a command, so only the set-up of the new
    // app can start the watching.
    ASSERT_TRUE(index::FolderStore(db()).add_folder("cloud://photos"));
    dispatcher_.reset();
    app_.reset();
    // app_options() hands over the same fake_ again, so its observer count covers the new app.
    app_.emplace(shell_, app_options(), 2);
    ASSERT_TRUE(run_setup(*app_));
    EXPECT_EQ(fake_->observers(), 1u);
}

}  // namespace
}  // namespace vexlo::app::testing
