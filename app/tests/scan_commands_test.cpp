// Scan jobs and folder commands through the real set-up, dispatcher, library
// file and folders made by the tests.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "eventually.hpp"
#include "library_fixture.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The sentence start_scan gives in both its forms while a job runs; scan_folders joins the queue
// instead.
const std::string kBusy = "A photo scan is already running. Please wait for it to finish.";

// Runs real scan jobs and can freeze one in the middle. Sinks are called on the thread that emits,
// so a sink that blocks in scan-progress holds the job itself. The order in a test is hold_at,
// start the scan, wait_held, act on the running job, release.
class ScanCommandsTest : public LibraryCommandTest {
protected:
    // The order matters. A test that failed while holding has left the job blocked, so it is let
    // go first; then the job must finish before the base class takes down what it uses.
    void TearDown() override {
        release();
        wait_idle();
        LibraryCommandTest::TearDown();
    }

    std::shared_ptr<AppState> state() { return app_->managed().get<AppState>(); }

    // Waits until `n` events of the name arrived; answers them.
    std::vector<Event> wait_events(const std::string& name, std::size_t n, std::chrono::milliseconds wait = 10s) {
        // On a timeout the events that did arrive are returned, maybe fewer than n, so callers
        // check the size before they read an element.
        vexlo::testing::eventually([&] { return events(name).size() >= n; }, wait, 5ms);
        return events(name);
    }
    void wait_idle() {
        // The app may not exist when set-up failed, and TearDown still comes through here.
        auto s = app_ ? app_->managed().get<AppState>() : nullptr;
        if (s) vexlo::testing::eventually([&] { return !s->scan_gate.is_busy(); }, 120s, 5ms);
    }

    // Holds the job thread inside its first progress report of a folder.
    void hold_at(std::int64_t folder) {
        app_->events().subscribe([this, folder](const std::string& name, const std::string& payload) {
            // Reports of other folders return before the mutex is touched, so they go on while one
            // folder is held.
            if (name != "scan-progress" || json::parse(payload).at("folder_id") != folder) return;
            std::unique_lock lock(hold_mu_);
            // Only the first report blocks; the later ones of the same folder pass.
            if (held_once_) return;
            held_once_ = true;
            held_ = true;
            hold_cv_.notify_all();
            // There is no time limit: the job stays here until release is called, by the test or
            // at the latest by TearDown.
            hold_cv_.wait(lock, [&] { return released_; });
        });
    }
    // A failed ASSERT leaves this helper but not the test that called it.
    void wait_held() {
        std::unique_lock lock(hold_mu_);
        ASSERT_TRUE(hold_cv_.wait_for(lock, 10s, [&] { return held_; }));
    }
    void release() {
        // The flag is set under the mutex, so a job about to wait cannot miss the wake-up. If
        // release comes before the hold, the job finds the flag set and does not stop at all.
        std::lock_guard lock(hold_mu_);
        released_ = true;
        hold_cv_.notify_all();
    }

    // Guards the three flags below, which the test thread and the job thread share.
    std::mutex hold_mu_;
    std::condition_variable hold_cv_;
    bool held_ = false;
    bool held_once_ = false;
    // Stays set for the rest of the test, so each test can hold a job once.
    bool released_ = false;
};

TEST_F(ScanCommandsTest, ScanFoldersAddsEachPathOnceAndReportsOneDone) {
    // An empty list answers at once. The raw text also fixes the order of the keys.
    EXPECT_EQ(call("scan_folders", {{"paths", json::array()}}).text, R"({"folder_ids":[],"queued":false})");

    const fs::path a = folder_with("a", 3);
    std::ofstream(a / "notes.txt") << "not a photo";
    // The same path twice gives one id, not two.
    auto start = ok("scan_folders", {{"paths", {a.string(), a.string()}}});
    ASSERT_EQ(start["folder_ids"].size(), 1u);
    EXPECT_EQ(start["queued"], false);
    const std::int64_t id = start["folder_ids"][0];
    auto done = wait_events("scan-done", 1);
    ASSERT_EQ(done.size(), 1u);
    // The text file beside the three photos is not counted.
    EXPECT_EQ(done[0].payload.dump(), R"({"folders":1,"found":3})");
    EXPECT_FALSE(wait_events("scan-progress", 1).empty());
    wait_idle();
    // Looked at again when the gate is free, so a second scan-done sent late by the same job would
    // be noticed.
    EXPECT_EQ(events("scan-done").size(), 1u);

    // Adding again answers the same id and adds no row.
    EXPECT_EQ(ok("add_folder", {{"path", a.string()}}), id);
    EXPECT_EQ(ok("list_folders"), json::parse(R"([{"id":)" + std::to_string(folder_) + R"(,"path":"/photos"},{"id":)" +
                                              std::to_string(id) + R"(,"path":")" + a.string() + R"("}])"));
}

TEST_F(ScanCommandsTest, ARequestWhileAJobRunsJoinsItsQueue) {
    const fs::path a = folder_with("a", 2);
    const fs::path b = folder_with("b", 1);
    // Added through the store first, because hold_at needs the id before any job has started.
    const std::int64_t ida = *index::FolderStore(db()).add_folder(a.string());
    hold_at(ida);
    // Not queued: this request started the job that the next ones join.
    EXPECT_EQ(ok("scan_folders", {{"paths", {a.string()}}})["queued"], false);
    wait_held();

    auto joined = ok("scan_folders", {{"paths", {b.string()}}});
    EXPECT_EQ(joined["queued"], true);
    // Already waiting: taken again, not added twice.
    EXPECT_EQ(ok("scan_folders", {{"paths", {b.string()}}})["queued"], true);
    EXPECT_EQ(error("start_scan"), kBusy);
    EXPECT_EQ(error("start_scan", {{"folderId", ida}, {"full", true}}), kBusy);

    release();
    auto done = wait_events("scan-done", 1);
    wait_idle();
    ASSERT_EQ(events("scan-done").size(), 1u);
    // One event answers all three requests. Folder b was asked for twice but is walked once, so
    // there are 2 folders and 2 + 1 = 3 photos.
    EXPECT_EQ(done[0].payload, json({{"folders", 2}, {"found", 3}}));
    std::set<std::int64_t> walked;
    for (const auto& e : events("scan-progress")) walked.insert(e.payload.at("folder_id").get<std::int64_t>());
    // Both folders reported progress, and no other folder did.
    EXPECT_EQ(walked, (std::set<std::int64_t>{ida, joined["folder_ids"][0].get<std::int64_t>()}));
}

TEST_F(ScanCommandsTest, CancelStopsTheJobAndEmptiesTheIntake) {
    const fs::path a = folder_with("a", 2);
    const std::int64_t ida = *index::FolderStore(db()).add_folder(a.string());
    hold_at(ida);
    EXPECT_EQ(ok("start_scan", {{"folderId", ida}}), json(nullptr));
    wait_held();
    // The job is still frozen in its first report, so the cancel is certain to meet it before the
    // folder is finished.
    EXPECT_EQ(ok("cancel_scan"), json(nullptr));
    release();
    auto done = wait_events("scan-done", 1);
    ASSERT_EQ(done.size(), 1u);
    // The folder that was cut short counts neither as scanned nor with its photos, though it holds
    // two.
    EXPECT_EQ(done[0].payload, json({{"folders", 0}, {"found", 0}}));
    wait_idle();
    // Nothing from the cancelled folder is left waiting in the pipeline.
    EXPECT_EQ(state()->pipeline->pending_in({ida}), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    // The flag stays set until the next job clears it.
    EXPECT_EQ(ok("start_scan", {{"folderId", ida}}), json(nullptr));
    // Two events are awaited because the cancelled job sent the first. The new job finds both
    // photos, so the cancelled run does not hide them from it.
    EXPECT_EQ(wait_events("scan-done", 2).back().payload, json({{"folders", 1}, {"found", 2}}));
}

TEST_F(ScanCommandsTest, FailedFoldersAreReportedAndTheJobGoesOn) {
    const fs::path a = folder_with("a", 1);
    const std::int64_t ida = *index::FolderStore(db()).add_folder(a.string());
    const std::int64_t gone = *index::FolderStore(db()).add_folder((home_ / "gone").string());
    EXPECT_EQ(ok("start_scan"), json(nullptr));  // every folder, by path: a, gone, /photos
    // A job whose folders partly failed still ends with one scan-done, and it counts only the
    // folder that worked.
    auto done = wait_events("scan-done", 1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].payload, json({{"folders", 1}, {"found", 1}}));
    std::map<std::int64_t, std::string> errors;
    for (const auto& e : events("scan-error")) errors[e.payload.at("folder_id")] = e.payload.dump();
    // Errors came for the folder that was never made and for the fixture's own /photos. The map is
    // keyed by folder, so the size is the number of folders that failed.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[gone], R"({"folder_id":)" + std::to_string(gone) + R"(,"message":"Vexlo can't find )" +
                                (home_ / "gone").string() + R"(. It may have been moved, renamed or deleted."})");
    EXPECT_TRUE(errors.count(folder_));
    // The next start is refused while the gate is still taken, so the job must be over first.
    wait_idle();

    // An id without a folder has no path to name.
    EXPECT_EQ(ok("start_scan", {{"folderId", 999}}), json(nullptr));
    // The second scan-done closes the job for 999, and its error has arrived by then.
    wait_events("scan-done", 2);
    EXPECT_EQ(events("scan-error").back().payload,
              json({{"folder_id", 999},
                    {"message",
                     "Vexlo couldn't find that folder or photo. It may have been moved or the drive "
                     "disconnected."}}));
    (void)ida;
}

TEST_F(ScanCommandsTest, CommandErrorSentences) {
    EXPECT_EQ(error("scan_folders", {{"paths", {"relative/photos"}}}), "Choose a folder by its full path.");
    // An empty path gets the same sentence as a relative one.
    EXPECT_EQ(error("add_folder", {{"path", ""}}), "Choose a folder by its full path.");
    const std::string ok_folder = folder_with("ok", 0).string();
    // The length is given because a plain literal would end at the NUL and turn into the valid
    // path "/with". The nine characters are "/with", the NUL and "nul".
    EXPECT_EQ(error("scan_folders", {{"paths", {ok_folder, std::string("/with\0nul", 9)}}}),
              "Choose a folder by its full path.");
    // Folders added before the failing path stay.
    EXPECT_EQ(ok("list_folders").size(), 2u);

    // No library folders: the states answer at once with nothing.
    ASSERT_TRUE(index::FolderStore(db()).remove_folder(folder_));
    // Adding a folder that is already there answers its id, which is used here to find the one to
    // remove.
    EXPECT_EQ(ok("remove_folder", {{"id", *index::FolderStore(db()).add_folder(ok_folder)}}), json(nullptr));
    EXPECT_EQ(ok("folder_states"), json::array());
    const fs::path here = folder_with("here", 0);
    const std::int64_t idh = *index::FolderStore(db()).add_folder(here.string());
    const std::int64_t idm = *index::FolderStore(db()).add_folder((home_ / "missing").string());
    // A cloud folder has no directory to look for, and its state is expected to be ok all the
    // same.
    const std::int64_t idc = *index::FolderStore(db()).add_folder("cloud://photos");
    // In path order, as list_folders gives them.
    EXPECT_EQ(ok("folder_states"),
              json::parse(R"([{"id":)" + std::to_string(idh) + R"(,"state":"ok"},{"id":)" + std::to_string(idm) +
                          R"(,"state":"missing"},{"id":)" + std::to_string(idc) + R"(,"state":"ok"}])"));
    EXPECT_EQ(ok("set_network_rescan", {{"minutes", 30}}), json(nullptr));
    // Null is accepted in place of a number of minutes.
    EXPECT_EQ(ok("set_network_rescan", {{"minutes", nullptr}}), json(nullptr));
    EXPECT_TRUE(ok("import_available").is_array());

    // A library whose folder table is broken answers the database sentence,
    // and folder_states its display text.
    ASSERT_TRUE(index::FolderStore(db()).remove_folder(idh));
    ASSERT_TRUE(index::FolderStore(db()).remove_folder(idm));
    ASSERT_TRUE(index::FolderStore(db()).remove_folder(idc));
    exec("DROP TABLE folders");
    const std::string db_sentence = "Vexlo had a problem with its photo library data.";
    EXPECT_EQ(error("add_folder", {{"path", here.string()}}), db_sentence);
    EXPECT_EQ(error("scan_folders", {{"paths", {here.string()}}}), db_sentence);
    EXPECT_EQ(error("list_folders"), db_sentence);
    EXPECT_EQ(error("start_scan"), db_sentence);
    EXPECT_FALSE(state()->scan_gate.is_busy());  // the failed start gave the gate back
    // Compares only the start of the text, since the rest is the database's own wording.
    EXPECT_EQ(error("folder_states").rfind("database: ", 0), 0u);
}

TEST_F(ScanCommandsTest, OneFolderUnderEverySpellingIsOneFolder) {
    const fs::path lib = folder_with("x/lib1", 1);
    // A link to the same directory, so the spellings below include one that cannot be matched by
    // tidying the text alone.
    fs::create_directory_symlink(lib, home_ / "x" / "link");
    const std::string x = (home_ / "x").string();
    const std::int64_t id = ok("add_folder", {{"path", lib.string()}});
    for (const std::string& spelling : {x + "//lib1", x + "/lib1/.", x + "/lib1/../lib1", x + "/lib1/", x + "/link"})
        EXPECT_EQ(ok("add_folder", {{"path", spelling}}), id) << spelling;
    // Two spellings in a single request also come down to one id.
    auto start = ok("scan_folders", {{"paths", {x + "//lib1", x + "/./lib1"}}});
    EXPECT_EQ(start["folder_ids"], json::array({id}));
    std::vector<std::string> paths;
    for (const auto& f : ok("list_folders")) paths.push_back(f.at("path"));
    // The list shows the tidy path of the folder, not one of the spellings sent later.
    EXPECT_EQ(paths, (std::vector<std::string>{"/photos", lib.string()}));

    std::ofstream(home_ / "file.txt") << "not a folder";
    const std::string not_found =
        "Vexlo couldn't find that folder or photo. It may have been moved or the drive disconnected.";
    // The first four exist only as files, lie below a file or do not exist, and share one
    // sentence. The path of 2^20 letters, over a million, has a sentence about its length.
    const std::pair<std::string, std::string> refused[] = {
        {(home_ / "file.txt").string(), not_found},
        {"/etc/passwd", not_found},
        {(home_ / "nowhere").string(), not_found},
        {(home_ / "file.txt").string() + "/sub", not_found},
        {"/" + std::string(1 << 20, 'a'), "That folder's path is too long."},
        {"lib1", "Choose a folder by its full path."},
    };
    for (const auto& [path, sentence] : refused) {
        // The path in a failure message is cut to 80 characters, so the very long one does not
        // flood the output.
        EXPECT_EQ(error("add_folder", {{"path", path}}), sentence) << path.substr(0, 80);
        EXPECT_EQ(error("scan_folders", {{"paths", {path}}}), sentence) << path.substr(0, 80);
    }
    EXPECT_EQ(ok("list_folders").size(), 2u);
}

TEST(ScanJobs, PlaceFolders) {
    using Case = Placed::Case;
    index::scanner::ScanGate gate;
    index::queue::ScanQueue queue;
    int starts = 0;
    std::vector<std::int64_t> started;
    // Stands in for the real job starter. The guard is taken by value and dropped when the call
    // returns, which frees the gate again; a real job would keep it while it runs.
    const StartJob start = [&](std::vector<std::int64_t> ids, index::scanner::ScanGuard) {
        ++starts;
        started = std::move(ids);
    };

    // An empty list counts as placed and starts nothing; the total of one start at the end
    // includes this call.
    Placed p = place_folders({}, gate, queue, 3, 1ms, start);
    EXPECT_EQ(p.kind, Case::Placed);
    EXPECT_FALSE(p.queued);
    p = place_folders({4, 2}, gate, queue, 3, 1ms, start);
    EXPECT_EQ(p.kind, Case::Started);
    EXPECT_FALSE(p.queued);
    EXPECT_EQ(started, (std::vector<std::int64_t>{4, 2}));
    EXPECT_FALSE(gate.is_busy());  // the guard went with the call

    // Keeps the gate taken for the rest of the test, as a running job would.
    auto held = gate.try_start();
    // A job holds the gate but its queue is not running yet (or any more): tries run out.
    const auto t0 = std::chrono::steady_clock::now();
    p = place_folders({5, 6}, gate, queue, 3, 20ms, start);
    EXPECT_EQ(p.kind, Case::LeftOver);
    EXPECT_EQ(p.left, (std::vector<std::int64_t>{5, 6}));
    EXPECT_FALSE(p.queued);
    // Three tries of 20 ms each make at least 60 ms, so there is a pause after every try, the last
    // one included.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);

    // From here the queue takes folders, so they can be placed although the gate is still held.
    queue.start_job();
    ASSERT_TRUE(queue.push(6));
    p = place_folders({5, 6, 5}, gate, queue, 3, 1ms, start);
    EXPECT_EQ(p.kind, Case::Placed);
    EXPECT_TRUE(p.queued);
    // 6 was waiting already and 5 is sent twice; each stands in the batch once, in the order it
    // first arrived.
    EXPECT_EQ(queue.next_batch(), (std::vector<std::int64_t>{6, 5}));
    EXPECT_EQ(starts, 1);
}

TEST(ScanJobs, ErrorSentencesAndPrefetch) {
    std::string tmpl = (fs::temp_directory_path() / "vexlo-scanmsg-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a string it may change.
    const fs::path dir = ::mkdtemp(tmpl.data());
    // "Card" plays a connected drive. "Stick" gets no directory, so a path below it belongs to a
    // drive that is not there.
    fs::create_directories(dir / "media" / "Card");
    const std::vector<std::string> volumes = {(dir / "media").string()};
    const std::string plugged = (dir / "media" / "Card" / "DCIM").string();
    const std::string unplugged = (dir / "media" / "Stick" / "Photos").string();
    const auto not_found = core::VexloError::not_found("x");

    // The choice depends on the error, then the path, then the drives. An Io error ignores the
    // path; not_found without a path stays general; a missing drive is named; and a lost folder on
    // a present drive reads like one outside the drives.
    struct Case {
        core::VexloError error;
        std::optional<std::string> path;
        std::string message;
    } cases[] = {
        {core::VexloError::io("disk"), plugged,
         "Vexlo couldn't read or write a file. Check that the folder or drive is connected."},
        {not_found, std::nullopt,
         "Vexlo couldn't find that folder or photo. It may have been moved or the drive disconnected."},
        {not_found, unplugged, "Vexlo can't reach " + unplugged + ": \"Stick\" is not connected."},
        {not_found, plugged, "Vexlo can't find " + plugged + ". It may have been moved, renamed or deleted."},
        {not_found, std::string("/home/me/Pictures"),
         "Vexlo can't find /home/me/Pictures. It may have been moved, renamed or deleted."},
    };
    for (const Case& c : cases) EXPECT_EQ(scan_error_message(c.error, c.path, volumes), c.message);

    auto db = index::Db::open(dir / "vexlo.db");
    ASSERT_TRUE(db);
    const auto folder = index::FolderStore(*db).add_folder("/p");
    ASSERT_TRUE(folder);
    // Size 10 and time 20 differ, so the checks below would notice the two being swapped in the
    // job.
    core::Photo still{1, *folder, "/p/a.jpg", 10, 20, {}, false};
    core::Photo clip = still;
    clip.id = 2;
    clip.meta.kind = core::MediaKind::Video;
    core::Photo orphan = still;
    orphan.folder_id = *folder + 1;
    auto jobs = prefetch_newest(*db, {clip, still, orphan});
    // Only the still gets a job. The video is passed over, and so is the photo whose folder id has
    // no row, as there is no folder path to build its source from.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, 1);
    EXPECT_EQ(jobs[0].cls, image::ThumbClass::Grid);
    EXPECT_EQ(jobs[0].mtime, 20);
    EXPECT_EQ(jobs[0].size, 10);
    EXPECT_EQ(jobs[0].source, core::LibraryPath("/p", "/p/a.jpg"));
    // With an error code, a failed removal does not throw, so leftover files cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace vexlo::app::testing
