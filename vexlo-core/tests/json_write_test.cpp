// The light writer gives the library's bytes for every value: numbers,
// escapes and invalid UTF-8 reach the page as they always did.
#include "vexlo/core/json_write.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vexlo/core/json_records.hpp"
#include "vexlo/core/records.hpp"

using namespace vexlo::core;

namespace {

// The expected text is not typed by hand: the same value is turned into ordered_json and dumped,
// so a difference in a single byte between the two writers fails.
template <class T>
void same_as_library(const T& v) {
    EXPECT_EQ(json::write(v), dump(ordered_json(v)));
}

}  // namespace

TEST(JsonWrite, ScalarsListsAndOptionalsMatchTheLibrary) {
    same_as_library(true);
    same_as_library(std::numeric_limits<std::int64_t>::min());
    same_as_library(std::numeric_limits<std::uint64_t>::max());
    same_as_library(std::uint8_t(200));
    for (double d : {0.0, -0.0, 3.0, 1.5, 0.1, 1e15, 1e16, 1e20, 1e-7, 123456789.125,
                     std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()})
        EXPECT_EQ(json::write(d), dump(json_f64(d))) << d;
    // JSON has no form for NaN or infinity, so both are expected as null.
    EXPECT_EQ(json::write(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json::write(-std::numeric_limits<double>::infinity()), "null");
    // The lengths 3 and 6 count bytes. For the last but one string the length is essential: built
    // from the pointer alone it would stop at the NUL and hold just "nul".
    for (std::string s : {std::string(""), std::string("a\"b\\c"), std::string("\n\r\t\b\f"),
                          std::string("\x01\x1f\x7f", 3), std::string("caf\xc3\xa9 \xe2\x82\xac"),
                          std::string("bad \xff\xfe end"), std::string("nul\0in", 6), std::string("/ and </script>")})
        same_as_library(s);
    same_as_library(std::vector<std::int64_t>{});
    same_as_library(std::vector<std::vector<std::int64_t>>{{1, 2}, {}, {-3}});
    same_as_library(std::optional<std::string>{});
    same_as_library(std::optional<std::string>{"x"});
    // An empty optional keeps its place in a list as null, so this gives two elements and not one.
    same_as_library(std::vector<std::optional<std::int64_t>>{std::nullopt, 4});
    same_as_library(std::pair<std::int64_t, std::uint64_t>{-1, 2});
    same_as_library(std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {3, 4}});
    same_as_library(MediaKind::Video);
    same_as_library(std::vector<SortOrder>{SortOrder::Oldest, SortOrder::Newest});
}

TEST(JsonWrite, NumbersInRecordsKeepTheirForms) {
    // The id must be written as an integer, since the largest int64 has no exact double. The
    // doubles keep a ".0" when whole, keep the sign of -0.0, turn NaN into null and write
    // exponents with at least two digits, as in 1e-07.
    EXPECT_EQ(json::write(std::vector<GeoPoint>{{1, -33.5, 151.25},
                                                {-2, 0.0, -0.0},
                                                {std::numeric_limits<std::int64_t>::max(), 41.0, 1e-7},
                                                {3, std::numeric_limits<double>::quiet_NaN(), 1e20}}),
              R"([{"id":1,"lat":-33.5,"lon":151.25},{"id":-2,"lat":0.0,"lon":-0.0},)"
              R"({"id":9223372036854775807,"lat":41.0,"lon":1e-07},{"id":3,"lat":null,"lon":1e+20}])");
    EXPECT_EQ(json::write(std::optional<Photo>{}), "null");
}

TEST(JsonWrite, ObjectsSeparateTheirFieldsAndNest) {
    json::Writer w;
    w.begin_object();
    w.field("a", 1);
    w.field("b", std::vector<std::string>{"x", "y"});
    // A key may be followed by a nested object in place of a plain value. No comma may come
    // between "c": and its brace, yet one is due before "d" once the empty object is closed.
    w.key("c");
    w.begin_object();
    w.end_object();
    w.key("d");
    // Widened to double, 0.1f would print as 0.10000000149011612. The float form has to give the
    // short 0.1.
    w.number_f32(0.1f);
    w.field("e", std::optional<bool>{});
    w.end_object();
    EXPECT_EQ(w.take(), R"({"a":1,"b":["x","y"],"c":{},"d":0.1,"e":null})");
}
