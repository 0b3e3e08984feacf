// Slideshow, filter-set, full-screen and system-picture commands through the
// real dispatcher, on a real library in a temporary data folder.
#include <sys/stat.h>

#include <fstream>

#include "library_fixture.hpp"
#include "vexlo/app/slideshows/slideshow_commands.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SlideshowCommandsTest : public LibraryCommandTest {
protected:
    fs::path data() { return home_ / "app.vexlo.desktop"; }
    fs::path pictures() { return data() / "slideshow"; }
    // With no event yet this is a null json, whose fields also read as null, so a comparison with
    // a label fails instead of crashing.
    json last_undo() {
        auto e = events("undo-event");
        return e.empty() ? json() : e.back().payload;
    }
    // Ids are sent as given, including duplicates and unknown ones, so that the command's own
    // filtering is what a test sees.
    json fixed(const std::string& name, const std::vector<std::int64_t>& ids) {
        return ok("create_slideshow", {{"name", name}, {"kind", "fixed"}, {"ids", ids}, {"setId", nullptr}});
    }
    // The whole slideshow object goes back, so tests edit the JSON that create_slideshow returned
    // and save it again.
    void save(json show) { ok("save_slideshow", {{"show", show}}); }
    // A real JPEG of that size in the library.
    std::int64_t real_photo(const std::string& name, std::uint32_t w, std::uint32_t h) {
        // Three bytes per pixel; the width is widened to size_t first, so the product is not
        // computed in 32 bits. A 4000 by 3000 picture takes 36,000,000 bytes.
        image::Picture pic{w, h, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(std::size_t(w) * h * 3, 90)};
        auto bytes = image::jpeg::encode(pic, 70);
        const fs::path file = home_ / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the photo is added to the index.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        // The indexed size must match the encoded picture, because the daily photo is chosen by
        // the stored width and height without opening the file.
        core::PhotoMeta m;
        m.width = w;
        m.height = h;
        m.taken_at = 1'700'000'000;
        return index::PhotoStore(db())
            .upsert_photo(*index::FolderStore(db()).add_folder(home_.string()), file.string(),
                          std::int64_t(bytes->size()), 1, m)
            .value();
    }
};

TEST_F(SlideshowCommandsTest, CreatingSlideshowsAndTheirRefusals) {
    // A name made only of spaces is refused like a missing one.
    EXPECT_EQ(
        error("create_slideshow", {{"name", "  "}, {"kind", "fixed"}, {"ids", json::array()}, {"setId", nullptr}}),
        "Type a name for the slideshow.");
    EXPECT_EQ(error("create_slideshow", {{"name", "Live"}, {"kind", "live"}, {"ids", {1}}, {"setId", nullptr}}),
              "Choose a filter set.");
    EXPECT_EQ(error("create_slideshow", {{"name", "Live"}, {"kind", "live"}, {"ids", json::array()}, {"setId", 77}}),
              "That filter set is gone.");
    // None of the three refusals above may leave anything to undo.
    EXPECT_TRUE(events("undo-event").empty());

    const auto video = photo("v.mp4", 1, core::MediaKind::Video);
    const auto p = photo("p.jpg", 2);
    // Of the four ids only one counts: the video, the repeated p and the unknown 999999 are
    // dropped. The name is trimmed as well.
    const json made = fixed(" Trip ", {video, p, p, 999999});
    EXPECT_EQ(made["name"], "Trip");
    EXPECT_EQ(made["count"], 1);
    EXPECT_EQ(made["kind"], "fixed");
    EXPECT_EQ(made["filter"], nullptr);
    EXPECT_EQ(last_undo()["label"], "Made the slideshow Trip");
    EXPECT_EQ(last_undo()["note"], true);

    // A fixed slideshow ignores a set id; a live one copies the set's filter with its current name.
    EXPECT_EQ(ok("create_slideshow", {{"name", "F"}, {"kind", "fixed"}, {"ids", json::array()}, {"setId", 5}})["kind"],
              "fixed");
    const json set = ok("save_filter_set", {{"name", "Recent"}, {"view", {{"recentDays", 30}}}});
    // The name stored inside the filter is spoiled on purpose, so "Recent" below can only come
    // from the set's own current name.
    exec("UPDATE filter_sets SET filter = json_set(filter, '$.set_name', 'stale')");
    const json live = ok("create_slideshow", {{"name", "Live"}, {"kind", "live"}, {"ids", {p}}, {"setId", set["id"]}});
    EXPECT_EQ(live["filter"]["set_name"], "Recent");
    EXPECT_EQ(live["filter"]["recent_days"], 30);
    // Trip, F and Live; the refused attempts at the top made nothing.
    EXPECT_EQ(ok("list_slideshows").size(), 3u);
}

TEST_F(SlideshowCommandsTest, UndoLabelsOfTheChanges) {
    const auto a = photo("a.jpg", 1), b = photo("b.jpg", 2), c = photo("c.jpg", 3);
    json show = fixed("Summer", {a});
    const json id = show["id"];
    struct Case {
        const char* command;
        json args;
        const char* label;
    };
    // The steps run in order on one slideshow, each on what the last one left. The label counts
    // the ids that were sent, not the photos really added: {c, c, 999} gives "Added 3 photos".
    const std::vector<Case> cases = {
        {"slideshow_add", {{"id", id}, {"ids", {b}}, {"at", nullptr}}, "Added 1 photo to Summer"},
        {"slideshow_add", {{"id", id}, {"ids", {c, c, 999}}, {"at", 0}}, "Added 3 photos to Summer"},
        {"slideshow_reorder", {{"id", id}, {"ids", {a}}}, "Rearranged Summer"},
        {"slideshow_replace", {{"id", id}, {"ids", {a, b}}}, "Replaced the photos of Summer"},
        {"slideshow_remove", {{"id", id}, {"ids", {b}}}, "Took 1 photo out of Summer"},
        {"duplicate_slideshow", {{"id", id}, {"name", "Copy"}}, "Copied the slideshow Summer"},
    };
    for (const auto& step : cases) {
        EXPECT_TRUE(call(step.command, step.args).ok) << step.command;
        EXPECT_EQ(last_undo()["label"], step.label) << step.command;
        EXPECT_EQ(last_undo()["note"], true) << step.command;
    }
    // The replace left a and b and the remove took b out, so only a remains. The duplicate is a
    // slideshow of its own and does not change this one.
    EXPECT_EQ(ok("slideshow_photos", {{"id", id}}).size(), 1u);

    // Nothing changes on an unknown slideshow, so nothing is kept to undo.
    const auto kept = events("undo-event").size();
    // An unknown id is not an error here: the command succeeds with null, and the event count
    // stays as it was.
    EXPECT_EQ(ok("slideshow_remove", {{"id", 4242}, {"ids", {a, b}}}), nullptr);
    EXPECT_EQ(events("undo-event").size(), kept);

    // This object dates from the creation, before the photos were changed; only its name and
    // seconds are edited. The saved name is trimmed, as the label shows.
    show["name"] = "  Winter ";
    show["seconds"] = 0;
    save(show);
    EXPECT_EQ(last_undo()["label"], "Changed the slideshow Winter");
    // The note flag sets this apart from the commands above, which all send true.
    EXPECT_EQ(last_undo()["note"], false);  // saved quietly
    EXPECT_EQ(ok("slideshow_photos", {{"id", 4242}}), json::array());

    ok("delete_slideshow", {{"id", id}});
    EXPECT_EQ(last_undo()["label"], "Deleted the slideshow Winter");
    ok("undo");
    // The undo brought the deleted slideshow back beside its copy; without it only the copy would
    // be listed.
    EXPECT_EQ(ok("list_slideshows").size(), 2u);
}

TEST_F(SlideshowCommandsTest, FilterSetsFromTheBrowseView) {
    // The view gives both a start time and a number of recent days. The days win: recent_days is
    // 30 and since is stored as null.
    const json beach = ok("save_filter_set", {{"name", "  Beach "}, {"view", {{"since", 1000}, {"recentDays", 30}}}});
    EXPECT_EQ(beach, json::parse(R"({"id":1,"name":"Beach","filter":{"folder_id":null,"kind":null,"bounds":null,
        "since":null,"until":null,"tag":null,"person":null,"camera":null,"utag":null,"label":null,"recent_days":30,
        "set_name":"Beach"}})"));
    EXPECT_EQ(last_undo()["label"], "Saved the filter set Beach");
    // Names are compared without regard to case, so BEACH clashes with Beach.
    EXPECT_EQ(error("save_filter_set", {{"name", "BEACH"}, {"view", nullptr}}),
              "A filter set with that name already exists.");

    const auto p = photo("p.jpg", 5);
    ok("pick_photo", {{"id", p}, {"picked", true}});
    // The user tag is not part of the view sent below. It is set by its own command, and saving a
    // filter set picks it up from there as utag.
    ok("set_user_tag_filter", {{"filter", "picked"}});
    const json picked =
        ok("save_filter_set",
           {{"name", "Picks"}, {"view", {{"since", 1000}, {"until", 2000}, {"label", " Picks , 2020 "}}}});
    EXPECT_EQ(picked["filter"]["utag"], "picked");
    EXPECT_EQ(picked["filter"]["since"], 1000);
    EXPECT_EQ(picked["filter"]["until"], 2000);
    // A label with text keeps its spaces and comma exactly, unlike names, which are trimmed; one
    // made only of spaces is stored as null, as the next check shows.
    EXPECT_EQ(picked["filter"]["label"], " Picks , 2020 ");
    EXPECT_EQ(ok("save_filter_set", {{"name", "Blank"}, {"view", {{"label", "   "}}}})["filter"]["label"], nullptr);
    // A view with a field of the wrong type fails the whole command instead of dropping that
    // field.
    EXPECT_FALSE(call("save_filter_set", {{"name", "Bad"}, {"view", {{"since", "soon"}}}}).ok);

    ok("rename_filter_set", {{"id", picked["id"]}, {"name", " Chosen "}});
    EXPECT_EQ(last_undo()["label"], "Renamed the filter set to Chosen");
    // The list is ordered by name, not by time of saving: this set was saved second but now comes
    // third.
    EXPECT_EQ(ok("list_filter_sets")[2]["name"], "Chosen");  // Beach, Blank, Chosen
    ok("delete_filter_set", {{"id", 999}});
    EXPECT_EQ(last_undo()["label"], "Renamed the filter set to Chosen");  // nothing deleted, nothing kept
    ok("delete_filter_set", {{"id", beach["id"]}});
    EXPECT_EQ(last_undo()["label"], "Deleted the filter set Beach");
}

TEST_F(SlideshowCommandsTest, FullScreenOnAChosenScreen) {
    auto& w = shell_.screens;
    // Screens are addressed by their place in this list: 0 is the primary one, where the window
    // stands, and 1 is the other.
    EXPECT_EQ(ok("list_screens"), json::parse(R"([{"width":1920,"height":1080,"primary":true,"current":true},
        {"width":1280,"height":1024,"primary":false,"current":false}])"));

    // Where the window stands: full screen only, nothing remembered.
    for (const json& screen : {json(nullptr), json(0), json(2)}) {
        // Three ways to stay put: no screen given, the current screen, and index 2, which is past
        // the end of the two screens. The last is not an error.
        ok("enter_full_screen", {{"screen", screen}});
        EXPECT_TRUE(w.state("main").full_screen);
        ok("leave_full_screen");
        EXPECT_EQ(w.state("main").position, (WindowPosition{100, 100}));
    }
    EXPECT_EQ(w.log().back(), "size 1200x800");  // one pixel taller and back

    // The window is maximized first, so the remembered frame has to hold that state as well as the
    // position.
    ASSERT_TRUE(w.maximize("main"));
    ok("enter_full_screen", {{"screen", 1}});
    EXPECT_EQ(w.state("main").position, (WindowPosition{-1200, 80}));
    // If this second call remembered a frame too, it would store (-1200, 80), and leaving would no
    // longer bring the window back to (100, 100).
    ok("enter_full_screen", {{"screen", 0}});  // the first frame stays remembered
    ok("leave_full_screen");
    const auto back = w.state("main");
    EXPECT_EQ(back.position, (WindowPosition{100, 100}));
    EXPECT_TRUE(back.maximized);
    EXPECT_FALSE(back.full_screen);

    // fail_next makes the named call fail, so the move to the other screen cannot succeed. The
    // command then reports that error and must not leave the window in full screen.
    w.fail_next("set_outer_position");
    EXPECT_EQ(error("enter_full_screen", {{"screen", 1}}), "set_outer_position failed");
    EXPECT_FALSE(w.state("main").full_screen);
    w.fail_next("monitors");
    EXPECT_EQ(error("list_screens"), "monitors failed");
}

// The player in another window: that window moves and comes back, the main one stays.
TEST_F(SlideshowCommandsTest, AnotherWindowGoesFullScreenOnAChosenScreenAndBack) {
    auto& w = shell_.screens;
    // A position different from the main window's (100, 100) shows which window's frame is
    // restored at the end.
    ASSERT_TRUE(w.set_outer_position("viewer", {300, 200}));
    // The last argument names the window the command comes from, and that is the window that must
    // move.
    EXPECT_TRUE(call_text("enter_full_screen", R"({"screen":1})", "viewer").ok);
    EXPECT_EQ(w.state("viewer").position, (WindowPosition{-1200, 80}));
    EXPECT_TRUE(w.state("viewer").full_screen);
    EXPECT_FALSE(w.state("main").full_screen);
    EXPECT_TRUE(call_text("leave_full_screen", "{}", "viewer").ok);
    EXPECT_EQ(w.state("viewer").position, (WindowPosition{300, 200}));
    EXPECT_FALSE(w.state("viewer").full_screen);
    EXPECT_EQ(w.state("main").position, (WindowPosition{100, 100}));
}

TEST_F(SlideshowCommandsTest, DesktopAndLockScreenPictures) {
    EXPECT_EQ(error("set_desktop_picture", {{"id", 999}}), "That photo is not in the library.");
    // The unknown id is refused before any picture file is written.
    EXPECT_FALSE(fs::exists(pictures() / "desktop.jpg"));

    const auto big = real_photo("big.jpg", 4000, 3000);
    // On this system the last step is refused, but the picture is made before that, so the file
    // can be checked all the same.
    EXPECT_EQ(error("set_desktop_picture", {{"id", big}}), "This is only available on Windows so far.");
    auto made = image::decode::decode_oriented((pictures() / "desktop.jpg").string());
    ASSERT_TRUE(made) << made.error().log_form();
    // The width is brought down to 3840 and the height follows in proportion: 3000 * 3840 / 4000 =
    // 2880.
    EXPECT_EQ(made->width, 3840u);
    EXPECT_EQ(made->height, 2880u);
    // The setting is written although the command ended in an error, so it is stored before the
    // system call is tried.
    EXPECT_EQ(index::SettingStore(db()).get_setting("desktop_before").value(), "\n10\n0");

    const auto small = real_photo("small.jpg", 1024, 768);
    EXPECT_EQ(error("set_lock_screen_picture", {{"id", small}}), "This is only available on Windows so far.");
    auto lock = image::decode::decode_oriented((pictures() / "lockscreen.jpg").string());
    ASSERT_TRUE(lock);
    // A photo narrower than the limit keeps its size and is not enlarged.
    EXPECT_EQ(lock->width, 1024u);

    // Both attempts above failed, so neither picture is reported as ours, even though the files
    // exist.
    EXPECT_EQ(ok("os_status"), json::parse(R"({"desktop":{"ours":false,"original":null},
        "lock":{"ours":false,"original":null},"saver":{"ours":false,"original":null},
        "scheduled":false,"supported":false})"));
}

TEST_F(SlideshowCommandsTest, RevertsTurnTheSwitchesOff) {
    json show = fixed("All", {});
    // All three switches are turned on at once, so each revert below shows which of them it
    // clears.
    show["screen_saver"] = show["daily_desktop"] = show["daily_lock"] = true;
    save(show);
    ASSERT_TRUE(index::SettingStore(db()).set_setting("desktop_before", "a.jpg\n10\n0"));
    EXPECT_EQ(ok("os_revert", {{"what", "daily"}}),
              json({"The daily photo is stopped. The pictures now on your desktop and lock screen stay."}));
    // The screen saver counts ten and the daily switches one each, so 10 means that the screen
    // saver is still on and both daily switches are off.
    EXPECT_EQ(scalar("SELECT screen_saver * 10 + daily_desktop + daily_lock FROM slideshows"), 10);
    EXPECT_EQ(ok("os_revert", {{"what", "desktop"}}), json({"Your desktop picture is already your own."}));
    // The remembered picture is cleared even though there was nothing of ours to take back.
    EXPECT_EQ(index::SettingStore(db()).get_setting("desktop_before").value(), "");
    // "Desktop" with a capital is not the "desktop" used above: like "?", it is treated as "all".
    // The save turns the switches on again for each round, since the round before cleared them.
    for (const char* what : {"all", "Desktop", "?"}) {
        save(show);
        EXPECT_EQ(ok("os_revert", {{"what", what}}),
                  json({"Your desktop picture is already your own.", "Your lock screen picture is already your own.",
                        "Vexlo is not your screen saver.",
                        "The daily photo is stopped. The pictures now on your desktop and lock screen stay."}))
            << what;
        EXPECT_EQ(scalar("SELECT screen_saver + daily_desktop + daily_lock FROM slideshows"), 0) << what;
    }
}

TEST_F(SlideshowCommandsTest, DailyPhotoAndApplyingTheSwitches) {
    // With no slideshow set for daily pictures, the run has nothing to do and says nothing.
    EXPECT_EQ(ok("slideshow_daily_now"), json::array());
    // Leftovers of an earlier run: applying with all switches off must reset both settings without
    // a message.
    ASSERT_TRUE(index::SettingStore(db()).set_setting("desktop_before", "old.jpg"));
    ASSERT_TRUE(index::SettingStore(db()).set_setting("lock_applied_slideshow", "7"));
    EXPECT_EQ(ok("slideshow_apply"), json::array());
    EXPECT_EQ(index::SettingStore(db()).get_setting("desktop_before").value(), "");
    EXPECT_EQ(index::SettingStore(db()).get_setting("lock_applied_slideshow").value(), "");

    const auto wide = real_photo("wide.jpg", 2400, 1600);
    json empty = fixed("Empty", {});
    empty["daily_lock"] = true;
    save(empty);
    json show = fixed("Days", {wide});
    show["daily_desktop"] = true;
    save(show);
    // The sentences come in a fixed order: scheduling, then the desktop, then the lock screen. A
    // failure in one does not stop the next.
    EXPECT_EQ(ok("slideshow_apply"),
              json({"Windows would not schedule the daily photo, so it only changes while Vexlo is open.",
                    "This is only available on Windows so far.",
                    "\"Empty\" has no photos, so the lock screen picture is not changed."}));
    EXPECT_EQ(index::SettingStore(db()).get_setting("desktop_before").value(), "\n10\n0");
    EXPECT_TRUE(fs::exists(pictures() / "desktop.jpg"));
    const std::string last = index::SettingStore(db()).get_setting("daily_photo_last").value().value();
    // The last two fields are the desktop and lock screen photos. Empty had no photo to offer, so
    // its field is 0.
    EXPECT_TRUE(last.ends_with("," + std::to_string(wide) + ",0")) << last;

    // The same slideshow for both pictures: one photo for both.
    show["daily_lock"] = true;
    save(show);
    // The sentence about "Empty" is gone, so the lock screen picture now comes from Days.
    EXPECT_EQ(ok("slideshow_daily_now"),
              json({"This is only available on Windows so far.", "This is only available on Windows so far."}));
    // The daily lock screen picture has the photo's id in its file name, unlike the lockscreen.jpg
    // that set_lock_screen_picture makes.
    EXPECT_TRUE(fs::exists(pictures() / ("lockscreen-" + std::to_string(wide) + ".jpg")));

    // A screen-saver slideshow: the program is copied beside the pictures once.
    show["screen_saver"] = true;
    save(show);
    const json applied = ok("slideshow_apply");
    EXPECT_NE(std::find(applied.begin(), applied.end(), "Windows would not let Vexlo be the screen saver."),
              applied.end());
    // The copy is made before the system is asked, so it exists although the request was refused.
    EXPECT_TRUE(fs::exists(pictures() / "saver" / "Vexlo.scr"));
}

TEST_F(SlideshowCommandsTest, ScreenSaverSlideshow) {
    // Null means that no slideshow has the screen-saver switch on, which differs from one that has
    // the switch but no photos, as at the end.
    EXPECT_EQ(ok("saver_slideshow"), nullptr);
    EXPECT_EQ(ok("is_saver_mode"), false);
    const auto a = photo("a.jpg", 1);
    json show = fixed("Saver", {a});
    show["screen_saver"] = true;
    save(show);
    json got = ok("saver_slideshow");
    EXPECT_EQ(got["show"]["name"], "Saver");
    EXPECT_EQ(ids_of(got["photos"]), std::vector<std::int64_t>{a});
    // With its only photo marked missing, the slideshow is still returned, with a count of 0 and
    // an empty list.
    exec("UPDATE photos SET missing = 1");
    got = ok("saver_slideshow");
    EXPECT_EQ(got["show"]["count"], 0);
    EXPECT_EQ(got["photos"], json::array());
}

}  // namespace
}  // namespace vexlo::app::testing
