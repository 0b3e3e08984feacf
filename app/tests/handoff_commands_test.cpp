// The hand-offs to the desktop through the real dispatcher of a contained app:
// reveals, links and videos go to the recording system opener, shares to the
// recording draft opener, copies to the in-memory clipboard of a host without
// one. The real opener runs against a recording xdg-open on PATH.
#include <gtest/gtest.h>

#include "library_fixture.hpp"
#include "opener_on_path.hpp"
#include "vexlo/app/handoff/clipboard.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The tests call the app's commands by name through ok() and error(), then look at what reached
// the recording openers and the in-memory clipboard. The fixture makes a library folder under the
// test's home, and item() puts a file there together with its database row, so a command can look
// up the id and find a path. Several tests then delete or overwrite the file while the row stays,
// to see how a command treats a stale entry. Two tests bypass the commands and run XdgSystemOpener
// itself against the xdg-open that OpenerOnPath provides.
class Handoffs : public LibraryCommandTest {
protected:
    void SetUp() override {
        // The base has to be set up first, because home_ and db() are used right after it.
        LibraryCommandTest::SetUp();
        lib_ = home_ / "Pictures";
        fs::create_directories(lib_);
        lib_id_ = *index::FolderStore(db()).add_folder(lib_.string());
    }
    // Creates the file and its row and returns the row's id. The kind argument, not the extension,
    // decides whether the row is a video. The path may lie outside lib_, but the row is still
    // filed under lib_id_.
    std::int64_t item(const fs::path& p, core::MediaKind kind = core::MediaKind::Photo, bool jpeg = false) {
        fs::create_directories(p.parent_path());
        // Real JPEG bytes are needed only where a command decodes the picture. The 8 x 6 RGB image
        // takes 144 bytes; other items hold just the letter "x".
        if (jpeg) {
            image::Picture pic{8, 6, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(8 * 6 * 3, 50)};
            auto bytes = image::jpeg::encode(pic, 80);
            std::ofstream(p, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        } else {
            std::ofstream(p) << "x";
        }
        core::PhotoMeta m;
        m.kind = kind;
        return *index::PhotoStore(db()).upsert_photo(lib_id_, p.string(), 1, 1, m);
    }
    clipboard::MemoryPasteboard& board() {
        // The cast is unchecked, here and in the two accessors below, so it relies on the app
        // having been started with the recording versions.
        return static_cast<clipboard::MemoryPasteboard&>(*app_->managed().get<AppState>()->pasteboard);
    }
    RecordingOpener& drafts() { return static_cast<RecordingOpener&>(*app_->managed().get<AppState>()->opener); }
    RecordingSystemOpener& desktop() {
        return static_cast<RecordingSystemOpener&>(*app_->managed().get<AppState>()->system);
    }

    fs::path lib_;
    std::int64_t lib_id_ = 0;
};

TEST_F(Handoffs, ShowInFolderRevealsTheFileWhileItOrItsFolderIsThere) {
    OpenerOnPath opener(home_);  // nothing may reach a real opener
    EXPECT_EQ(error("show_in_folder", {{"id", 999}}), "not in the library");
    const auto here = item(lib_ / "a" / "here.jpg");
    const auto gone = item(lib_ / "a" / "gone.jpg");
    fs::remove(lib_ / "a" / "gone.jpg");
    const auto nowhere = item(lib_ / "b" / "x.jpg");
    fs::remove_all(lib_ / "b");
    ok("show_in_folder", {{"id", here}});
    // The file is gone but its folder is still there, so the reveal goes ahead with the old path.
    // For "b" the folder was removed as well, and that is refused.
    ok("show_in_folder", {{"id", gone}});
    EXPECT_EQ(error("show_in_folder", {{"id", nowhere}}), "its folder is not available");
    EXPECT_EQ(desktop().calls(), (std::vector<HandOff>{{"reveal", (lib_ / "a" / "here.jpg").string()},
                                                       {"reveal", (lib_ / "a" / "gone.jpg").string()}}));
    EXPECT_TRUE(opener.lines().empty());
}

TEST_F(Handoffs, OnlyHttpsLinksVideosAndTheLockScreenSettingsGoToTheOpener) {
    OpenerOnPath opener(home_);
    for (const char* refused : {"http://x", "HTTPS://x.org", "https:/", "", "-https://x"})
        EXPECT_EQ(error("open_web_link", {{"url", refused}}), "Only https links are opened.") << refused;
    // The prefix alone is enough, and what follows it is passed on unchanged, including the space
    // and the semicolon in the next link.
    ok("open_web_link", {{"url", "https://"}});
    ok("open_web_link", {{"url", "https://example.org/a b?c=1;d"}});
    const auto still = item(lib_ / "still.jpg");
    const auto clip = item(lib_ / "clip.mov", core::MediaKind::Video);
    EXPECT_EQ(error("open_in_default_player", {{"id", still}}), "not a video");
    // An unknown id gets the same answer as a still picture.
    EXPECT_EQ(error("open_in_default_player", {{"id", 999}}), "not a video");
    ok("open_in_default_player", {{"id", clip}});
    ok("open_lock_screen_settings");
    EXPECT_EQ(desktop().calls(), (std::vector<HandOff>{{"open", "https://"},
                                                       {"open", "https://example.org/a b?c=1;d"},
                                                       {"open", (lib_ / "clip.mov").string()},
                                                       {"open", "ms-settings:lockscreen"}}));
    EXPECT_TRUE(opener.lines().empty());
}

TEST_F(Handoffs, TheDesktopOpenerRunsXdgOpenAndRevealsThroughTheFolder) {
    OpenerOnPath opener(home_);
    const XdgSystemOpener desk;
    ASSERT_TRUE(desk.open("https://example.org/a b"));
    // A leading dash could be read by xdg-open as an option, so the target is refused. The two
    // calls expected below show that it was not run.
    EXPECT_FALSE(desk.open("-x"));
    // Without a file manager on the session bus the folder holding the file is opened.
    ASSERT_TRUE(desk.reveal((lib_ / "a" / "here.jpg").string()));
    EXPECT_EQ(opener.wait_for_calls(2), (std::vector<std::string>{"https://example.org/a b", (lib_ / "a").string()}));
}

TEST_F(Handoffs, AFailingOpenerIsReported) {
    // The second argument is the exit status the fake xdg-open ends with, and the error text has
    // to name it.
    OpenerOnPath opener(home_, 3);
    const auto failed = XdgSystemOpener().open("https://example.org");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("exit status 3"), std::string::npos) << failed.error().text();
}

TEST_F(Handoffs, PrintsTheCallingWindowAndReadsCloudStates) {
    ok("print_page");
    EXPECT_EQ(shell_.screens.log().back(), "print");
    // Null means there is no cloud state to show, both for an ordinary folder and for an id that
    // is not in the library.
    EXPECT_TRUE(ok("cloud_state", {{"id", item(lib_ / "plain.jpg")}}).is_null());
    EXPECT_TRUE(ok("cloud_state", {{"id", 999}}).is_null());
    // The path places this file in OneDrive, through a folder name that carries a suffix. Its
    // content is on disk, so it is not online-only.
    const auto drive = item(home_ / "OneDrive - Work" / "d.jpg");
    EXPECT_EQ(ok("cloud_state", {{"id", drive}}),
              (json{{"source", "onedrive"}, {"online_only", false}, {"problem", nullptr}}));
}

TEST_F(Handoffs, TheShareSheetTakesAHundredFilesAsADraft) {
    // No item exists yet, but the answer is about the limit and not about missing files, so the
    // ids are counted before they are looked up.
    EXPECT_EQ(error("share_photos", {{"ids", std::vector<std::int64_t>(101, 1)}}),
              "The share sheet takes up to 100 at a time. Pick fewer.");
    EXPECT_EQ(error("share_photos", {{"ids", {999}}}), "Those files are not there any more.");
    const auto a = item(lib_ / "a.jpg");
    // Exactly 100 ids pass the limit. The 99 unknown ones are dropped, and the command answers
    // with the number of files that went into the draft, here 1.
    std::vector<std::int64_t> hundred(99, 999);
    hundred.push_back(a);
    EXPECT_EQ(ok("share_photos", {{"ids", hundred}}), 1);
    ASSERT_EQ(drafts().drafts().size(), 1u);
    EXPECT_EQ(drafts().drafts()[0].files, (std::vector<std::string>{(lib_ / "a.jpg").string()}));
}

TEST_F(Handoffs, CopiesEachFormToTheClipboard) {
    const auto a = item(lib_ / "a.jpg", core::MediaKind::Photo, true);
    const auto b = item(lib_ / "b.jpg", core::MediaKind::Photo, true);
    const auto v = item(lib_ / "v.mov", core::MediaKind::Video);
    const std::string pa = (lib_ / "a.jpg").string(), pb = (lib_ / "b.jpg").string(), pv = (lib_ / "v.mov").string();
    // The form name is matched with its case, so "Photo" is unknown while "photo" works.
    EXPECT_EQ(error("copy_to_clipboard", {{"ids", {a}}, {"form", "Photo"}}), "That way of copying is not known.");
    EXPECT_EQ(error("copy_to_clipboard", {{"ids", {999}}, {"form", "photo"}}), "Those files are not there any more.");
    // Neither refusal above may touch the clipboard.
    EXPECT_FALSE(board().last());

    // A single photo is copied both as a file and as a PNG, which makes this form decode the
    // picture. With two photos, or a video, only the files are put there.
    ok("copy_to_clipboard", {{"ids", {a}}, {"form", "photo"}});
    auto last = *board().last();
    EXPECT_EQ(last.files, (std::vector<std::string>{pa}));
    ASSERT_TRUE(last.png);
    EXPECT_EQ(std::string(last.png->begin(), last.png->begin() + 4), "\x89PNG");

    ok("copy_to_clipboard", {{"ids", {a, b}}, {"form", "photo"}});
    EXPECT_EQ(*board().last(), (clipboard::Content{{pa, pb}, std::nullopt, std::nullopt}));
    ok("copy_to_clipboard", {{"ids", {v}}, {"form", "photo"}});
    EXPECT_EQ(*board().last(), (clipboard::Content{{pv}, std::nullopt, std::nullopt}));
    ok("copy_to_clipboard", {{"ids", {a, 999, b}}, {"form", "paths"}});
    // The paths keep the order of the ids, the unknown id is skipped, and there is no newline
    // after the last one.
    EXPECT_EQ(*board().last(), (clipboard::Content{{}, std::nullopt, pa + "\n" + pb}));
    ok("copy_to_clipboard", {{"ids", {b}}, {"form", "image"}});
    // The image form carries pixels alone, without the file that the photo form adds.
    EXPECT_TRUE(board().last()->files.empty());
    EXPECT_TRUE(board().last()->png);

    // This selection breaks two rules, a video and more than one item, and the message about the
    // video wins.
    EXPECT_EQ(error("copy_to_clipboard", {{"ids", {a, v}}, {"form", "image"}}),
              "A video cannot be copied as a picture. Copy puts the video file on the clipboard.");
    EXPECT_EQ(error("copy_to_clipboard", {{"ids", {a, b}}, {"form", "image"}}),
              "Only one picture can be copied as an image at a time.");
    // Opening the stream truncates the file while its row stays. The same id was copied without
    // trouble earlier, so the failure shows that the picture is read again at each copy.
    std::ofstream(lib_ / "a.jpg") << "broken";
    const std::string unreadable = error("copy_to_clipboard", {{"ids", {a}}, {"form", "image"}});
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // decoder's own wording open.
    EXPECT_EQ(unreadable.rfind("The picture could not be read: ", 0), 0u) << unreadable;
}

}  // namespace
}  // namespace vexlo::app::testing
