/*
 * Pins down how a Recipe is cleaned, read from JSON, written back and applied to pictures. The
 * recipe tests work on values alone; the apply tests run recipes on plain pictures drawn in code
 * and compare sizes and single pixels. Reading and cleaning are separate steps: JSON may carry
 * values out of range, and clean brings them within it. The expected numbers are exact, so a
 * change in rounding, clamping or the order of the geometry steps shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/edit.hpp"

namespace vexlo::image {
namespace {

using edit::Crop;
using edit::Recipe;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Picture solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture p{w, h, PixelLayout::Rgb8, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) p.pixels.insert(p.pixels.end(), {r, g, b});
    return p;
}

// Pixels are three packed bytes without row padding, and nothing checks x and y, so both must lie
// inside the picture.
std::vector<std::uint8_t> px(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const auto* a = p.pixels.data() + (std::size_t(y) * p.width + x) * 3;
    return {a[0], a[1], a[2]};
}

Recipe with_crop(Crop c) {
    Recipe r;
    r.crop = c;
    return r;
}

TEST(EditRecipe, CleaningClampsOrDropsInOneWay) {
    struct Case {
        std::optional<Crop> in, out;
    };
    // A width of 1 leaves no room for an offset, so x 0.3 falls to 0 and the crop, now the whole
    // picture, is dropped; x 0.9 with width 0.5 slides back to 1 - 0.5 = 0.5. A width of 0 grows
    // to 0.02. One NaN or infinity drops the whole crop.
    for (const auto& c :
         {Case{Crop{0.0003f, 0, 1, 0.9996f}, std::nullopt}, Case{Crop{0.3f, 0, 1, 1}, std::nullopt},
          Case{Crop{0.1f, 0.1f, 0, 0.5f}, Crop{0.1f, 0.1f, 0.02f, 0.5f}},
          Case{Crop{0.9f, 0, 0.5f, 0.5f}, Crop{0.5f, 0, 0.5f, 0.5f}}, Case{Crop{0.2f, kNaN, 0.5f, 0.5f}, std::nullopt},
          Case{Crop{0.2f, 0, kInf, 0.5f}, std::nullopt}}) {
        EXPECT_EQ(with_crop(*c.in).clean().crop, c.out);
    }
    Recipe r;
    r.v = 5;
    r.turn = 7;
    r.brightness = 3;
    r.contrast = -7;
    // NaN and infinity reset to 0 instead of clamping, so -kInf must not come out as -1.
    r.saturation = kNaN;
    r.warmth = -kInf;
    const Recipe c = r.clean();
    EXPECT_EQ(c.v, 1u);
    EXPECT_EQ(c.turn, 3);
    EXPECT_EQ(c.brightness, 1.0f);
    EXPECT_EQ(c.contrast, -1.0f);
    EXPECT_EQ(c.saturation, 0.0f);
    EXPECT_EQ(c.warmth, 0.0f);
    EXPECT_EQ(c.clean(), c);
    Recipe four;
    four.turn = 4;
    EXPECT_TRUE(four.is_identity());
}

TEST(EditRecipe, JsonReadsDefaultsAndWritesTheTenKeys) {
    auto r = core::json::read_text<Recipe>(R"({"turn":7,"brightness":3})");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        edit::to_json(r->clean()),
        R"({"v":1,"turn":3,"flip":false,"crop":null,"brightness":1.0,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
    auto arr = core::json::read_text<Recipe>(R"([1,1,true,[0.1,0.2,0.5,0.5]])");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->crop, (Crop{0.1f, 0.2f, 0.5f, 0.5f}));
    EXPECT_EQ(
        edit::to_json(*arr),
        R"({"v":1,"turn":1,"flip":true,"crop":{"x":0.1,"y":0.2,"w":0.5,"h":0.5},"brightness":0.0,"contrast":0.0,"saturation":0.0,"warmth":0.0,"tint":0.0,"mono":false})");
    // Refused in turn: a turn of 256, a crop without h, a key given twice, eleven values for ten
    // fields, and a bare string.
    for (const char* bad : {R"({"turn":256})", R"({"crop":{"x":0,"y":0,"w":1}})", R"({"turn":1,"turn":2})",
                            R"([1,0,false,null,0,0,0,0,0,false,1])", R"("x")"})
        EXPECT_FALSE(core::json::read_text<Recipe>(bad)) << bad;
    EXPECT_NE(core::json::read_text<Recipe>(R"("x")").error().text().find("struct Recipe"), std::string::npos);
}

TEST(EditApply, GeometryTurnsThenMirrorsThenCrops) {
    const Picture q = testing::quadrants(400, 300);  // TL red, TR green, BL blue, BR white
    Recipe turn;
    turn.turn = 1;
    const Picture t = edit::apply(q, turn);
    EXPECT_EQ(t.width, 300u);
    EXPECT_EQ(t.height, 400u);
    EXPECT_EQ(px(t, 10, 10), px(q, 10, 290));  // a quarter turn brings the bottom-left to the top-left
    turn.flip = true;
    EXPECT_EQ(px(edit::apply(q, turn), 10, 10), px(q, 10, 10));  // then mirrored: the top-left again
    turn.flip = false;
    // The crop is measured on the turned picture: half of 300 is 150 wide by 400 high. Cropped
    // first, the source would have come out as 300x200.
    turn.crop = Crop{0, 0, 0.5f, 1};
    const Picture half = edit::apply(q, turn);
    EXPECT_EQ(half.width, 150u);
    EXPECT_EQ(half.height, 400u);

    const Picture hundred = solid(100, 100, 1, 2, 3);
    // 0.02 of 100 pixels is 2; of 10 pixels it is only 0.2, and the crop still keeps one pixel
    // each way.
    EXPECT_EQ(edit::apply(hundred, with_crop({0.999f, 0.999f, 0.02f, 0.02f})).width, 2u);
    const Picture ten = solid(10, 10, 1, 2, 3);
    const Picture corner = edit::apply(ten, with_crop({0.999f, 0.999f, 0.02f, 0.02f}));
    EXPECT_EQ(std::pair(corner.width, corner.height), std::pair(1u, 1u));
    EXPECT_EQ(edit::apply(q, Recipe{}).pixels, q.pixels);
}

TEST(EditApply, ColourTables) {
    struct Case {
        Recipe recipe;
        std::vector<std::uint8_t> in, out;
    };
    Recipe mono, sat, bright, warm;
    mono.mono = true;
    sat.saturation = 1;
    bright.brightness = 1;
    warm.warmth = 1;
    // Mono red is 0.2126 * 255 = 54. For saturation the grey of (200, 100, 100) is about 121.26
    // and each channel's distance from it doubles: 200 passes 255 and stops there, 100 falls to
    // 78.74, rounded to 79. Full warmth leaves white three quarters of its blue, 191.
    for (const auto& c : {Case{mono, {255, 0, 0}, {54, 54, 54}}, Case{sat, {200, 100, 100}, {255, 79, 79}},
                          Case{bright, {64, 64, 64}, {128, 128, 128}}, Case{warm, {255, 255, 255}, {255, 255, 191}}}) {
        const Picture out = edit::apply(solid(2, 2, c.in[0], c.in[1], c.in[2]), c.recipe);
        EXPECT_EQ(px(out, 1, 1), c.out);
    }
}

TEST(EditApply, FitEdgeOnlyShrinks) {
    const Picture p = solid(3000, 10, 9, 9, 9);
    // An edge of 0 sets no limit.
    EXPECT_EQ(edit::fit_edge(p, 0).width, 3000u);
    EXPECT_EQ(edit::fit_edge(p, 3000).width, 3000u);
    // The short side would be 10 / 3000 of a pixel, so it is held at 1.
    const Picture one = edit::fit_edge(p, 1);
    EXPECT_EQ(std::pair(one.width, one.height), std::pair(1u, 1u));
    const Picture small = edit::fit_edge(solid(400, 300, 9, 9, 9), 64);
    EXPECT_EQ(std::pair(small.width, small.height), std::pair(64u, 48u));
}

}  // namespace
}  // namespace vexlo::image
