// The shared road of created pictures: name cleaning, free names, the
// holding library folder and the steps after the write.
#include <unistd.h>

#include <fstream>

#include "library_fixture.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

void put(const std::filesystem::path& path, std::vector<std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(SavedNames, CleaningTrimsAndRemoves) {
    struct Case {
        std::string in, out;
    };
    // Forbidden signs and control characters are dropped, not replaced, so "a/b:c?d" closes up to
    // "abcd". Dots, spaces and the no-break space go from both ends, while the dot inside
    // "my.collage" stays.
    for (const auto& c : {Case{" . . ", ""}, Case{" my.collage. ", "my.collage"}, Case{"a/b:c?d", "abcd"},
                          Case{"\xc2\xa0x\x01y\t", "xy"}, Case{"<>|*\"\\", ""}, Case{"..a b..", "a b"},
                          Case{std::string(200, 'n'), std::string(120, 'n')}})
        EXPECT_EQ(saved::clean_name(c.in), c.out) << c.in;
    // The cut is made last: the kept text may end in a space.
    EXPECT_EQ(saved::clean_name(std::string(119, 'n') + " z"), std::string(119, 'n') + " ");
    // 120 scalar values, not bytes.
    std::string accents;
    // Each letter takes two bytes in UTF-8, so the 120 that are kept out of 130 make 240 bytes. A
    // cut by bytes could split a letter.
    for (int i = 0; i < 130; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(saved::clean_name(accents).size(), 240u);
}

TEST(SavedNames, HoldingFolderIsTheLongestMatch) {
    const std::vector<core::Folder> folders{{1, "/Photos"}, {2, "/photos/Trips"}, {3, "/photosets"}};
    // Case, backslashes and the closing separator are evened out first, so this is folder 2
    // itself, and a folder holds its own path. Folder 1 holds it too but is the shorter match.
    EXPECT_EQ(saved::folder_holding(folders, "\\PHOTOS\\trips\\"), 2);
    EXPECT_EQ(saved::folder_holding(folders, "/photos/other"), 1);
    EXPECT_EQ(saved::folder_holding(folders, "/photo"), std::nullopt);
    EXPECT_EQ(saved::folder_holding({{4, "/a"}, {5, "/A"}}, "/a/x"), 5);  // equal lengths: the last wins
    // The match must end at a separator: "/photosets/x" begins with the same letters as "/photos"
    // but does not lie inside it.
    EXPECT_EQ(saved::folder_holding({{6, "/photos"}}, "/photosets/x"), std::nullopt);
    // The long-path prefix goes as well, along with the closing slash and the capitals.
    EXPECT_EQ(saved::normal("//?/C:\\Pics\\"), "c:/pics");
}

class SavedTest : public LibraryCommandTest {
protected:
    SaveChoice choice(std::string dir, std::string name = "Collage", std::string format = "png") {
        SaveChoice c;
        // An empty argument leaves the folder unset, while blanks are passed on as text, so the
        // tests can send both forms.
        if (!dir.empty()) c.dir = std::move(dir);
        c.name = std::move(name);
        c.format = std::move(format);
        return c;
    }
    AppState& state() { return *app_->managed().get<AppState>(); }
    AutoScan& autoscan() { return *app_->managed().get<AutoScan>(); }

    std::string plan_error(const SaveChoice& c, std::optional<std::string> original = std::nullopt) {
        auto p = saved::plan(db(), c, original);
        EXPECT_FALSE(p);
        // When the plan succeeds against expectation, an empty text is returned, so the caller's
        // comparison fails too and no missing error is read.
        return p ? "" : p.error().text();
    }
};

TEST(SavedPlaces, PicturesAndDocumentsFoldersAreTheUserFoldersWhenTheyExist) {
    // The process id keeps test runs at the same time apart, and the removal below clears what an
    // earlier process with that id may have left.
    const auto home = std::filesystem::temp_directory_path() / ("vexlo-pictures-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "cfg");
    // The lookups get their environment from here, so the result does not depend on the account
    // that runs the test. Names other than these two count as unset.
    const auto env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return home.string();
        if (std::string_view(name) == "XDG_CONFIG_HOME") return (home / "cfg").string();
        return std::nullopt;
    };
    EXPECT_EQ(saved::pictures_folder(env), std::nullopt);  // ~/Pictures is not there
    std::filesystem::create_directories(home / "Pictures");
    EXPECT_EQ(saved::pictures_folder(env), (home / "Pictures").string());
    std::ofstream(home / "cfg" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    // The folder named in user-dirs.dirs wins even though it does not exist yet. There is no step
    // back to ~/Pictures, which is there at this point.
    EXPECT_EQ(saved::pictures_folder(env), std::nullopt);
    std::filesystem::create_directories(home / "Bilder");
    EXPECT_EQ(saved::pictures_folder(env), (home / "Bilder").string());
    // The file has no line for documents, so the usual ~/Documents is tried, and it too must exist
    // to be answered.
    EXPECT_EQ(saved::user_folder("documents_folder", env), std::nullopt);  // ~/Documents is not there
    std::filesystem::create_directories(home / "Documents");
    EXPECT_EQ(saved::user_folder("documents_folder", env), (home / "Documents").string());
    EXPECT_EQ(saved::user_folder("pictures_folder", env), (home / "Bilder").string());
    EXPECT_EQ(saved::user_folder("home", env), std::nullopt);
    std::filesystem::remove_all(home);
}

TEST_F(SavedTest, PlanRefusesInOrderAndTakesAFreeName) {
    const auto dir = home_ / "out";
    std::filesystem::create_directories(dir);
    // The name is judged after cleaning: dots and spaces alone leave nothing.
    EXPECT_EQ(plan_error(choice(dir.string(), " .. ")), "Type a name for the picture.");
    EXPECT_EQ(plan_error(choice(dir.string(), "x", "tiff")), "Choose a format for the picture.");
    EXPECT_EQ(plan_error(choice("   ")), "Choose a folder to save in.");
    // "photo.jpg" has no folder part, so there is no place beside it to save in.
    EXPECT_EQ(plan_error(choice(""), "photo.jpg"), "The original's folder is not known.");
    EXPECT_EQ(plan_error(choice((dir / "gone").string())), "The folder " + (dir / "gone").string() + " is not there.");

    // Only the names matter, not the bytes. With "Collage" and "Collage 2" taken, the next free
    // number is 3.
    put(dir / "Collage.png", {1});
    put(dir / "Collage 2.png", {2});
    auto p = saved::plan(db(), choice(dir.string()), std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->target, (dir / "Collage 3.png").string());
    EXPECT_EQ(p->folder_id, std::nullopt);

    // Beside the original when the folder is blank; JPEG in capitals ends in jpg.
    auto beside = saved::plan(db(), choice("  ", "Copy", "JPEG"), (dir / "a.heic").string());
    ASSERT_TRUE(beside);
    // The original "a.heic" was never created: only its folder is used, not the file.
    EXPECT_EQ(beside->target, (dir / "Copy.jpg").string());
}

TEST_F(SavedTest, SaveFolderKnownAnswersForSubfoldersThatDoNotExistYet) {
    ASSERT_TRUE(index::FolderStore(db()).add_folder((home_ / "lib").string()));
    EXPECT_EQ(ok("save_folder_known", {{"dir", (home_ / "lib" / "new" / "deeper").string()}}), true);
    // "library" starts with the same letters as the known "lib" but is a different folder.
    EXPECT_EQ(ok("save_folder_known", {{"dir", (home_ / "library").string()}}), false);
}

TEST_F(SavedTest, RunAddsTagsAndAnnouncesInOrder) {
    const auto dir = home_ / "lib";
    std::filesystem::create_directories(dir);
    const auto folder = index::FolderStore(db()).add_folder(dir.string());
    ASSERT_TRUE(folder);
    auto c = choice(dir.string(), "Made");
    // The blanks and the capital are there on purpose: the tag is found below as "collages".
    c.tag = "  Collages ";
    c.library = true;
    c.show = true;
    c.quality = 0;
    auto p = saved::plan(db(), c, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->folder_id, *folder);
    std::uint8_t seen_quality = 0;
    // The writer gets the free path and the quality, and the path it returns is the one that run
    // reports. The quality of 0 chosen above reaches it as 1.
    auto written = saved::run(*app_, state(), autoscan(), *p, [&](const std::string& target, std::uint8_t q) {
        seen_quality = q;
        image::Picture pic{8, 8, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(8 * 8 * 3, 200)};
        auto bytes = image::jpeg::encode(pic, 80);
        return image::files::write_new(target, *bytes);
    });
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(seen_quality, 1);
    EXPECT_EQ(*written, (dir / "Made.png").string());
    // The row exists as soon as run returns, with no scan to wait for.
    const auto id = scalar("SELECT id FROM photos WHERE path = '" + *written + "'");
    EXPECT_GT(id, 0);
    EXPECT_EQ(ok("list_tagged_ids", {{"tag", "collages"}}), json({id}));
    std::vector<std::string> order;
    {
        // Read directly and under the lock, since other threads may add events. The events helper
        // picks out one name at a time and could not show the order between two names.
        std::lock_guard lock(events_mu_);
        for (const auto& e : events_)
            if (e.name == "frame-saved" || e.name == "show-frame") order.push_back(e.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"frame-saved", "show-frame"}));
    EXPECT_EQ(events("show-frame").back().payload, json({{"id", id}}));

    // Outside the library: written, no announcement, the tag waits for the path.
    const auto outside = home_ / "elsewhere";
    std::filesystem::create_directories(outside);
    auto p2 = saved::plan(
        db(),
        [&] {
            auto o = choice(outside.string(), "Other");
            // The library is asked for, yet no library folder holds this path, so the wish has no
            // effect.
            o.library = true;
            o.tag = "Later";
            return o;
        }(),
        std::nullopt);
    ASSERT_TRUE(p2);
    auto w2 = saved::run(*app_, state(), autoscan(), *p2, [](const std::string& target, std::uint8_t) {
        // Three bytes that are no picture are enough here, because the file is not added to the
        // library.
        return image::files::write_new(target, std::vector<std::uint8_t>{1, 2, 3});
    });
    ASSERT_TRUE(w2);
    EXPECT_EQ(events("frame-saved").size(), 1u);
    // Only "Later" waits. The first tag was put on its photo at once and left nothing pending.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM pending_tags"), 1);

    // A writer's Io error reads as its user message; nothing further happens.
    auto failed = saved::run(*app_, state(), autoscan(), *p, [](const std::string&, std::uint8_t) {
        return core::Result<std::string>(core::fail(core::VexloError::io("disk full")));
    });
    ASSERT_FALSE(failed);
    // The message for "disk full" equals the one for "x", so the detail does not reach the user.
    EXPECT_EQ(failed.error().text(), core::VexloError::io("x").user_message());
}

}  // namespace
}  // namespace vexlo::app::testing
