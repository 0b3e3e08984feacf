/*
 * Pins the JSON form of LiveFilter, Slideshow and FilterSet from both sides. Values are written,
 * compared with literal text and read back to an equal value, while tables of texts go through
 * expect_read for the reader's rules and exact errors. The slideshow enums are also checked on
 * their own, as words and as arguments taken from a parsed object.
 */
#include "vexlo/core/slideshows.hpp"

#include <gtest/gtest.h>

#include "read_expect.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

using namespace vexlo::core;

namespace {

// Keys stand in the order the writer emits them, since the tests compare whole texts. A key added
// to LiveFilter has to be added here at the same place.
constexpr const char* kEmptyFilter =
    R"({"folder_id":null,"kind":null,"bounds":null,"since":null,"until":null,"tag":null,"person":null,)"
    R"("camera":null,"utag":null,"label":null,"recent_days":null,"set_name":null})";

}  // namespace

TEST(LiveFilter, WritesAllTwelveKeysAndReadsBack) {
    LiveFilter video;
    video.kind = MediaKind::Video;
    const std::string text = json::write(video);
    // Unset fields are written as null rather than left out, and the enum becomes its lowercase
    // word.
    EXPECT_EQ(text, R"({"folder_id":null,"kind":"video","bounds":null,"since":null,"until":null,"tag":null,)"
                    R"("person":null,"camera":null,"utag":null,"label":null,"recent_days":null,"set_name":null})");
    EXPECT_EQ(json::read_text<LiveFilter>(text), video);
    EXPECT_EQ(json::write(LiveFilter{}), kEmptyFilter);

    // No field is left empty, so a key lost in writing or reading breaks the comparison below. The
    // negative since and the largest 32-bit recent_days, 4294967295, cover the ends of what those
    // fields may hold.
    LiveFilter full{.folder_id = 1,
                    .kind = MediaKind::Photo,
                    .bounds = Bounds{1, 2, 3, 4},
                    .since = -100,
                    .until = 200,
                    .tag = "beach",
                    .person = 7,
                    .camera = "vendor:fuji",
                    .utag = "trip",
                    .label = "Beach photos",
                    .recent_days = 4294967295u,
                    .set_name = "Set"};
    const std::string full_text = json::write(full);
    // Whole doubles keep a decimal part in the text: south 1 is written as 1.0.
    EXPECT_NE(full_text.find(R"("bounds":{"south":1.0,"west":2.0,"north":3.0,"east":4.0})"), std::string::npos);
    EXPECT_EQ(json::read_text<LiveFilter>(full_text), full);
}

TEST(LiveFilter, ReadingRules) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // An array may stop early, and the fields it does not reach stay empty, but a thirteenth
    // element is an error. An enum reads from its word or from an object with that word as key and
    // null as value. Integers go by how they are spelled: 1e3 is whole, yet refused as floating
    // point 1000.0. For recent_days, 4294967296 is one past the range.
    const Case cases[] = {
        {"{}", nullptr},
        {"[]", nullptr},
        {R"({"kind":"video","colour":"red"})", nullptr},
        {R"({"kind":{"video":null},"bounds":[1,2,3,4],"tag":null})", nullptr},
        {R"([null,"video",{"south":1,"west":2,"north":3,"east":4}])", nullptr},
        {R"([1,null,null,null,null,null,null,null,null,null,5,"s"])", nullptr},
        {R"([1,null,null,null,null,null,null,null,null,null,5,"s",0])",
         "invalid length 13, expected struct LiveFilter with 12 elements"},
        {R"({"folder_id":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"since":1e3})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"recent_days":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"recent_days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"person":"7"})", "invalid type: string \"7\", expected i64"},
        {R"({"tag":"a","tag":"b"})", "duplicate field `tag`"},
        {R"({"tag":5})", "invalid type: integer `5`, expected a string"},
        {R"({"kind":"Video"})", "unknown variant `Video`, expected `photo` or `video`"},
        {R"({"bounds":[1,2,3]})", "invalid length 3, expected struct Bounds with 4 elements"},
        {R"("video")", "invalid type: string \"video\", expected struct LiveFilter"},
        {"5", "invalid type: integer `5`, expected struct LiveFilter"},
    };
    // With nullopt as the wanted value, good rows prove only that the text reads. The checks after
    // the loop look at the values.
    for (const auto& c : cases) expect_read<LiveFilter>(c.text, std::nullopt, c.error);
    // The unknown key must leave no trace: the result equals a filter with only its kind set.
    auto with_extra = json::read_text<LiveFilter>(R"({"kind":"video","colour":"red"})");
    LiveFilter want;
    want.kind = MediaKind::Video;
    EXPECT_EQ(with_extra, want);
    EXPECT_EQ(json::read_text<LiveFilter>("[]"), LiveFilter{});
}

namespace {

// Neighbouring flags differ (true, false, true, false), so a writer that swapped two of them would
// fail the exact text check.
Slideshow sample_show() {
    return Slideshow{.id = 3,
                     .name = "Summer",
                     .kind = SlideshowKind::Live,
                     .filter = LiveFilter{.tag = "beach"},
                     .cap = 0,
                     .seconds = 5,
                     .order = SlideshowOrder::Arranged,
                     .transition = SlideshowTransition::Zoom,
                     .fit = SlideshowFit::Fill,
                     .caption = true,
                     .screen_saver = false,
                     .daily_desktop = true,
                     .daily_lock = false,
                     .last_used = 1700000000,
                     .count = 12};
}

}  // namespace

TEST(Slideshow, WritesFifteenKeysAndReadsBack) {
    Slideshow s = sample_show();
    const std::string text = json::write(s);
    // Only the two ends of the text are compared. The rest of the filter in between is covered by
    // reading the text back.
    EXPECT_TRUE(text.starts_with(R"({"id":3,"name":"Summer","kind":"live","filter":{"folder_id":null,)")) << text;
    EXPECT_TRUE(text.ends_with(R"("cap":0,"seconds":5,"order":"arranged","transition":"zoom","fit":"fill",)"
                               R"("caption":true,"screen_saver":false,"daily_desktop":true,"daily_lock":false,)"
                               R"("last_used":1700000000,"count":12})"))
        << text;
    EXPECT_EQ(json::read_text<Slideshow>(text), s);

    // A slideshow without a filter still writes the key, with null as its value, and reads back as
    // having none.
    s.filter.reset();
    EXPECT_NE(json::write(s).find(R"("filter":null,)"), std::string::npos);
    EXPECT_EQ(json::read_text<Slideshow>(json::write(s)), s);
}

TEST(Slideshow, ReadingRules) {
    // A valid object, with one key replaced or dropped per case.
    const std::string base =
        R"("id":3,"name":"S","kind":"fixed","cap":0,"seconds":5,"order":"shuffle","transition":"fade",)"
        R"("fit":"fit","caption":false,"screen_saver":false,"daily_desktop":false,"daily_lock":false,)"
        R"("last_used":0)";
    // The text is an owning string because most rows are joined from base at run time; a plain
    // pointer into such a temporary would dangle.
    struct Case {
        std::string text;
        const char* error;
    };
    // The base text has no braces, no count and no filter, so a row adds its own ending. Filter
    // may be absent or null, but count and id are required. A repeated caption is reported as a
    // duplicate before its value 1 is looked at, so the wrong-type row spells out a text with a
    // single caption. That text also lacks later keys, yet the bad value is what gets reported.
    // Unlike LiveFilter, a short array is refused: 14 elements fail as 16 do.
    const Case cases[] = {
        {"{" + base + R"(,"count":1})", nullptr},
        {"{" + base + R"(,"count":1,"filter":null,"other":[1]})", nullptr},
        {"{" + base + "}", "missing field `count`"},
        {R"({"count":1})", "missing field `id`"},
        {"{" + base + R"(,"count":1,"count":2})", "duplicate field `count`"},
        {"{" + base + R"(,"count":1.0})", "invalid type: floating point `1.0`, expected i64"},
        {"{" + base + R"(,"count":1,"caption":1})", "duplicate field `caption`"},
        {R"({"id":3,"name":"S","kind":"fixed","cap":0,"seconds":5,"order":"Shuffle"})",
         "unknown variant `Shuffle`, expected one of `shuffle`, `oldest`, `newest`, `arranged`"},
        {R"({"id":3,"name":"S","kind":"fixed","cap":0,"seconds":5,"order":"shuffle","transition":"fade",)"
         R"("fit":"fit","caption":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"([3,"S","fixed",null,0,5,"arranged","cut","fill",true,false,false,true,9,1])", nullptr},
        {R"([3,"S","fixed",null,0,5,"arranged","cut","fill",true,false,false,true,9])",
         "invalid length 14, expected struct Slideshow with 15 elements"},
        {R"([3,"S","fixed",null,0,5,"arranged","cut","fill",true,false,false,true,9,1,0])",
         "invalid length 16, expected struct Slideshow with 15 elements"},
        {"true", "invalid type: boolean `true`, expected struct Slideshow"},
    };
    for (const auto& c : cases) expect_read<Slideshow>(c.text, std::nullopt, c.error);
    auto arr =
        json::read_text<Slideshow>(R"([3,"S","fixed",null,0,5,"arranged","cut","fill",true,false,false,true,9,1])");
    // The lines below look inside the result, so the test must stop here if the read failed.
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->order, SlideshowOrder::Arranged);
    // Pins the number behind the word: arranged is the last of shuffle, oldest, newest, arranged,
    // counted from 0.
    EXPECT_EQ(static_cast<int>(arr->order), 3);
    EXPECT_FALSE(arr->filter.has_value());
}

TEST(SlideshowEnums, WordsAndArguments) {
    EXPECT_EQ(word(SlideshowTransition::Cut), "cut");
    EXPECT_EQ(from_word<SlideshowOrder>("newest"), SlideshowOrder::Newest);
    // Words match by exact case, so a capital letter gives no value.
    EXPECT_EQ(from_word<SlideshowOrder>("Newest"), std::nullopt);
    auto args = json::parse(R"({"kind":"live","null":null})");
    ASSERT_TRUE(args);
    EXPECT_EQ(json::require<SlideshowKind>(*args, "kind"), SlideshowKind::Live);
    // A key holding null and a key that is not there both fail: require has no fallback value.
    EXPECT_FALSE(json::require<SlideshowKind>(*args, "null").has_value());
    EXPECT_FALSE(json::require<SlideshowKind>(*args, "absent").has_value());
}

TEST(FilterSet, AlwaysWritesTheFilterObject) {
    // A default filter is written as the full object with twelve nulls, where a Slideshow without
    // a filter writes a bare null. The first piece is made a std::string because two character
    // pointers cannot be joined with +.
    EXPECT_EQ(json::write(FilterSet{4, "Beach", {}}),
              std::string(R"({"id":4,"name":"Beach","filter":)") + kEmptyFilter + "}");
}
