// Imports of zips: refused pipes, extraction, reading, keeping and discarding.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/image/thumbs.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// A named pipe given as a zip is refused at once, so nothing is left waiting
// for a writer and the host ends on SIGTERM (in the tear-down).
TEST_F(TestHost, ANamedPipeGivenAsAZipIsRefusedAtOnce) {
    // The name ends in .zip, so the refusal has to come from the kind of file and not from its
    // name.
    const fs::path pipe = home / "photos.zip";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, and none does here. Both
    // commands are given the path, so neither may wait on it.
    for (const char* command : {"import_zip_look", "import_zip_extract"}) {
        auto r = ipc(command, nlohmann::json{{"path", pipe.string()}}.dump());
        ASSERT_TRUE(r) << command;
        EXPECT_EQ(r->status, 400) << command;
        EXPECT_EQ(r->body, "\"That file cannot be opened (not a regular file).\"") << command;
    }
}

// Follows one zip through look, extract, scan, keep and discard, then opens an ordinary folder to
// show that discard is only for what lies in the Inbox. The steps build on each other: the source
// id from the extraction is used until the discard.
TEST_F(TestHost, AZipIsExtractedReadKeptAndDiscarded) {
    const fs::path data = home / "app.vexlo.desktop";
    std::vector<vexlo::testing::ZipItem> items;
    for (int i = 0; i < 3; ++i) {
        // The grey levels are 30, 100 and 170, so the three files differ in content and still fit
        // in a byte.
        vexlo::image::Picture pic{160, 120, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(160 * 120 * 3, std::uint8_t(30 + 70 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        // The capital .JPG must still count as a photo, and the "trip" folder must survive the
        // extraction.
        items.push_back({"trip/IMG_" + std::to_string(i) + ".JPG", std::string(jpeg->begin(), jpeg->end())});
    }
    // Counted under "other" by the look, and absent from the three extracted files.
    items.push_back({"readme.txt", "not a photo"});
    vexlo::testing::make_zip(home / "Holiday.zip", items);
    fs::create_directories(home / "Library");
    fs::create_directories(home / "Pictures");
    // Stands for a file of the user's that no import command may remove; it is checked again at
    // the end.
    std::ofstream(home / "Pictures" / "mine.jpg") << "the user's own";
    // Made before the first import command, so that the events of the background work can be found
    // in it.
    EventLog events(*this);
    std::size_t at = 0;

    auto look = ipc("import_zip_look", nlohmann::json{{"path", (home / "Holiday.zip").string()}}.dump());
    ASSERT_EQ(look->status, 200) << look->body;
    const auto looked = nlohmann::json::parse(look->body);
    EXPECT_EQ(looked.at("photos"), 3);
    EXPECT_EQ(looked.at("other"), 1);
    EXPECT_EQ(looked.at("fits"), true);

    // The reply carries only the id of the new source. Extraction and the scan after it report
    // through events, so the test waits for both before it looks at the disk.
    auto extract = ipc("import_zip_extract", nlohmann::json{{"path", (home / "Holiday.zip").string()}}.dump());
    ASSERT_EQ(extract->status, 200) << extract->body;
    const std::int64_t source = std::stoll(extract->body);
    auto extracted = events.wait("import-extract-done", at);
    ASSERT_TRUE(extracted) << events.text;
    EXPECT_EQ(extracted->at("source"), source);
    EXPECT_EQ(extracted->at("error"), nullptr);
    EXPECT_EQ(extracted->at("report").at("extracted"), 3);
    auto read = events.wait("import-scan-done", at);
    ASSERT_TRUE(read) << events.text;
    EXPECT_EQ(read->at("summary").at("new"), 3) << read->dump();
    // The folder takes the zip's name without its extension, behind a number, and keeps the
    // folders inside the zip.
    EXPECT_TRUE(fs::exists(data / "inbox" / "1-Holiday" / "trip" / "IMG_0.JPG"));
    auto listed = nlohmann::json::parse(ipc("import_sources", "{}")->body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("inbox"), true);
    EXPECT_EQ(ipc("count_photos", "{}")->body, "0");  // source items are not in the library

    // Another open while this one is open is refused.
    auto second = ipc("import_open", nlohmann::json{{"path", (home / "Pictures").string()}}.dump());
    // The extracted zip still counts as the open import, although its extraction and scan are
    // over.
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(second->body, "\"Another import is open. Keep or discard its photos first.\"");

    const std::string lib = ipc("add_folder", nlohmann::json{{"path", (home / "Library").string()}}.dump())->body;
    // The scan of the kept photos is asked for before "import-done" goes out, so
    // its "scan-done" may come first.
    std::size_t scanned_from = at;
    // "flat" drops the "trip" folder, so the photo is expected right under Library. The null reply
    // comes before the result, which "import-done" brings.
    auto keep =
        ipc("import_keep",
            nlohmann::json{{"source", source}, {"which", "new"}, {"dest", std::stoll(lib)}, {"layout", "flat"}}.dump());
    ASSERT_EQ(keep->status, 200) << keep->body;
    EXPECT_EQ(keep->body, "null");
    auto kept = events.wait("import-done", at);
    ASSERT_TRUE(kept) << events.text;
    EXPECT_EQ(kept->at("error"), nullptr) << kept->dump();
    EXPECT_EQ(kept->at("report").at("copied"), 3) << kept->dump();
    // Searches from the position saved before the keep, since `at` may already be past this event.
    ASSERT_TRUE(events.wait("scan-done", scanned_from)) << events.text;
    EXPECT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "3"; })) << ipc("count_photos", "{}")->body;
    EXPECT_TRUE(fs::exists(home / "Library" / "IMG_0.JPG"));
    EXPECT_FALSE(fs::exists(data / "inbox" / "1-Holiday" / "trip" / "IMG_0.JPG"));  // kept: it left the Inbox
    // All photos have been moved out, yet the source still exists and cannot merely be closed.
    EXPECT_EQ(ipc("import_close", nlohmann::json{{"id", source}}.dump())->body,
              "\"That is in the Inbox: use Discard to remove what is left of it.\"");
    EXPECT_EQ(ipc("import_discard", nlohmann::json{{"id", source}}.dump())->body, "null");
    EXPECT_FALSE(fs::exists(data / "inbox" / "1-Holiday"));
    // Neither keeping nor discarding touches the zip itself.
    EXPECT_TRUE(fs::exists(home / "Holiday.zip"));

    // A folder reached through the Inbox's parent is a user's folder: never deleted.
    const std::string around = (data / "inbox" / ".." / ".." / "Pictures").string();
    auto opened = ipc("import_open", nlohmann::json{{"path", around}}.dump());
    // This open succeeds because the discard ended the earlier import.
    ASSERT_EQ(opened->status, 200) << opened->body;
    ASSERT_TRUE(events.wait("import-scan-done", at)) << events.text;
    auto refused = ipc("import_discard", nlohmann::json{{"id", std::stoll(opened->body)}}.dump());
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"That is not in the Inbox, so Vexlo will not delete it.\"");
    EXPECT_TRUE(fs::exists(home / "Pictures" / "mine.jpg"));
    // The reverse of the Inbox case: this source is refused by discard and ended by close, with
    // its files left in place.
    EXPECT_EQ(ipc("import_close", nlohmann::json{{"id", std::stoll(opened->body)}}.dump())->body, "null");
    EXPECT_TRUE(fs::exists(home / "Pictures" / "mine.jpg"));
}

}  // namespace
