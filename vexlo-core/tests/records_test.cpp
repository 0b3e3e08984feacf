/*
 * Checks Bounds through two tables of cases: what normalized() makes of a box, and what the JSON
 * reader accepts or answers. The first table compares optionals, where nullopt stands for a
 * refused box. The second hands its rows to expect_read, which wants either a good read or one
 * exact error text.
 */
#include "vexlo/core/records.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "read_expect.hpp"
#include "vexlo/core/json.hpp"

using vexlo::core::Bounds;
namespace json = vexlo::core::json;

TEST(Bounds, Normalized) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Bounds in;
        std::optional<Bounds> out;
    };
    // Numbers run south, west, north, east. A west above east is kept as a box over the 180th
    // meridian, so 170 to -170 spans -170 - 170 + 360 = 20 degrees.
    const Case cases[] = {
        {{50, 0, 40, 10}, std::nullopt},                       // south above north
        {{40, 0, 40, 10}, Bounds{40, 0, 40, 10}},              // zero height
        {{-100, -200, 100, 200}, Bounds{-90, -180, 90, 180}},  // span 400
        {{0, 170, 10, -170}, Bounds{0, 170, 10, -170}},        // 20 degrees across the 180th meridian
        {{0, 10, 10, 5}, Bounds{0, 10, 10, 5}},                // span 355
        {{0, -190, 10, 100}, Bounds{0, -180, 10, 100}},        // span 290
        {{0, -180, 10, 180}, Bounds{0, -180, 10, 180}},        // exactly 360
        {{0, 0, 95, 10}, Bounds{0, 0, 90, 10}},
        {{nan, 0, 10, 10}, std::nullopt},
        {{0, 0, 10, inf}, std::nullopt},
        {{0, -inf, 10, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.in.normalized(), c.out) << c.in.south << " " << c.in.west << " " << c.in.north << " " << c.in.east;
    }
}

TEST(Bounds, ReadsArrayOrObject) {
    struct Case {
        const char* text;
        std::optional<Bounds> box;
        const char* error;
    };
    // The array form goes by position, the object form by key in any order, and an unknown key
    // such as zoom is skipped. With both south and west absent, the error names south.
    const Case cases[] = {
        {"[10, 20, 30, 40]", Bounds{10, 20, 30, 40}, nullptr},
        {"[10.5, -20, 3e1, 40]", Bounds{10.5, -20, 30, 40}, nullptr},
        {"[10, 20, 30]", std::nullopt, "invalid length 3, expected struct Bounds with 4 elements"},
        {"[10, 20, 30, 40, 50]", std::nullopt, "invalid length 5, expected struct Bounds with 4 elements"},
        {"[10, \"20\", 30, 40]", std::nullopt, "invalid type: string \"20\", expected f64"},
        {R"({"east":4,"north":3,"zoom":9,"west":2,"south":1})", Bounds{1, 2, 3, 4}, nullptr},
        {R"({"south":1,"west":2,"north":3})", std::nullopt, "missing field `east`"},
        {R"({"north":3,"east":4})", std::nullopt, "missing field `south`"},
        {R"({"south":1,"south":1,"west":2,"north":3,"east":4})", std::nullopt, "duplicate field `south`"},
        {R"({"south":null,"west":2,"north":3,"east":4})", std::nullopt, "invalid type: null, expected f64"},
        {"\"box\"", std::nullopt, "invalid type: string \"box\", expected struct Bounds"},
        {"12", std::nullopt, "invalid type: integer `12`, expected struct Bounds"},
    };
    // A failed ASSERT inside expect_read leaves only that helper, so the remaining rows still run.
    for (const auto& c : cases) expect_read<Bounds>(c.text, c.box, c.error);
    // The star unwraps the reader's result, so what is compared is the inner optional: null is a
    // good read of no box.
    EXPECT_EQ(*json::read_text<std::optional<Bounds>>("null"), std::nullopt);
}
