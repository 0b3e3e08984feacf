// Commands that work in the home folder: duplicates and its Trash, the sync
// folder and folder suggestions.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// The Trash the desktop uses is the one of the home folder's file system:
// home and data folder are both the test's own folder here.
struct DuplicatesHost : TestHost {
    // Replaces the base set-up rather than adding to it, since the host needs HOME in its
    // environment when it starts. A port of 0 or less means it never came up, and the fatal assert
    // then keeps the test body from running.
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"}, {"HOME=" + home.string()});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
};

// Takes one pair of equal files through the whole life of a duplicate: found, keeper swapped, swap
// undone, copy removed. The order matters, as each step checks against the keeper the step before
// left.
TEST_F(DuplicatesHost, TwoCopiesAreFoundOneIsKeptAndTheOtherGoesToTheTrash) {
    const fs::path lib = home / "L";
    fs::create_directories(lib / "sub");
    std::string bytes(200000, '\0');
    // 251 is prime, so the bytes run through all values from 0 to 250 before repeating: byte 0 is
    // 0, byte 1 is 7919 % 251 = 138.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) % 251);
    for (const auto& p : {lib / "a.mov", lib / "sub" / "a.mov"}) std::ofstream(p, std::ios::binary) << bytes;
    // With the time copied over, the two files agree in content, size and modification time and
    // differ only in their path.
    const auto when = fs::last_write_time(lib / "a.mov");
    fs::last_write_time(lib / "sub" / "a.mov", when);
    EventLog events(*this);
    // Where the next wait starts looking in the event text. Each wait moves it past the event it
    // found, so an earlier event of the same name is not taken for a new one.
    std::size_t at = 0;

    ASSERT_EQ(ipc("scan_folders", nlohmann::json{{"paths", {lib.string()}}}.dump())->status, 200);
    ASSERT_TRUE(events.wait("scan-done", at)) << events.text;
    // Two files of 200000 bytes form one group: one is kept, so one is extra, its 200000 bytes are
    // the extra bytes, and one photo is hidden.
    const std::string want =
        R"({"done":2,"total":2,"groups":1,"extra_files":1,"extra_bytes":200000,"hidden":1,"paused":false,"held":false})";
    std::string status;
    // The last answer is kept in status, so that the assert below prints what the host really said
    // if the time runs out.
    eventually([&] { return (status = ipc("duplicate_status", "{}")->body) == want; });
    ASSERT_EQ(status, want);
    // The event may still be on its way when the command already answers.
    EXPECT_TRUE(eventually([&] { return events.has("event: duplicate-status\ndata: " + want); }))
        << "the finder says so too";

    auto groups = nlohmann::json::parse(ipc("duplicate_groups", R"({"withSynced":true})")->body);
    ASSERT_EQ(groups.size(), 1u);
    std::int64_t kept = 0, copy = 0;
    // The path decides which of the two variables takes the id. An id still 0 afterwards means
    // that file was not in the group.
    for (const auto& p : groups[0].at("photos")) {
        (p.at("path") == (lib / "a.mov").string() ? kept : copy) = p.at("id").get<std::int64_t>();
    }
    ASSERT_NE(copy, 0);
    EXPECT_EQ(groups[0].at("keeper"), kept);
    EXPECT_EQ(groups[0].at("synced"), nlohmann::json::array());

    EXPECT_EQ(ipc("set_duplicate_keeper", nlohmann::json{{"id", copy}}.dump())->body, "null");
    auto chose = events.wait("undo-event", at);
    ASSERT_TRUE(chose) << events.text;
    EXPECT_EQ(chose->at("label"), "Chose the copy to keep");
    EXPECT_EQ(chose->at("note"), true);
    EXPECT_EQ(nlohmann::json::parse(ipc("duplicate_groups", "{}")->body)[0].at("keeper"), copy);
    // Still one photo: the new keeper is shown and the former one hidden in its place.
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1");
    EXPECT_EQ(ipc("undo", "{}")->body, "null");
    EXPECT_EQ(nlohmann::json::parse(ipc("duplicate_groups", "{}")->body)[0].at("keeper"), kept);
    auto shown = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].at("id"), kept) << "the flags came back with the keeper";

    // Naming every photo of a group removes none of them, so the last copy cannot go this way. The
    // answer lists the ids really removed, here none.
    EXPECT_EQ(ipc("remove_duplicates", nlohmann::json{{"ids", {kept, copy}}}.dump())->body, "[]");
    EXPECT_TRUE(fs::exists(lib / "a.mov"));
    EXPECT_TRUE(fs::exists(lib / "sub" / "a.mov"));
    EXPECT_EQ(ipc("remove_duplicates", nlohmann::json{{"ids", {copy}}}.dump())->body, "[" + std::to_string(copy) + "]");
    EXPECT_FALSE(fs::exists(lib / "sub" / "a.mov"));
    EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "a.mov"));
    EXPECT_TRUE(fs::exists(lib / "a.mov"));
    EXPECT_EQ(ipc("duplicate_groups", "{}")->body, "[]");
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1");
    // The removed copy has left the totals as well: one file is looked at, and nothing is extra or
    // hidden.
    EXPECT_EQ(
        ipc("duplicate_status", "{}")->body,
        R"({"done":1,"total":1,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})");
}

// Runs the copy once without a sync folder and once with 300 files, trying a second start while
// the first still runs.
TEST_F(DuplicatesHost, TheSyncFolderCopiesOnceAtATimeAndFeedingIsUndoable) {
    EventLog events(*this);
    std::size_t at = 0;
    // Without a sync folder the command still succeeds; the reason arrives in the event's paused
    // field.
    EXPECT_EQ(ipc("copy_to_master", "{}")->body, "null");
    auto idle = events.wait("master-copy-done", at);
    ASSERT_TRUE(idle) << events.text;
    EXPECT_EQ(idle->at("paused"), "there is no sync folder");
    EXPECT_EQ(idle->at("copied"), 0);

    const fs::path lib = home / "L", sync = home / "it's synced";
    fs::create_directories(lib);
    fs::create_directories(sync);
    for (int i = 0; i < 300; ++i) {
        std::string bytes(65536, char(i));
        // char(i) repeats after 256 values, so clip0 and clip256 have the same filling. The number
        // at the end keeps them distinct; equal files would be hidden as duplicates and the count
        // would stay below 300.
        bytes += std::to_string(i);
        std::ofstream(lib / ("clip" + std::to_string(i) + ".mov"), std::ios::binary) << bytes;
    }
    ASSERT_EQ(ipc("scan_folders", nlohmann::json{{"paths", {lib.string()}}}.dump())->status, 200);
    ASSERT_TRUE(events.wait("scan-done", at)) << events.text;
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "300"; }))
        << ipc("count_photos", "{}")->body;
    EXPECT_EQ(ipc("set_master_folder", nlohmann::json{{"path", sync.string()}}.dump())->body, "null");
    EXPECT_EQ(ipc("get_master_folder", "{}")->body, nlohmann::json(sync.string()).dump());
    // The folder scanned above is the first one in a fresh library, hence id 1.
    EXPECT_EQ(ipc("set_folder_feeds", R"({"id":1,"feeds":true})")->body, "null");
    EXPECT_EQ(ipc("undo_state", "{}")->body, R"({"undo":"Started syncing from a folder","redo":null})");
    auto refused = ipc("set_sync_subfolder", R"({"name":"x/.."})");
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body,
              nlohmann::json("\"..\" cannot be used as a folder name. Use plain names such as vexlo_sync.").dump());

    EXPECT_EQ(ipc("copy_to_master", "{}")->body, "null");
    // Must follow at once, while the first copy is still busy with its nearly 19 MiB.
    auto again = ipc("copy_to_master", "{}");
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(again->body, nlohmann::json("a sync into the sync folder is already running").dump());
    auto done = events.wait("master-copy-done", at);
    ASSERT_TRUE(done) << events.text;
    EXPECT_EQ(done->at("copied"), 300);
    EXPECT_EQ(done->at("paused"), nullptr);
    auto status = nlohmann::json::parse(ipc("master_copy_status", "{}")->body);
    EXPECT_EQ(status.at("pending"), 0);
    EXPECT_EQ(status.at("copied"), 300);
    EXPECT_EQ(status.at("last"), *done);
    std::size_t copies = 0;
    // The comparison adds 1 for a .mov file and 0 for date folders and anything else.
    for (const auto& e : fs::recursive_directory_iterator(sync)) copies += e.path().extension() == ".mov";
    EXPECT_EQ(copies, 300u) << "each in its date folder";
    EXPECT_TRUE(events.has("event: analysis-latest")) << "each copy is shown as it goes";
}

// The commands answer at once with what they know; counts and further finds follow as events.
TEST_F(DuplicatesHost, FolderSuggestionsOfTheHomeFolder) {
    EventLog events(*this);
    std::size_t at = 0;
    EXPECT_EQ(ipc("suggest_folders", "{}")->body, "[]");
    ASSERT_TRUE(events.wait("suggestions-done", at)) << events.text;
    EXPECT_FALSE(events.has("event: suggestion-count"));

    fs::create_directories(home / "Shots");
    for (int i = 0; i < 50; ++i) std::ofstream(home / "Shots" / ("IMG_" + std::to_string(i) + ".jpg")) << "x";
    fs::create_directories(home / "Pictures");
    // Shots exists already but is not in this answer: only suggest_more brings it up.
    EXPECT_EQ(ipc("suggest_folders", "{}")->body,
              R"([{"path":")" + (home / "Pictures").string() +
                  R"(","name":"Pictures","kind":"known","ticked":true,"note":null,"included_in":null}])");
    auto counted = events.wait("suggestion-count", at);
    ASSERT_TRUE(counted) << events.text;
    EXPECT_EQ(*counted, (nlohmann::json{{"path", (home / "Pictures").string()}, {"n", 0}, {"capped", false}}));
    ASSERT_TRUE(events.wait("suggestions-done", at)) << events.text;

    EXPECT_EQ(ipc("suggest_more", "{}")->body, "[]");
    // Up to the one of "Shots": waiting for another after it would sit out the wait's whole minute.
    std::optional<nlohmann::json> shots;
    // Finds other than Shots are skipped. A wait that times out ends the loop with shots empty,
    // which the assert below reports.
    for (auto found = events.wait("suggestion-found", at); found; found = events.wait("suggestion-found", at)) {
        if (found->at("name") != "Shots") continue;
        shots = found;
        break;
    }
    ASSERT_TRUE(shots) << events.text;
    EXPECT_EQ(shots->at("note"), "50 photos and videos");
    EXPECT_EQ(shots->at("kind"), "further");
    EXPECT_EQ(shots->at("ticked"), false);
    EXPECT_TRUE(events.wait("suggestions-done", at)) << events.text;
    EXPECT_TRUE(events.has("event: suggestion-looking\ndata: \"your home folder\""));
}

}  // namespace
