// The export commands through the real dispatcher: estimates, the checks of
// a destination in their order, a run to its "export-done", and the reveal of
// its output through the contained app's recording opener.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "eventually.hpp"
#include "library_fixture.hpp"
#include "vexlo/app/export/export_commands.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The tests put small files into a library folder under home_, record them in the database with
// their true lengths, and send export commands built on one valid option set. Estimates and
// refusals come back in the command's own answer. A run is followed through its events instead, so
// a test waits for the end event before it looks at the report or the disk. The job slot in the
// app's shared state decides whether a run may start, and one test takes that slot by hand.
json opts(const std::string& layout = "flat", bool list = false) {
    return {{"size", "original"},       {"to_jpg", false},         {"names", "keep"},  {"layout", layout},
            {"include_private", false}, {"include_hidden", false}, {"list_file", list}};
}

class ExportCommands : public LibraryCommandTest {
protected:
    void SetUp() override {
        // The base set-up comes first because home_ and db() are used right after it.
        LibraryCommandTest::SetUp();
        hold_analysis();  // the flags these tests set by hand stay as set
        lib_ = home_ / "Pictures";
        fs::create_directories(lib_);
        lib_id_ = *index::FolderStore(db()).add_folder(lib_.string());
    }
    // Puts the same photo on disk and in the database, with the row's size taken from the bytes
    // written. The name may carry a subfolder, as in "sub/a.jpg". The temporary stream closes at
    // the end of its statement, so the bytes are written out before the row is added.
    std::int64_t file(const std::string& name, const std::string& bytes) {
        const fs::path p = lib_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return *index::PhotoStore(db()).upsert_photo(lib_id_, p.string(), std::int64_t(bytes.size()), 1,
                                                     core::PhotoMeta{});
    }
    // Waits for the end event and expects exactly one. If none came, the result is a null value,
    // because calling back() on an empty list would be undefined.
    json wait_done() {
        vexlo::testing::eventually([&] { return !events("export-done").empty(); });
        auto done = events("export-done");
        EXPECT_EQ(done.size(), 1u);
        return done.empty() ? json() : done.back().payload;
    }
    // The reference points into the app's own state, so it must not be kept past the life of app_.
    ExportState& state() { return *app_->managed().get<AppState>()->export_; }

    fs::path lib_;
    std::int64_t lib_id_ = 0;
};

TEST_F(ExportCommands, EstimateOfNothingIsTheListHeader) {
    // The reply's own text: its keys in their order.
    const Answer e = call("export_estimate", {{"ids", json::array()}, {"opts", opts("flat", true)}, {"dest", nullptr}});
    ASSERT_TRUE(e.ok) << e.text;
    // No photo is chosen, so all 50 bytes belong to the list file that opts switches on here. A
    // null destination gives a null free_bytes and a false dest_exists.
    EXPECT_EQ(e.text, R"({"items":0,"bytes":50,"left_out":{"private":0,"hidden":0,"extra_copies":0,"missing":0},)"
                      R"("private_in_set":0,"hidden_in_set":0,"heic_in_set":0,"free_bytes":null,"dest_exists":false})");
    // A destination of blanks alone is treated like a null one: nothing is measured and no error
    // is raised.
    const json blank = ok("export_estimate", {{"ids", json::array()}, {"opts", opts()}, {"dest", "   "}});
    EXPECT_TRUE(blank["free_bytes"].is_null());
}

TEST_F(ExportCommands, EstimateCountsTheSetAndMeasuresTheDestination) {
    const auto a = file("a.HEIC", "aaaa");
    const auto b = file("b.heif", "bb");
    const auto c = file("c.jpg", "c");
    // This photo is both private and hidden, yet it must be counted once, as private. The hidden
    // counts of 1 below therefore belong to c.
    exec(fmt::format("UPDATE photos SET share = 3, hidden = 1 WHERE id = {}", a));
    exec(fmt::format("UPDATE photos SET dup = 1 WHERE id = {}", b));
    exec(fmt::format("UPDATE photos SET hidden = 1 WHERE id = {}", c));
    const json e =
        ok("export_estimate", {{"ids", {a, b, c}}, {"opts", opts()}, {"dest", (home_ / "new" / "x").string()}});
    EXPECT_EQ(e["items"], 0);
    // Three photos are chosen and each is left out for a single reason: a as private, b as an
    // extra copy, c as hidden. That accounts for all three and leaves 0 items.
    EXPECT_EQ(e["left_out"], (json{{"private", 1}, {"hidden", 1}, {"extra_copies", 1}, {"missing", 0}}));
    EXPECT_EQ(e["private_in_set"], 1);
    EXPECT_EQ(e["hidden_in_set"], 1);
    EXPECT_EQ(e["heic_in_set"], 1);
    // Neither "new" nor "new/x" exists, but free space is still reported for the path while
    // dest_exists stays false.
    EXPECT_GT(e["free_bytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(e["dest_exists"], false);
    EXPECT_EQ(ok("export_estimate", {{"ids", {c}}, {"opts", opts()}, {"dest", home_.string()}})["dest_exists"], true);
}

TEST_F(ExportCommands, UnknownOptionsAreRefusedWithTheirSentences) {
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"size", "Smaller"}}, "That size of copy is not known."},
        {{{"names", "first"}}, "That way of naming files is not known."},
        {{{"layout", "Flat"}}, "That way of filing photos is not known."},
    };
    for (const auto& [change, sentence] : cases) {
        json o = opts();
        // Only one key of a valid set is replaced, so the sentence can come from that key alone.
        // "Flat" is refused where "flat" passes, so the match is case-sensitive.
        o.update(change);
        EXPECT_EQ(error("export_estimate", {{"ids", json::array()}, {"opts", o}}), sentence) << change;
        // The run also has no photos and an empty path, each of which has its own refusal. Getting
        // the option's sentence shows that options are checked before both.
        EXPECT_EQ(error("export_run", {{"ids", json::array()}, {"opts", o}, {"to", {{"kind", "zip"}, {"path", ""}}}}),
                  sentence);
    }
}

TEST_F(ExportCommands, DestinationChecksInTheirOrder) {
    const auto a = file("sub/a.jpg", "aaaa");
    const std::string lib = lib_.string();
    fs::create_directories(home_ / "elsewhere");
    // The link lies outside the library but leads into it, so a check on the path's text alone
    // would let "link/out" through.
    fs::create_directory_symlink(lib_, home_ / "elsewhere" / "link");
    std::ofstream(home_ / "taken.zip") << "x";
    struct Case {
        json ids;
        std::string kind, path, sentence;
    };
    const std::string in_lib =
        fmt::format("That place is inside your library folder {}. Choose a place outside your library.", lib);
    // The first three rows have no photos either, so their sentences show that the path and the
    // kind are checked before the empty set. A library path with a slash or two backslashes at its
    // end still counts as the library folder.
    const std::vector<Case> cases = {
        {json::array(), "zip", "  ", "Choose where to save the export."},
        {json::array(), "zip", "relative/x.zip", "Choose where to save the export."},
        {json::array(), "tar", "/tmp/x.tar", "Choose a folder or a zip file."},
        {json::array(), "zip", (home_ / "x.zip").string(), "There is nothing to export."},
        {{a}, "folder", lib + "/", in_lib},
        {{a}, "folder", lib + "\\\\", in_lib},
        {{a}, "folder", lib + "/deeper/still", in_lib},
        {{a}, "zip", lib + "/x.zip", in_lib},
        {{a}, "folder", (home_ / "elsewhere" / "link" / "out").string(), in_lib},
        {{a},
         "zip",
         (home_ / "taken.zip").string(),
         "A file with that name is already there. Type another name for the zip file."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error("export_run", {{"ids", c.ids}, {"opts", opts()}, {"to", {{"kind", c.kind}, {"path", c.path}}}}),
                  c.sentence)
            << c.path;
    // The folder holding a chosen photo, outside every library folder.
    const fs::path loose = home_ / "loose";
    fs::create_directories(loose);
    std::ofstream(loose / "b.jpg") << "b";
    // The row belongs to the library folder, but its path lies in "loose". The library check
    // therefore lets the destination pass, and the later check against the photos' own folders has
    // to refuse it.
    const auto b = *index::PhotoStore(db()).upsert_photo(lib_id_, (loose / "b.jpg").string(), 1, 1, core::PhotoMeta{});
    EXPECT_EQ(error("export_run",
                    {{"ids", {b}}, {"opts", opts()}, {"to", {{"kind", "zip"}, {"path", (loose / "x.zip").string()}}}}),
              "That is the folder the photos are in. Choose another place.");
}

TEST_F(ExportCommands, RunsToExportDoneThenShowsTheFolder) {
    EXPECT_EQ(error("export_show"), "There is no export to show.");
    EXPECT_TRUE(ok("export_result").is_null());
    const auto a = file("a.jpg", "aaaa");
    const auto b = file("b.jpg", "bb");
    const fs::path lib_sibling = home_ / "Pictures-export";  // begins like the library folder, lies beside it
    ok("export_run",
       {{"ids", {a, b}}, {"opts", opts("flat", true)}, {"to", {{"kind", "folder"}, {"path", lib_sibling.string()}}}});
    // The report arrives with the event, so the files and export_result are looked at only after
    // it.
    const json done = wait_done();
    EXPECT_TRUE(done["error"].is_null());
    EXPECT_EQ(done["report"]["exported"], 2);
    EXPECT_EQ(done["report"]["output"], lib_sibling.string());
    EXPECT_EQ(ok("export_result"), done);
    EXPECT_TRUE(fs::exists(lib_sibling / "a.jpg"));
    EXPECT_TRUE(fs::exists(lib_sibling / "vexlo-list.csv"));
    // This has to stop the test on an empty list, since front() below needs an element.
    ASSERT_FALSE(events("export-progress").empty());
    // The total counts the two photos and not the list file, which is written as well.
    EXPECT_EQ(events("export-progress").front().payload["total"], 2);

    ok("export_show");
    // The cast is unchecked and relies on the fixture's app having been built with the recording
    // opener.
    const auto& desktop = static_cast<const RecordingSystemOpener&>(*app_->managed().get<AppState>()->system);
    EXPECT_EQ(desktop.calls(), (std::vector<HandOff>{{"reveal", lib_sibling.string()}}));
    // The finished export is still remembered after its folder is deleted, so the answer differs
    // from the one given before any run. The disk is looked at when the command is called.
    fs::remove_all(lib_sibling);
    EXPECT_EQ(error("export_show"), "The export is no longer there.");
}

TEST_F(ExportCommands, OneExportAtATime) {
    const auto a = file("a.jpg", "aaaa");
    // Taking the slot by hand stands for a running export without a worker thread, so the refusal
    // does not depend on timing.
    ASSERT_TRUE(state().job.try_start());
    EXPECT_EQ(error("export_run",
                    {{"ids", {a}}, {"opts", opts()}, {"to", {{"kind", "folder"}, {"path", (home_ / "o").string()}}}}),
              "An export is already running.");
    ok("export_stop");
    // Frees the slot; otherwise the next run would be refused like the one above.
    state().job.finish();
    // A stop asked while nothing runs does not reach the next export.
    ok("export_run", {{"ids", {a}}, {"opts", opts()}, {"to", {{"kind", "folder"}, {"path", (home_ / "o").string()}}}});
    EXPECT_EQ(wait_done()["report"]["stopped"], false);
}

}  // namespace
}  // namespace vexlo::app::testing
