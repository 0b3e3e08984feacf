/*
 * Checks how a list of library rows becomes an export plan: which photos go, under what target
 * names, how each is written and how many bytes to expect. Most tests build rows in memory with
 * row(), pass them to plan_export and compare the targets in plan order. clean_name is tested by
 * itself first, since target names must also satisfy its rules. The last test uses a library
 * database instead, because export_rows reads the facts of a row from its tables.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/index/export/export_plan.hpp"

namespace vexlo::index::exporting {
namespace {

// The folder is "/lib" whatever the path, so a path elsewhere gives a row that lies outside its
// own folder. With no date given, the photo counts as undated.
ExportRow row(const std::string& path, std::int64_t size = 1000, std::optional<std::int64_t> taken = std::nullopt,
              core::MediaKind kind = core::MediaKind::Photo) {
    ExportRow r;
    r.photo.path = path;
    r.photo.size = size;
    r.photo.meta.taken_at = taken;
    r.photo.meta.kind = kind;
    r.folder = "/lib";
    return r;
}

// Layout 2 puts the files side by side without subfolders, so targets are bare names and clashes
// show directly.
ExportOptions flat() {
    ExportOptions o;
    o.layout = 2;
    return o;
}

std::vector<std::string> targets(const ExportPlan& p) {
    std::vector<std::string> out;
    for (const auto& i : p.items) out.push_back(i.target);
    return out;
}

TEST(CleanName, MakesNamesEveryFileSystemTakes) {
    const std::string stem200(200, 'a');
    // Device names are matched without regard to case and get an underscore before the extension;
    // COM10 is not one of them. Each forbidden character gives its own underscore, so "a<b>:c"
    // becomes "a_b__c". Trailing dots and spaces go, and a name with nothing left becomes "file".
    // Long names are cut in the stem to 120 characters in total: 115 letters plus the 5 of
    // ".jpeg".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"con.txt", "con_.txt"},
        {"LPT1.jpg", "LPT1_.jpg"},
        {"COM10.jpg", "COM10.jpg"},
        {"a<b>:c.jpg", "a_b__c.jpg"},
        {"x\"y/z\\w|q?r*s.png", "x_y_z_w_q_r_s.png"},
        {std::string("tab\tbell\x7f.jpg"), "tab_bell_.jpg"},
        {". .", "file"},
        {"photo.jpg. . ", "photo.jpg"},
        {".jpg", ".jpg"},
        {stem200 + ".jpeg", std::string(115, 'a') + ".jpeg"},
        {"\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},  // counted in characters, kept whole
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(clean_name(in), want) << in;
    // 130 two-byte characters: cut to 116 characters, not 116 bytes.
    std::string wide;
    for (int i = 0; i < 130; ++i) wide += "\xc3\xa9";
    // 116 characters of two bytes plus 4 for ".jpg" make 236 bytes, and 120 characters again.
    EXPECT_EQ(clean_name(wide + ".jpg").size(), 116u * 2 + 4);
}

TEST(PlanExport, ClashesIgnoreCaseAndTakeTheNextNumber) {
    const auto plan = plan_export({row("/lib/a/IMG_0001.JPG"), row("/lib/b/IMG_0001.JPG"), row("/lib/c/IMG_0001.JPG"),
                                   row("/lib/d/img_0001.jpg")},
                                  flat());
    // The lower-case name counts as the fourth of the same name, yet it keeps its own spelling.
    EXPECT_EQ(targets(plan),
              (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001 (2).JPG", "IMG_0001 (3).JPG", "img_0001 (4).jpg"}));
    // The same name in two target folders is no clash; the list file's name is taken.
    ExportOptions by_day;
    by_day.layout = 0;
    by_day.list_file = true;
    // 1715472000 is midnight UTC on 2024-05-12 and the second date is exactly 86400 seconds later,
    // so the two x.jpg fall into different day folders. The undated row goes to "Undated", away
    // from the list file at the top, and so keeps its name.
    const auto days = plan_export(
        {row("/lib/x.jpg", 1, 1715472000), row("/lib/y/x.jpg", 1, 1715558400), row("/lib/Vexlo-List.csv", 1)}, by_day);
    EXPECT_EQ(targets(days),
              (std::vector<std::string>{"2024/2024-05-12/x.jpg", "2024/2024-05-13/x.jpg", "Undated/Vexlo-List.csv"}));
    ExportOptions listed = flat();
    listed.list_file = true;
    // Here the photo wants the top folder too, where the list's name is reserved without regard to
    // case, so the photo is the one that gets a number.
    EXPECT_EQ(targets(plan_export({row("/lib/Vexlo-List.csv")}, listed)),
              (std::vector<std::string>{"Vexlo-List (2).csv"}));
}

TEST(PlanExport, LeavesOutInOrderAndCountsOnce) {
    auto missing_dup = row("/lib/1.jpg");
    missing_dup.photo.missing = true;
    missing_dup.dup = true;
    auto dup = row("/lib/2.jpg");
    dup.dup = true;
    auto priv_hidden = row("/lib/3.jpg");
    priv_hidden.is_private = true;
    priv_hidden.hidden = true;
    auto hidden = row("/lib/4.jpg");
    hidden.hidden = true;
    const std::vector<ExportRow> rows = {missing_dup, dup, priv_hidden, hidden, row("/lib/5.jpg")};
    // The reasons are tried in the order missing, extra copy, private, hidden, and the first that
    // fits takes the count. The row that is both missing and a copy therefore leaves extra_copies
    // at 1, and the private hidden one leaves left_hidden at 1.
    const auto plan = plan_export(rows, flat());
    EXPECT_EQ(plan.missing, 1u);
    EXPECT_EQ(plan.extra_copies, 1u);
    EXPECT_EQ(plan.left_private, 1u);
    EXPECT_EQ(plan.left_hidden, 1u);
    EXPECT_EQ(targets(plan), (std::vector<std::string>{"5.jpg"}));
    // A private photo let through goes even when it is hidden and hidden ones stay.
    ExportOptions with_private = flat();
    with_private.include_private = true;
    EXPECT_EQ(targets(plan_export(rows, with_private)), (std::vector<std::string>{"3.jpg", "5.jpg"}));
}

TEST(PlanExport, HowNamesAndBytes) {
    ExportOptions jpg = flat();
    jpg.to_jpg = true;
    auto plan = plan_export({row("/lib/IMG_1.HEIC", 1001), row("/lib/IMG_2.jpg", 10)}, jpg);
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].target, "IMG_1.jpg");
    EXPECT_EQ(plan.items[0].how, ExportHow::ToJpeg);
    // A conversion is estimated at one and a half times the original, rounded down: 1001 gives
    // 1501. The JPEG goes as it is with its own 10 bytes, which makes 1511 in total.
    EXPECT_EQ(plan.items[0].bytes, 1501u);
    EXPECT_EQ(plan.items[1].how, ExportHow::AsIs);
    EXPECT_EQ(plan.bytes, 1511u);

    ExportOptions smaller = flat();
    smaller.smaller_edge = 2048;
    plan = plan_export({row("/lib/holiday.png", 50'000'000), row("/lib/x.JPEG", 0),
                        row("/lib/clip.mov", 7, std::nullopt, core::MediaKind::Video)},
                       smaller);
    // A PNG made smaller changes its extension, a name that already ends in .JPEG keeps its
    // spelling, and a video is left alone.
    EXPECT_EQ(targets(plan), (std::vector<std::string>{"holiday.jpg", "x.JPEG", "clip.mov"}));
    EXPECT_EQ(plan.items[0].bytes, 1'468'006u);
    // An original of 0 bytes is still counted as 1.
    EXPECT_EQ(plan.items[1].bytes, 1u);
    EXPECT_EQ(plan.items[2].how, ExportHow::AsIs);

    ExportOptions dated = flat();
    dated.date_first = true;
    // The date in front already tells the two apart, so neither gets a number; without a date
    // nothing is put in front.
    EXPECT_EQ(targets(plan_export({row("/lib/beach.jpg", 1, 1680652800), row("/lib/beach.jpg")}, dated)),
              (std::vector<std::string>{"2023-04-05 beach.jpg", "beach.jpg"}));
}

TEST(PlanExport, FoldersByDateAndByLibraryTree) {
    ExportOptions by_day;
    by_day.layout = 0;
    ExportOptions by_month;
    by_month.layout = 1;
    ExportOptions tree;
    tree.layout = kLayoutLibraryTree;
    // One hour before 1970 belongs to 1969-12-31. Dividing the seconds by 86400 with truncation
    // would give day 0, which is 1970-01-01.
    EXPECT_EQ(targets(plan_export({row("/lib/a.jpg", 1, -3600)}, by_day)),
              (std::vector<std::string>{"1969/1969-12-31/a.jpg"}));
    EXPECT_EQ(targets(plan_export({row("/lib/a.jpg", 1, 1715472000), row("/lib/b.jpg")}, by_month)),
              (std::vector<std::string>{"2024/2024-05/a.jpg", "Undated/b.jpg"}));
    auto outside = row("/elsewhere/Trips/c.jpg");
    auto bad_dir = row("/lib/a:b/d.jpg");
    // The row outside "/lib" has no path relative to its folder and lands at the top by name
    // alone. Folder names are cleaned like file names, so "a:b" becomes "a_b".
    EXPECT_EQ(targets(plan_export({row("/lib/Trips/2019/a.jpg"), row("/lib/b.jpg"), outside, bad_dir}, tree)),
              (std::vector<std::string>{"Trips/2019/a.jpg", "b.jpg", "c.jpg", "a_b/d.jpg"}));
}

TEST(PlanExport, ListFileQuotesAndJoins) {
    ExportOptions o = flat();
    o.list_file = true;
    EXPECT_EQ(plan_export({}, o).list, std::string(kListHeader));
    // With no photos the list is just its header, and those 50 bytes are counted in the plan.
    EXPECT_EQ(plan_export({}, o).bytes, 50u);

    auto r = row("/lib/say \"hi\", ok/a,b.jpg", 10, 1680705296);
    r.photo.meta.gps_lat = 51.5;
    r.photo.meta.gps_lon = -0.1234567;
    r.tags = {"beach", "sun"};
    r.people = {"Ann", "Bo, Jr."};
    const auto plan = plan_export({r, row("/lib/plain.jpg", 5)}, o);
    // Only fields holding a comma or a quote are put in quotes, and inner quotes are doubled. Tags
    // and people are joined with "; ", so the comma in "Bo, Jr." puts the whole people field in
    // quotes. 1680705296 is 14:34:56 UTC, and coordinates are rounded to six decimals. The plain
    // photo leaves its last five fields empty but keeps their commas.
    EXPECT_EQ(*plan.list, std::string(kListHeader) +
                              "\"a,b.jpg\",\"/lib/say \"\"hi\"\", ok\",2023-04-05 14:34:56,51.500000,-0.123457,"
                              "beach; sun,\"Ann; Bo, Jr.\"\r\n"
                              "plain.jpg,/lib,,,,,\r\n");
    // 15 is the 10 and 5 bytes of the two photos.
    EXPECT_EQ(plan.bytes, 15 + plan.list->size());
}

class ExportRowsTest : public testing::LibraryTest {};

TEST_F(ExportRowsTest, ReadsFactsInIdOrderAndSkipsUnknownIds) {
    const auto lib = folder("/photos");
    const auto a = photo(lib, "a.jpg", std::nullopt);
    const auto b = photo(lib, "b.jpg", std::nullopt);
    exec("UPDATE photos SET share = 3, hidden = 1 WHERE id = " + std::to_string(a));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(b));
    exec("INSERT INTO user_tags(photo_id, tag) VALUES (" + std::to_string(a) + ", 'zoo'), (" + std::to_string(a) +
         ", 'art')");
    // The result follows the order of the ids passed in, so b comes before a, and 999, which has
    // no photo, drops out without an error.
    auto rows = export_rows(db(), {b, 999, a});
    ASSERT_TRUE(rows) << rows.error().log_form();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].photo.id, b);
    EXPECT_TRUE((*rows)[0].dup);
    EXPECT_FALSE((*rows)[0].is_private);
    EXPECT_EQ((*rows)[1].folder, "/photos");
    EXPECT_TRUE((*rows)[1].is_private);
    EXPECT_TRUE((*rows)[1].hidden);
    // The tags went in as zoo, art and come back sorted.
    EXPECT_EQ((*rows)[1].tags, (std::vector<std::string>{"art", "zoo"}));
}

}  // namespace
}  // namespace vexlo::index::exporting
