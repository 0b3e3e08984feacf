// Commands whose change a full library disk refuses answer the sentence of
// the full disk, never the generic one of a library fault; the library is
// still read. The disk is the SQLite layer of the tests that answers as a
// full one.
#include <filesystem>

#include "full_disk_vfs.hpp"
#include "library_fixture.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FullDiskCommands : public LibraryCommandTest {
protected:
    // Installed before the fixture opens the library.
    vexlo::testing::FullDiskVfs disk_;
};

TEST_F(FullDiskCommands, AChangeThatFindsTheDiskFullAnswersItsSentenceAndReadsGoOn) {
    const fs::path pics = home_ / "pics";
    fs::create_directories(pics);
    hold_analysis();
    const std::int64_t photo =
        *index::PhotoStore(db()).upsert_photo(folder_, "/photos/a.jpg", 10, 1000, core::PhotoMeta{});
    vexlo::testing::FullDiskVfs::full() = true;
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"add_folder", {{"path", pics.string()}}},
        {"hide_photos", {{"ids", {photo}}}},
        {"pick_many", {{"ids", {photo}}}},
    };
    for (const auto& c : cases) {
        const std::string text = error(c.command, c.args);
        EXPECT_TRUE(text.starts_with("The disk that holds your Vexlo library is full. Make at least "))
            << c.command << ": " << text;
    }
    EXPECT_TRUE(db().disk_full());
    EXPECT_EQ(ok("count_photos"), 1);
    vexlo::testing::FullDiskVfs::full() = false;
    ASSERT_TRUE(db().resume_writes());
    EXPECT_TRUE(call("add_folder", {{"path", pics.string()}}).ok);
}

}  // namespace
}  // namespace vexlo::app::testing
