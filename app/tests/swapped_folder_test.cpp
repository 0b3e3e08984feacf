// A folder of the library swapped for a link to another folder after the
// scan: every command that reads, hands on or removes a library file answers
// its items as missing and never reaches what the link leads to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "library_fixture.hpp"
#include "vexlo/app/handoff/clipboard.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds a library folder "Pictures" with a subfolder "trip", and a folder "elsewhere" beside it
// with files of the same names. Tests work on the rows photo_ and video_ and call
// swap_the_folder() when the link should take the place of "trip".
class SwappedFolder : public LibraryCommandTest {
protected:
    void SetUp() override {
        LibraryCommandTest::SetUp();
        hold_analysis();
        lib_ = home_ / "Pictures";
        outside_ = home_ / "elsewhere";
        lib_id_ = *index::FolderStore(db()).add_folder(lib_.string());
        // The same names inside the library and outside it, other pictures in each.
        for (const auto& [folder, grey] : {std::pair{lib_ / "trip", 60}, std::pair{outside_, 200}}) {
            fs::create_directories(folder);
            // The buffer has to hold width x height x 3 bytes, one for each colour channel, all
            // set to the same grey.
            image::Picture pic{2400, 1600, image::PixelLayout::Rgb8,
                               std::vector<std::uint8_t>(2400 * 1600 * 3, std::uint8_t(grey))};
            auto bytes = image::jpeg::encode(pic, 80);
            std::ofstream(folder / "a.jpg", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            // Plain text is enough, as the row is given its kind by hand. The two clips differ in
            // length too: "a clip of 60" has 12 characters and "a clip of 200" has 13.
            std::ofstream(folder / "clip.mov") << "a clip of " << grey;
        }
        photo_ = item("a.jpg", core::MediaKind::Photo);
        video_ = item("clip.mov", core::MediaKind::Video);
    }
    // Adds the row for a file in "trip" with the size and time read from disk, the time in
    // milliseconds since the Unix epoch. It has to run before the swap, or it would record the
    // file behind the link.
    std::int64_t item(const std::string& name, core::MediaKind kind) {
        const fs::path file = lib_ / "trip" / name;
        core::PhotoMeta m;
        m.kind = kind;
        m.width = m.height = 2400;
        const auto st = fs::last_write_time(file);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::file_clock::to_sys(st).time_since_epoch())
                            .count();
        return *index::PhotoStore(db()).upsert_photo(lib_id_, file.string(), std::int64_t(fs::file_size(file)), ms, m);
    }
    // The real folder must go first, since a link cannot be created over an existing name. The
    // rows are not touched, so their stored paths now lead through the link to the files outside.
    void swap_the_folder() {
        fs::remove_all(lib_ / "trip");
        fs::create_directory_symlink(outside_, lib_ / "trip");
    }
    clipboard::MemoryPasteboard& board() {
        return static_cast<clipboard::MemoryPasteboard&>(*app_->managed().get<AppState>()->pasteboard);
    }
    RecordingOpener& drafts() { return static_cast<RecordingOpener&>(*app_->managed().get<AppState>()->opener); }
    RecordingSystemOpener& desktop() {
        return static_cast<RecordingSystemOpener&>(*app_->managed().get<AppState>()->system);
    }

    fs::path lib_, outside_;
    std::int64_t lib_id_ = 0, photo_ = 0, video_ = 0;
};

TEST_F(SwappedFolder, EveryHandOffAnswersTheItemsAsMissing) {
    const auto email = [&](const char* mode) {
        return call("email_photos", {{"ids", {photo_, video_}},
                                     {"lang", "en"},
                                     {"mode", mode},
                                     {"limitMb", 20},
                                     {"subject", nullptr},
                                     {"to", ""},
                                     {"body", ""}});
    };
    // A command that is run twice, once before the swap, when it must succeed, and once after,
    // when it must answer with the refused sentence.
    struct Case {
        const char* what;
        std::function<Answer()> run;
        std::string refused;  // the sentence once the folder is swapped
    };
    const std::string gone = "Those files are not there any more.";
    const std::string not_found = core::VexloError::not_found("").user_message();
    // The e-mail refusals name a.jpg, the first of the two ids, while the copy and share ones
    // speak of the files in general. Playing the video gives the general not-found sentence of the
    // core library.
    const Case cases[] = {
        {"copy the files",
         [&] {
             return call("copy_to_clipboard", {{"ids", {photo_, video_}}, {"form", "files"}});
         },
         gone},
        {"copy the picture",
         [&] {
             return call("copy_to_clipboard", {{"ids", {photo_}}, {"form", "image"}});
         },
         gone},
        {"copy the paths",
         [&] {
             return call("copy_to_clipboard", {{"ids", {photo_}}, {"form", "paths"}});
         },
         gone},
        {"share",
         [&] {
             return call("share_photos", {{"ids", {photo_, video_}}});
         },
         gone},
        {"e-mail as they are", [&] { return email("asis"); }, "a.jpg is not there any more."},
        {"e-mail smaller copies", [&] { return email("smaller"); }, "a.jpg is not there any more."},
        {"play the video",
         [&] {
             return call("open_in_default_player", {{"id", video_}});
         },
         not_found},
    };
    // Before the swap each one works, so the refusals below are the swap's.
    for (const auto& c : cases) EXPECT_TRUE(c.run().ok) << c.what;
    // Counted after the successful round, which has left drafts and calls of its own; the checks
    // at the end look for additions to these numbers.
    const std::size_t drafts_before = drafts().drafts().size(), opened_before = desktop().calls().size();

    swap_the_folder();
    // Clears what the successful copies left behind, so that the last check can show that no
    // refused copy wrote to the clipboard.
    ASSERT_TRUE(board().write({}));
    for (const auto& c : cases) {
        const Answer a = c.run();
        EXPECT_FALSE(a.ok) << c.what << " reached the other folder: " << a.text;
        EXPECT_EQ(a.value, c.refused) << c.what;
    }
    EXPECT_EQ(drafts().drafts().size(), drafts_before);
    EXPECT_EQ(desktop().calls().size(), opened_before);
    EXPECT_EQ(*board().last(), clipboard::Content{});
}

// Removing an extra copy never takes the file a swapped folder leads to.
TEST_F(SwappedFolder, DuplicateRemovalLeavesTheOtherFolderAlone) {
    swap_the_folder();
    // The row even matches the other file, as a path followed through the link would find it.
    const auto st = fs::last_write_time(outside_ / "a.jpg");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::file_clock::to_sys(st).time_since_epoch())
            .count();
    // With dup set and the size and time equal to those of the outside file, a comparison of the
    // row with what the path leads to finds no difference. Only noticing the link itself can stop
    // the removal.
    exec("UPDATE photos SET hash = 'h', dup = 1, size = " + std::to_string(fs::file_size(outside_ / "a.jpg")) +
         ", mtime = " + std::to_string(ms) + " WHERE id = " + std::to_string(photo_));
    // The command answers with an empty list, not an error, for an item it leaves alone.
    EXPECT_EQ(ok("remove_duplicates", {{"ids", {photo_}}}), json::array());
    EXPECT_TRUE(fs::exists(outside_ / "a.jpg"));
}

}  // namespace
}  // namespace vexlo::app::testing
