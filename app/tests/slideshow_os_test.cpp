// The daily photo's rules with a fixed clock and seed, the screen-saver log,
// and the screen-saver copies of the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "test_shell.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/core/slideshows.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

constexpr std::int64_t T = 1'800'000'000;

// Both lambdas capture by value, so the clock stays valid after this function returns. A fixed
// seed makes each draw repeatable.
DailyClock clock_at(std::int64_t now, std::uint64_t seed = 42) {
    return {[now] { return now; }, [seed] { return seed; }};
}

// The members are initialized in the order written: db refers into state, and folder is made
// through db, so moving either above what it uses would break the setup.
struct Library {
    std::shared_ptr<AppState> state = test_state();
    const index::Db& db = state->db;
    fs::path data = fs::path(::testing::TempDir()) / "vexlo-daily-data";
    std::int64_t folder = index::FolderStore(db).add_folder("/photos").value();

    // Only the index entry is made, not a file. A missing width or height stands for a photo of
    // unknown size.
    std::int64_t photo(const std::string& name, std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
        core::PhotoMeta m;
        m.width = w;
        m.height = h;
        m.taken_at = T;
        return index::PhotoStore(db).upsert_photo(folder, "/photos/" + name, 1, 1, m).value();
    }
    core::Slideshow daily(const Ids& ids, bool desktop, bool lock) {
        core::Slideshow s = index::SlideshowStore(db).create_slideshow("Days", false, std::nullopt, ids).value();
        s.daily_desktop = desktop;
        s.daily_lock = lock;
        EXPECT_TRUE(index::SlideshowStore(db).save_slideshow(s));
        return s;
    }
    std::string last() { return index::SettingStore(db).get_setting("daily_photo_last").value().value_or(""); }
};

TEST(DailyPhotoRules, TheLastSettingReadsLeniently) {
    struct Case {
        const char* text;
        DailyLast want;
    };
    // The four fields are desktop time, lock screen time, desktop photo and lock screen photo.
    // Spaces and a plus sign are accepted, and a fifth field is ignored. A time that is not a
    // number, such as 2a, becomes 0; a photo of 0 or below becomes none. With fewer than four
    // fields the first is the time for both, so "x,17" gives times of 0 and desktop photo 17.
    const std::vector<Case> cases = {
        {"", {0, 0, std::nullopt, std::nullopt}},
        {"100,200,17,18", {100, 200, 17, 18}},
        {" 100 , +200 ,0,-4,9", {100, 200, std::nullopt, std::nullopt}},
        {"100,17,18", {100, 100, 17, 18}},  // the older layout: one time for both
        {"x,17", {0, 0, 17, std::nullopt}},
        {"100,2a,18,1", {100, 0, 18, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_daily_last(c.text), c.want) << c.text;
}

TEST(DailyPhotoRules, TheDrawNeverRepeatsTheLastPhotoWhenAnotherIsThere) {
    // With two photos the answer is forced whatever the seed; with three, either of the others may
    // come. Running many seeds keeps one lucky draw from hiding a repeat.
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        EXPECT_EQ(draw_photo({5, 6}, 5, seed), 6) << seed;
        const auto got = draw_photo({5, 6, 7}, 6, seed);
        EXPECT_TRUE(got == 5 || got == 7) << seed;
    }
    EXPECT_EQ(draw_photo({5}, 5, 1), 5);  // the only photo comes again
    // Nothing to draw from gives no photo rather than an error.
    EXPECT_EQ(draw_photo({}, std::nullopt, 1), std::nullopt);
    // The same seed draws the same photo.
    EXPECT_EQ(draw_photo({1, 2, 3, 4, 5}, std::nullopt, 99), draw_photo({1, 2, 3, 4, 5}, std::nullopt, 99));
}

TEST(DailyPhotoRules, PicturesAreDueAfterTwentyHours) {
    Library lib;
    const auto a = lib.photo("a.jpg", 2000, 1000), b = lib.photo("b.jpg", 2000, 1000);
    lib.daily({a, b}, true, true);
    ASSERT_TRUE(index::SettingStore(lib.db).set_setting("daily_photo_last", fmt::format("{},{},{},{}", T, T, a, b)));

    // Twenty hours are 72,000 seconds, so one second short of that nothing runs and the setting
    // stays as it was.
    EXPECT_EQ(run_daily(lib.db, lib.data, false, false, clock_at(T + 71'999)), std::vector<std::string>{});
    EXPECT_EQ(lib.last(), fmt::format("{},{},{},{}", T, T, a, b));

    // Both due: one draw for the one slideshow, never the desktop's last photo.
    const auto said = run_daily(lib.db, lib.data, false, false, clock_at(T + 72'000));
    ASSERT_EQ(said.size(), 2u);  // the photos' files are not there: the failure texts
    // The desktop's last photo was a, which leaves only b, and the lock screen shares that draw
    // although b was its own last photo. Both times move on even though the pictures could not be
    // made.
    EXPECT_EQ(lib.last(), fmt::format("{},{},{},{}", T + 72'000, T + 72'000, b, b));

    // Forced: the lock screen runs within the interval and chooses the other photo.
    run_daily(lib.db, lib.data, false, true, clock_at(T + 72'001));
    EXPECT_EQ(lib.last(), fmt::format("{},{},{},{}", T + 72'000, T + 72'001, b, a));
}

TEST(DailyPhotoRules, CandidatesPreferLargeLandscapePhotos) {
    Library lib;
    const auto small = lib.photo("s.jpg", 800, 600);
    const auto portrait = lib.photo("p.jpg", 1200, 2000);
    const auto unsized = lib.photo("u.jpg", std::nullopt, std::nullopt);
    const auto landscape = lib.photo("l.jpg", 2400, 1600);
    struct Case {
        Ids photos;
        Ids allowed;
    };
    // A large landscape photo wins over all others. Without one, the large portrait photo is
    // preferred to the small one. When none is known to be large, every photo may be drawn,
    // including the one of unknown size.
    const std::vector<Case> cases = {
        {{small, portrait, landscape}, {landscape}},
        {{small, portrait}, {portrait}},
        {{small, unsized}, {small, unsized}},
    };
    for (const auto& c : cases) {
        // The slideshows of earlier cases stay in the library, so their switches are cleared to
        // make sure that the new one alone supplies the desktop photo.
        ASSERT_TRUE(index::SlideshowStore(lib.db).clear_switches(true, true, true));
        lib.daily(c.photos, true, false);
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            // Resetting the record makes the run due again at the same T and keeps the previous
            // seed's photo from being excluded from this draw.
            ASSERT_TRUE(index::SettingStore(lib.db).set_setting("daily_photo_last", ""));
            run_daily(lib.db, lib.data, true, false, clock_at(T, seed));
            const auto chosen = parse_daily_last(lib.last()).desktop_photo;
            ASSERT_TRUE(chosen);
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), *chosen), c.allowed.end()) << *chosen;
        }
    }
}

TEST(DailyPhotoRules, AnEmptySlideshowSaysSoAndStillRecordsTheRun) {
    Library lib;
    lib.daily({}, true, false);
    EXPECT_EQ(run_daily(lib.db, lib.data, false, false, clock_at(T)),
              std::vector<std::string>{"\"Days\" has no photos, so the desktop picture is not changed."});
    // Only the desktop's time is recorded. The lock screen has no daily slideshow, so its time
    // stays 0, and the two photo fields are 0, which parse_daily_last reads as none.
    EXPECT_EQ(lib.last(), fmt::format("{},0,0,0", T));
}

// Points the data folder at a temporary home for the test's run.
class DataHome : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after setenv.
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
        fs::create_directories(home_);
    }
    void TearDown() override {
        // An optional keeps "was not set" apart from "was set to nothing", so the environment is
        // put back exactly as it was.
        if (old_)
            ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path log_file() { return home_ / "app.vexlo.desktop" / "slideshow" / "screen-saver.log"; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The process id keeps test programs that run at the same time out of each other's folder.
    fs::path home_ = fs::path(::testing::TempDir()) / ("vexlo-saver-" + std::to_string(::getpid()));
    std::optional<std::string> old_;
};

TEST_F(DataHome, TheScreenSaverLogStartsAnewPastItsLimit) {
    saver_log("start [\"vexlo\", \"/s\"]");
    const std::string first = read(log_file());
    // The expected text begins with a space, so whatever precedes it on the line is left open and
    // only the ending is compared.
    EXPECT_TRUE(first.ends_with(" start [\"vexlo\", \"/s\"]\n")) << first;

    // The size is checked before the new line is written: a log of exactly 20,000 bytes is still
    // appended to, and one byte more starts it anew.
    for (const std::size_t size : {std::size_t(20'000), std::size_t(20'001)}) {
        std::ofstream(log_file(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        saver_log("quit");
        const std::string now = read(log_file());
        if (size == 20'000)
            EXPECT_EQ(now.substr(0, 20'000), std::string(20'000, 'x')) << "kept and appended to";
        else
            EXPECT_EQ(now.find('x'), std::string::npos) << "deleted, then a new line";
        EXPECT_TRUE(now.ends_with(" quit\n"));
    }
}

TEST_F(DataHome, NoLogWithoutADataFolderAndNoLibraryFromTheDailyRun) {
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // HOME is copied before it is unset and put back right after the call, because the rest of the
    // program's tests need it. With both variables gone, there is no place to derive a data folder
    // from.
    const std::string saved = home ? home : "";
    ::unsetenv("HOME");
    saver_log("quit");
    if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    EXPECT_FALSE(fs::exists(home_ / "app.vexlo.desktop"));

    // Now the data folder is known but holds no library. The daily run must not create an empty
    // database there.
    run_daily_headless();
    EXPECT_FALSE(fs::exists(home_ / "app.vexlo.desktop" / "vexlo.db"));
}

TEST(ScreenSaverCopies, TheProgramAndItsLibrariesAreCopiedWhenStale) {
    Library lib;
    const fs::path root = fs::path(::testing::TempDir()) / ("vexlo-scr-" + std::to_string(::getpid()));
    fs::create_directories(root / "bin");
    const fs::path program = root / "bin" / "vexlo";
    std::ofstream(program, std::ios::binary) << "MZ not a Windows program at all";
    // The mixed case shows that the .dll ending is matched without regard to case; the text file
    // must be left behind.
    for (const char* name : {"a.DLL", "b.dll", "a.txt"}) std::ofstream(root / "bin" / name) << name;

    // The refusal comes at the end of the step, after the folder, the program and its libraries
    // have been copied, which the checks below rely on.
    EXPECT_EQ(saver_step(lib.db, root / "data", program), "Windows would not let Vexlo be the screen saver.");
    const fs::path saver = root / "data" / "slideshow" / "saver";
    EXPECT_TRUE(fs::exists(saver / "a.DLL") && fs::exists(saver / "b.dll"));
    EXPECT_FALSE(fs::exists(saver / "a.txt"));
    std::ifstream copy(saver / "Vexlo.scr", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "MZ not a Windows program at all");
    EXPECT_EQ(index::SettingStore(lib.db).get_setting("screen_saver_before").value(), "");

    EXPECT_FALSE(copy_is_stale(program, saver / "Vexlo.scr"));
    // The appended byte makes the program differ from its copy, so the copy counts as stale; a
    // copy that does not exist counts as stale too.
    std::ofstream(program, std::ios::binary | std::ios::app) << "!";
    EXPECT_TRUE(copy_is_stale(program, saver / "Vexlo.scr"));
    EXPECT_TRUE(copy_is_stale(program, saver / "none"));

    // A folder that cannot be made: its sentence, with the system's reason.
    std::ofstream(root / "file") << "";
    // A plain file stands where the data folder should be, so no folder can be made inside it.
    EXPECT_TRUE(
        saver_step(lib.db, root / "file", program).starts_with("Vexlo could not make the screen saver folder ("));
    // The program's path is passed as a result that may be an error; its own message then comes
    // back unchanged.
    EXPECT_EQ(saver_step(lib.db, root / "data", core::fail(core::VexloError::invalid("no program"))), "no program");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace vexlo::app::testing
