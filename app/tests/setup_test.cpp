/*
 * Runs the application's start-up against a throwaway data folder and checks what it leaves on
 * disk, in the app's managed state and in the error text. The fixture points XDG_DATA_HOME at a
 * fresh temporary folder, so a test can plant files or settings there before run_setup reads them.
 * Each App is built over the fixture's shell, and the order is plant, construct, run_setup, then
 * inspect. The last two tests need no App: they check how the data folder is chosen and how many
 * thumbnail workers are used.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_shell.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/undo/undo.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"

namespace vexlo::app {
namespace {

namespace fs = std::filesystem;
using testing::TestShell;

struct SetUpTest : ::testing::Test {
    fs::path root;
    TestShell shell;

    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/vexlo-setup-XXXXXX";
        root = ::mkdtemp(tmpl);
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        // The effort level is global to the process, and run_setup can change it from stored
        // settings. Setting it here keeps a level of 3 left by one test from reaching the next.
        core::effort::set_level(2);
    }
    void TearDown() override { fs::remove_all(root); }

    // Must match the folder run_setup derives from XDG_DATA_HOME; files planted anywhere else
    // would not be seen by the start.
    fs::path data() const { return root / "app.vexlo.desktop"; }
};

TEST_F(SetUpTest, MakesThePrivateDataFolderAndRegistersTheState) {
    App app(shell, testing::offline_options(), 1);
    ASSERT_TRUE(run_setup(app));
    for (const char* name : {"vexlo.db", "places.db", "inbox"}) EXPECT_TRUE(fs::exists(data() / name)) << name;
    struct stat st {};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    // The mask drops the file type bits that stat also puts in st_mode. What remains must be
    // exactly 0700: full access for the owner and none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto state = app.managed().get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->inbox_dir, data() / "inbox");
    EXPECT_EQ(state->thumbs_dir, data() / "thumbs");
    EXPECT_TRUE(app.managed().get<find::FindState>());
    EXPECT_TRUE(app.managed().get<find::FindJob>());
    EXPECT_TRUE(app.managed().get<AutoScan>());
    EXPECT_TRUE(state->analysis->state().enabled);
    EXPECT_TRUE(state->dupes->is_enabled());

    // Library changes are announced to every window as "undo-event".
    // The services announce their states on threads of their own meanwhile: only undo events are kept.
    std::mutex events_mu;
    std::vector<std::string> events;
    // The handler can run on service threads as well as on this one, hence the mutex around the
    // vector. Filtering by name first keeps the list to one predictable entry, however many state
    // announcements arrive meanwhile.
    app.events().subscribe([&](const std::string& name, const std::string& payload) {
        if (name != "undo-event") return;
        std::lock_guard lock(events_mu);
        events.push_back(name + " " + payload);
    });
    {
        // The test calls the installed listener itself, so no photo has to be hidden for real. The
        // listener is held under its own mutex during the call, and the handler then takes
        // events_mu inside it; the check below takes events_mu only after both are released.
        auto& shared = *state->db.undo_shared();
        std::lock_guard lock(shared.listener_mutex);
        ASSERT_TRUE(shared.listener);
        shared.listener(
            index::undo::UndoEvent{"done", "Hid 1 photo", false, {"photos"}, {"Hid 1 photo", std::nullopt}});
    }
    {
        std::lock_guard events_lock(events_mu);
        // There is no wait before this comparison, so the event must reach subscribers within the
        // listener call. An absent redo label has to appear as null in the payload, not be left
        // out.
        EXPECT_EQ(
            events,
            (std::vector<std::string>{
                R"(undo-event {"what":"done","label":"Hid 1 photo","note":false,"tables":["photos"],"state":{"undo":"Hid 1 photo","redo":null}})"}));
    }

    app.on_exit();
    EXPECT_TRUE(state->pipeline->stopped());
}

TEST_F(SetUpTest, StoredSettingsDecideEffortAndAnalysis) {
    fs::create_directories(data());
    {
        // The inner block closes this handle before run_setup opens the same file, so the start
        // reads settings that are already stored.
        auto db = index::Db::open(data() / "vexlo.db");
        ASSERT_TRUE(db);
        // The plus sign is deliberate: "+3" has to be read as level 3, which differs from the 2
        // set by the fixture and so proves the stored value was applied.
        ASSERT_TRUE(index::SettingStore(*db).set_setting("work.effort", "+3"));
        ASSERT_TRUE(index::SettingStore(*db).set_setting("analysis.tags", "0"));
    }
    App app(shell, testing::offline_options(), 1);
    ASSERT_TRUE(run_setup(app));
    EXPECT_EQ(core::effort::level(), 3);
    auto state = app.managed().get<AppState>();
    EXPECT_FALSE(state->analysis->state().enabled);
    // Analysis and people have separate switches: turning tags off must leave people on.
    EXPECT_TRUE(state->people->state().enabled);
}

TEST_F(SetUpTest, ScreenSaverRunStartsLess) {
    // The "/s" argument alone selects the reduced start. The state is still registered, but no
    // AutoScan is, and the three background services report themselves disabled.
    App app(shell, testing::offline_options({"vexlo", "/s"}), 1);
    ASSERT_TRUE(run_setup(app));
    auto state = app.managed().get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_FALSE(app.managed().get<AutoScan>());
    EXPECT_FALSE(state->analysis->state().enabled);
    EXPECT_FALSE(state->people->state().enabled);
    EXPECT_FALSE(state->dupes->is_enabled());
}

// Three starts fail at successively later points in the same data folder. Each case removes the
// previous obstacle before planting its own, so the order of the blocks matters.
TEST_F(SetUpTest, FailuresStopTheStartWithTheirText) {
    // A file where the data folder should be.
    { std::ofstream(data()) << "x"; }
    App app(shell, testing::offline_options(), 1);
    auto failed = run_setup(app);
    ASSERT_FALSE(failed);
    // A start that fails this early must not leave a registered state behind.
    EXPECT_FALSE(app.managed().get<AppState>());
    std::string text = setup_failure_text(failed.error());
    EXPECT_TRUE(text.starts_with("Failed to setup app: error encountered during setup hook: io: ")) << text;
    fs::remove(data());

    // A folder named like the inbox's file: the inbox cannot be made.
    fs::create_directories(data());
    { std::ofstream(data() / "inbox") << "x"; }
    App again(shell, testing::offline_options(), 1);
    failed = run_setup(again);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(setup_failure_text(failed.error())
                    .starts_with("Failed to setup app: error encountered during setup hook: "
                                 "The Inbox folder cannot be made: "))
        << failed.error().log_form();
    EXPECT_TRUE(fs::exists(data() / "vexlo.db"));  // made before the failure, kept

    // A place cache that cannot be opened at all.
    fs::remove(data() / "inbox");
    fs::remove(data() / "places.db");
    // A directory under the cache's name cannot be opened as a file. Unlike damaged contents,
    // which are moved aside, this ends the start.
    fs::create_directories(data() / "places.db");
    App third(shell, testing::offline_options(), 1);
    failed = run_setup(third);
    ASSERT_FALSE(failed);
    // log_form gives the bare error, beginning with "io: "; the "Failed to setup app" prefix seen
    // above comes from setup_failure_text.
    EXPECT_TRUE(failed.error().log_form().starts_with("io: ")) << failed.error().log_form();
    EXPECT_NE(failed.error().log_form().find("places.db"), std::string::npos);
}

TEST_F(SetUpTest, ADamagedPlaceCacheIsMovedAsideAndTheStartGoesOn) {
    fs::create_directories(data());
    { std::ofstream(data() / "places.db") << std::string(4096, 'x'); }
    App app(shell, testing::offline_options(), 1);
    auto started = run_setup(app);
    ASSERT_TRUE(started) << started.error().log_form();
    // The size of 4096 shows that the damaged file was kept whole under its new name, while a new
    // cache took the old one.
    EXPECT_EQ(fs::file_size(data() / "places.db.damaged"), 4096u);
    EXPECT_TRUE(fs::exists(data() / "places.db"));
}

TEST(SetUpRules, DataFolderFollowsXdgDataHome) {
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data/here", 1);
    EXPECT_EQ(*data_folder(), fs::path("/data/here/app.vexlo.desktop"));
    // An empty or relative XDG_DATA_HOME counts as unset, so the folder falls back to .local/share
    // under HOME.
    for (const char* unusable : {"", "relative/dir"}) {
        ::setenv("XDG_DATA_HOME", unusable, 1);
        EXPECT_EQ(*data_folder(), fs::path("/home/someone/.local/share/app.vexlo.desktop"));
    }
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // With neither variable set there is no value at all, so callers must check the result before
    // dereferencing it.
    EXPECT_FALSE(data_folder());
}

TEST(SetUpRules, ThumbnailWorkers) {
    // From 1 up, the results fit n - 1 held between 2 and 6: 3 gives 2, 7 gives 6, and 64 stays at
    // 6. Zero is a case of its own and gives 3, the same as 4.
    const std::pair<unsigned, std::size_t> workers[] = {{0, 3}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {7, 6}, {64, 6}};
    for (auto [n, want] : workers) EXPECT_EQ(thumb_worker_count(n), want) << n;
}

}  // namespace
}  // namespace vexlo::app
