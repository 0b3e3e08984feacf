/*
 * Pins the exact JSON text of the records the library hands out: key names, key order, and the way
 * empty and odd values appear. Most cases build a record, write it and compare the whole string,
 * so a renamed, moved or added member shows up at once. The rest cover what could spoil the text
 * itself, namely bytes that are not UTF-8 and a locale with a decimal comma. Numbers are checked
 * through both the streaming writer and the dump of a built value, as both have to give the same
 * form.
 */
#include "vexlo/core/json_records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "comma_decimals.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/core/records.hpp"

using namespace vexlo::core;

TEST(JsonRecords, PhotoIsFlatWithAllFourteenKeys) {
    Photo bare{.id = 1, .folder_id = 2, .path = "/p/a.jpg", .size = 10, .mtime = 1700000000000, .meta = {}};
    // The members of meta stand directly among the photo's own keys, with no nested object. Unset
    // ones are written as null, so a reader finds the same fourteen keys for each photo.
    EXPECT_EQ(json::write(bare),
              R"({"id":1,"folder_id":2,"path":"/p/a.jpg","size":10,"mtime":1700000000000,"width":null,)"
              R"("height":null,"taken_at":null,"camera":null,"gps_lat":null,"gps_lon":null,"kind":"photo",)"
              R"("duration_ms":null,"missing":false})");

    // Starts from the bare photo, so the two expected texts differ just in meta and missing.
    Photo full = bare;
    full.meta = {.width = 4000,
                 .height = 3000,
                 .taken_at = -5,
                 .camera = "X100",
                 .gps_lat = 48.5,
                 .gps_lon = std::numeric_limits<double>::quiet_NaN(),
                 .kind = MediaKind::Video,
                 .duration_ms = 1500};
    full.missing = true;
    // JSON has no way to write NaN, so that longitude becomes null while the latitude beside it
    // stays. The negative taken_at, a time before the epoch, goes through unchanged.
    EXPECT_EQ(json::write(full),
              R"({"id":1,"folder_id":2,"path":"/p/a.jpg","size":10,"mtime":1700000000000,"width":4000,)"
              R"("height":3000,"taken_at":-5,"camera":"X100","gps_lat":48.5,"gps_lon":null,"kind":"video",)"
              R"("duration_ms":1500,"missing":true})");

    std::optional<Photo> none;
    EXPECT_EQ(json::write(none), "null");
    EXPECT_EQ(json::write(std::vector<Photo>{}), "[]");
}

TEST(JsonRecords, InvalidUtf8PathDoesNotThrow) {
    // The byte 0xff cannot occur in UTF-8, but a Linux file name may contain it, so such a path
    // can reach the writer.
    Photo p{.id = 1, .path = "/p/\xff.jpg"};
    const std::string text = json::write(p);
    // The bad byte is replaced by U+FFFD, the bytes ef bf bd, and the rest of the path is kept.
    // The written path therefore no longer names the file on disk.
    EXPECT_NE(text.find("\"path\":\"/p/\xef\xbf\xbd.jpg\""), std::string::npos) << text;
}

TEST(JsonRecords, BrowsingRecords) {
    struct Case {
        std::string got;
        const char* want;
    };
    // Pairs and triples are written as plain arrays without keys, so {1, 2} under folders becomes
    // [1,2] and a camera becomes ["Fuji X100","fuji",3]. Their order is part of the format.
    FacetCounts counts{.photos = 3,
                       .videos = 1,
                       .folders = {{1, 2}, {3, 4}},
                       .tags = {{"beach", 2}},
                       .tag_groups = {5},
                       .tag_group_names = {"nature"},
                       .people = {},
                       .trips = {7, 8},
                       .recent = 2,
                       .cameras = {{"Fuji X100", "fuji", 3}},
                       .no_location = 1};
    // Whole doubles keep a ".0", as in the bounds, while integers have none. An enum is written as
    // its lower-case word, and an error as the sentence meant for the user.
    const Case cases[] = {
        {json::write(Folder{4, "/x"}), R"({"id":4,"path":"/x"})"},
        {json::write(FolderInfo{4, "/x", 9, true}), R"({"id":4,"path":"/x","count":9,"feeds_master":true})"},
        {json::write(DayGroup{std::nullopt, 5, 0}), R"({"day":null,"count":5,"first_index":0})"},
        {json::write(DayGroup{"2024-02-29", 2, 5}), R"({"day":"2024-02-29","count":2,"first_index":5})"},
        {json::write(GeoPoint{1, -33.5, 151.25}), R"({"id":1,"lat":-33.5,"lon":151.25})"},
        {json::write(Bounds{1, 2, 3, 4}), R"({"south":1.0,"west":2.0,"north":3.0,"east":4.0})"},
        {json::write(counts), R"({"photos":3,"videos":1,"folders":[[1,2],[3,4]],"tags":[["beach",2]],"tag_groups":[5],)"
                              R"("tag_group_names":["nature"],"people":[],"trips":[7,8],"recent":2,)"
                              R"("cameras":[["Fuji X100","fuji",3]],"no_location":1})"},
        {json::write(LoadProgress{1, 2, 3, 4, 5, 6, 7, 8, 9}),
         R"({"photos":1,"shown":2,"hashed":3,"tagged":4,"scanned":5,"faces":6,"duplicates":7,"pending":8,)"
         R"("pending_videos":9})"},
        {json::write(SortOrder::Oldest), R"("oldest")"},
        {dump(ordered_json(VexloError::db("SELECT x"))), R"("Vexlo had a problem with its photo library data.")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonRecords, FacePeopleAndDuplicateRecords) {
    struct Case {
        std::string got;
        const char* want;
    };
    // The coordinates are floats and have to be written by their own short digits. Widened to
    // double first, 0.1f would come out as 0.10000000149011612.
    const FaceTile tile{.id = 5, .photo_id = 6, .mtime = 7, .size = 8, .x = 0.1f, .y = 0.2f, .w = 0.3f, .h = 0.25f};
    // Members not named here keep their defaults, which show up in the expected text: hidden,
    // confirmed, looks_mixed and custom_cover are false, unchecked is 0 and mixed is null.
    const FacePerson group{.id = 3,
                           .name = std::nullopt,
                           .photos = 2,
                           .faces = 4,
                           .samples = {11, 12},
                           .suggestion = Suggestion{9, "Ann", 0.75f}};
    const Photo photo{.id = 1, .folder_id = 2, .path = "/a.jpg", .size = 3, .mtime = 4};
    // A missing suggestion is written as null, and one without a person's name still has its name
    // key. An infinite float becomes null, just as NaN does. The photo inside a duplicate group is
    // written with the same keys as a photo on its own.
    const Case cases[] = {
        {json::write(tile), R"({"id":5,"photo_id":6,"mtime":7,"size":8,"x":0.1,"y":0.2,"w":0.3,"h":0.25})"},
        {json::write(FaceInfo{1, 2, "Bo", 0.5f, 0.5f, 0.1f, 0.1f}),
         R"({"id":1,"person_id":2,"person_name":"Bo","x":0.5,"y":0.5,"w":0.1,"h":0.1})"},
        {json::write(FaceInfo{1, std::nullopt, std::nullopt, 0, 0, 0, std::numeric_limits<float>::infinity()}),
         R"({"id":1,"person_id":null,"person_name":null,"x":0.0,"y":0.0,"w":0.0,"h":null})"},
        {json::write(UnsortedFace{tile, std::nullopt}),
         R"({"tile":{"id":5,"photo_id":6,"mtime":7,"size":8,"x":0.1,"y":0.2,"w":0.3,"h":0.25},"suggestion":null})"},
        {json::write(UnsortedFace{tile, Suggestion{9, std::nullopt, 0.5f}}),
         R"({"tile":{"id":5,"photo_id":6,"mtime":7,"size":8,"x":0.1,"y":0.2,"w":0.3,"h":0.25},)"
         R"("suggestion":{"person_id":9,"name":null,"score":0.5}})"},
        {json::write(group),
         R"({"id":3,"name":null,"hidden":false,"confirmed":false,"photos":2,"faces":4,"unchecked":0,)"
         R"("mixed":null,"looks_mixed":false,"samples":[11,12],"custom_cover":false,)"
         R"("suggestion":{"person_id":9,"name":"Ann","score":0.75}})"},
        {json::write(PersonInfo{1, "Ann", 4, std::nullopt}), R"({"id":1,"name":"Ann","count":4,"face_id":null})"},
        {json::write(FaceOverview{1, 2, 3, 4, 5, 6}),
         R"({"groups":1,"people":2,"unsorted":3,"hidden":4,"unchecked":5,"rev":6})"},
        {json::write(FaceView::Hidden), R"("hidden")"},
        {json::write(FaceOrder::Doubtful), R"("doubtful")"},
        {json::write(DupStatus{1, 2, 3, 4, 5, 6, true, false}),
         R"({"done":1,"total":2,"groups":3,"extra_files":4,"extra_bytes":5,"hidden":6,"paused":true,"held":false})"},
        {json::write(DupGroup{"abc", {photo}, 1, {}}),
         R"({"hash":"abc","photos":[{"id":1,"folder_id":2,"path":"/a.jpg","size":3,"mtime":4,"width":null,)"
         R"("height":null,"taken_at":null,"camera":null,"gps_lat":null,"gps_lon":null,"kind":"photo",)"
         R"("duration_ms":null,"missing":false}],"keeper":1,"synced":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    // A copy with just mixed set shows that an optional float is written by its short digits too;
    // 0.3f must not appear as 0.30000001192092896.
    FacePerson mixed = group;
    mixed.mixed = 0.3f;
    EXPECT_NE(json::write(mixed).find(R"("mixed":0.3,)"), std::string::npos);
}

// The desktop's toolkit switches to the user's number conventions; replies keep the point.
TEST(JsonRecords, NumbersKeepThePointUnderACommaDecimalLocale) {
    // Keeps the comma-decimal locale in force while this object lives.
    vexlo::test::CommaDecimals comma;
    // Without an active comma locale the checks below would pass without proving anything, so the
    // test fails here instead.
    ASSERT_TRUE(comma.active()) << "no comma-decimal locale could be made";
    EXPECT_EQ(dump(json_f32(0.87f)), "0.87");
    EXPECT_EQ(dump(json_f32(-12.5f)), "-12.5");
    EXPECT_EQ(dump(json_f64(48.8584)), "48.8584");
    // The streaming writer turns numbers into text on another path than dump, so it gets its own
    // check. The comma between the two elements must be the single one in the text.
    json::Writer w;
    w.begin_array();
    w.number_f32(0.1f);
    w.number(2.25);
    w.end_array();
    EXPECT_EQ(w.text(), "[0.1,2.25]");
    // Reading must not depend on the locale either: a C function such as strtod would stop at the
    // point here and give 0.
    EXPECT_EQ(*json::read_text<double>("0.87"), 0.87);
}
