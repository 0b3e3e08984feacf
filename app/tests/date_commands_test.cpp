// Date rules, date summary and load progress through the real dispatcher.
#include "library_fixture.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

class DateCommandsTest : public LibraryCommandTest {};

const json kDefaults =
    json::parse(R"({"odd_years":[1904,1970,1980,2000],"before_year":1980,"file_when_none":true,"file_when_odd":true})");

TEST_F(DateCommandsTest, RulesAreReadStoredAndApplied) {
    EXPECT_EQ(ok("get_date_rules"), kDefaults);
    // kDefaults compares values without regard to key order. Parsing into ordered_json and dumping
    // again keeps the order written here, so this one checks the exact text of the answer.
    EXPECT_EQ(
        call("get_date_rules").text,
        nlohmann::ordered_json::parse(
            R"({"odd_years":[1904,1970,1980,2000],"before_year":1980,"file_when_none":true,"file_when_odd":true})")
            .dump());

    // Stored as they came from the file: the rules have not been applied yet.
    const auto none = photo("none.jpg", std::nullopt);
    const auto odd = photo("odd.jpg", 315532800);  // 1 January 1980
    const auto fine = photo("fine.jpg", 1'500'000'000);

    // The reply is the number of photos whose date changed. An empty object leaves the defaults in
    // force: none.jpg has no date and odd.jpg falls in a listed year, so both change, while
    // fine.jpg keeps its own.
    EXPECT_EQ(ok("set_date_rules", {{"rules", json::object()}}), 2);  // both now take the file time
    EXPECT_EQ(scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(none)), 1'600'000'000);
    EXPECT_EQ(ok("set_date_rules", {{"rules", json::object()}}), 0);  // already in force
    // odd and none_inside still count what the files hold, although both photos now show the file
    // time; from_file counts those two replacements.
    EXPECT_EQ(ok("date_summary"),
              json({{"total", 3}, {"odd", 1}, {"none_inside", 1}, {"from_file", 2}, {"undated", 0}}));

    // Turning off one fallback takes the date from none.jpg again, hence 1. The unknown key colour
    // is no error, and odd.jpg keeps its file time because file_when_odd was not sent.
    EXPECT_EQ(ok("set_date_rules", {{"rules", {{"file_when_none", false}, {"colour", 1}}}}), 1);
    EXPECT_EQ(ok("get_date_rules")["file_when_none"], false);
    // With this since, -(2^53 - 1), the count is one of the three photos, the same number as
    // undated in the summary below.
    EXPECT_EQ(ok("count_photos", {{"since", -9007199254740991}}), 1);
    EXPECT_EQ(ok("date_summary"),
              json({{"total", 3}, {"odd", 1}, {"none_inside", 1}, {"from_file", 1}, {"undated", 1}}));
    EXPECT_EQ(scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(fine)), 1'500'000'000);
    EXPECT_EQ(scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(odd)), 1'600'000'000);

    // Anything goes for the years themselves.
    EXPECT_EQ(ok("set_date_rules", {{"rules", {{"odd_years", {2017, 2017}}, {"before_year", nullptr}}}}), 2);
    EXPECT_EQ(ok("get_date_rules")["before_year"], nullptr);
}

TEST_F(DateCommandsTest, BadRulesChangeNothing) {
    photo("none.jpg", std::nullopt);
    // In turn: no rules at all, a list for the object, a string for the list of years, a number
    // for a boolean, and a key given twice. They are sent as text because a json value could not
    // hold the repeated key.
    for (const std::string& payload :
         {std::string("{}"), std::string(R"({"rules":[1]})"), std::string(R"({"rules":{"odd_years":"1980"}})"),
          std::string(R"({"rules":{"file_when_odd":1}})"),
          std::string(R"({"rules":{"before_year":1,"before_year":2}})")}) {
        Answer a = call_text("set_date_rules", payload);
        EXPECT_FALSE(a.ok) << payload;
        EXPECT_NE(a.text.find("`rules`"), std::string::npos) << a.text;
        EXPECT_NE(a.text.find("set_date_rules"), std::string::npos) << a.text;
    }
    // The rules read back unchanged, and none.jpg is still counted as undated; had a refused call
    // applied the defaults, it would have taken the file time.
    EXPECT_EQ(ok("get_date_rules"), kDefaults);
    EXPECT_EQ(ok("count_photos", {{"since", -9007199254740991}}), 1);
}

TEST_F(DateCommandsTest, FailuresAreAnsweredInTheirLogForm) {
    exec("DROP TABLE settings");
    // rfind with position 0 looks at the start alone, so this asks whether the message begins with
    // the prefix.
    EXPECT_EQ(error("set_date_rules", {{"rules", json::object()}}).rfind("database: ", 0), 0u);
    EXPECT_EQ(ok("get_date_rules"), kDefaults);  // an unreadable setting gives the defaults
    exec("DROP TABLE face_scans");
    EXPECT_EQ(error("load_progress", {{"folderIds", {folder_}}}).rfind("database: ", 0), 0u);
}

TEST_F(DateCommandsTest, LoadProgressCountsTheFolders) {
    const json zeros = json::parse(R"({"photos":0,"shown":0,"hashed":0,"tagged":0,"scanned":0,"faces":0,
        "duplicates":0,"pending":0,"pending_videos":0})");
    EXPECT_EQ(ok("load_progress", {{"folderIds", json::array()}}), zeros);
    // The parsed comparison above ignores key order; this one fixes the text itself.
    EXPECT_EQ(
        call("load_progress", {{"folderIds", json::array()}}).text,
        R"({"photos":0,"shown":0,"hashed":0,"tagged":0,"scanned":0,"faces":0,"duplicates":0,"pending":0,"pending_videos":0})");
    // An id sent as a string is refused rather than converted, and the message names the argument.
    EXPECT_NE(error("load_progress", {{"folderIds", {"1"}}}).find("`folderIds`"), std::string::npos);

    hold_analysis();
    const auto a = photo("a.jpg", 1);
    const auto b = photo("b.jpg", 2);
    const auto clip = photo("clip.mov", 3, core::MediaKind::Video);
    const auto video = photo("v.mov", 4, core::MediaKind::Video);
    const auto elsewhere = *index::FolderStore(db()).add_folder("/elsewhere");
    // Lies in the other folder and shares its hash with a.jpg, so counting beyond the asked folder
    // would raise the totals.
    const auto copy = photo("copy.jpg", 5, core::MediaKind::Photo, std::nullopt, std::nullopt, elsewhere);
    exec("UPDATE photos SET live = 1 WHERE id = " + std::to_string(clip));
    exec("UPDATE photos SET hash = 'h1' WHERE id IN (" + std::to_string(a) + ", " + std::to_string(copy) + ")");
    // b.jpg gets a quick_key and no hash, yet the expected hashed total is 2 together with a.jpg.
    exec("UPDATE photos SET quick_key = '!big', dup = 1 WHERE id = " + std::to_string(b));
    // The embedding of v.mov comes from another model and must not raise tagged above 1.
    exec("INSERT INTO embeddings(photo_id, model_version) VALUES (" + std::to_string(a) + ", 'clip-b32-q8-1'), (" +
         std::to_string(video) + ", 'other-model')");
    exec("INSERT INTO face_scans(photo_id, version) VALUES (" + std::to_string(a) + ", 'yunet2023mar-sface2021dec-1')");
    // Two faces for one photo keep the totals apart: scanned counts the photo once, faces counts
    // both rows.
    exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding) VALUES (" + std::to_string(a) +
         ", 0, 0, 1, 1, 1, x'00'), (" + std::to_string(a) + ", 0, 0, 1, 1, 1, x'00')");

    EXPECT_EQ(ok("load_progress", {{"folderIds", {folder_}}}),
              json::parse(R"({"photos":2,"shown":2,"hashed":2,"tagged":1,"scanned":1,"faces":2,
                  "duplicates":1,"pending":0,"pending_videos":0})"));
}

}  // namespace
}  // namespace vexlo::app::testing
