/*
 * Renders small collage pages and checks single pixels, so that a failure points to one rule:
 * crop, border, rounded corner, shadow, background or error text. page() builds a request in
 * millimetres that comes out at a known pixel size at 72 dpi; a test adds frames, calls render()
 * and reads colours back with at(). Photos are first saved into a TempDir, because a frame names a
 * file and holds no pixels.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/collage_render.hpp"

namespace vexlo::image {
namespace {

using collage::CollageRequest;
using collage::Rgb;
using testing::TempDir;

constexpr float kPx72 = 25.4f / 72.0f;  // one pixel at 72 dpi, in millimetres

// Steps three bytes per pixel with no padding between rows, so the picture must be 8-bit RGB and
// x, y must lie inside it. Pixel (29, 19) of a 30 x 20 page starts at (19 * 30 + 29) * 3 = 1797,
// the last three of 1800 bytes.
Rgb at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* px = p.pixels.data() + (std::size_t(y) * p.width + x) * 3;
    return {px[0], px[1], px[2]};
}

CollageRequest page(float w_px, float h_px) {
    CollageRequest r;
    r.paper_w_mm = w_px * kPx72;
    r.paper_h_mm = h_px * kPx72;
    r.dpi = 72;
    r.background = {10, 20, 30};
    return r;
}

TEST(CollageTemplates, TwelveLayoutsInTheirOrder) {
    const auto t = collage::templates();
    ASSERT_EQ(t.size(), 12u);
    EXPECT_EQ(t[0].id, "single");
    EXPECT_EQ(t[0].cells, (std::vector<collage::CellFrac>{{0, 0, 1, 1}}));
    EXPECT_EQ(t[11].id, "grid-3x3");
    EXPECT_EQ(t[11].cells[5], (collage::CellFrac{2.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}));
    EXPECT_EQ(t[8].cells[1], (collage::CellFrac{0, 0.6f, 0.5f, 0.4f}));
}

TEST(CollageRender, ShadowMeasuresFollowTheShorterSide) {
    struct Case {
        std::uint32_t w, h;
        float sigma;
        int offset, margin, taps;
    };
    for (const auto& c :
         {Case{1000, 1000, 15, 15, 45, 97}, Case{2480, 3508, 37.2f, 37, 112, 245}, Case{50, 50, 1, 1, 3, 5}}) {
        // Sigma is 1.5 % of the shorter side but at least 1: 2480 gives 37.2, while 50 would give
        // 0.75 and is raised to 1.
        const auto s = collage::shadow_measures(c.w, c.h);
        EXPECT_FLOAT_EQ(s.sigma, c.sigma) << c.w;
        EXPECT_EQ(s.offset, c.offset) << c.w;
        EXPECT_EQ(s.margin, c.margin) << c.w;
        EXPECT_EQ(s.taps, c.taps) << c.w;
    }
}

TEST(CollageRender, EmptyPageIsTheBackground) {
    auto pic = collage::render(page(30, 20));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 30u);
    EXPECT_EQ(pic->height, 20u);
    EXPECT_EQ(at(*pic, 29, 19), (Rgb{10, 20, 30}));
    auto bad = page(30, 20);
    bad.dpi = 601;
    EXPECT_EQ(collage::render(bad).error().text(), "The resolution must be between 72 and 600 dpi.");
}

TEST(CollageRender, CoverCropFollowsTheFocus) {
    TempDir dir;
    // A wide photo: left half red, right half green (quadrants: top red/green, bottom blue/white).
    const std::string photo = dir.file("wide.png");
    ASSERT_TRUE(collage::save(testing::quadrants(400, 100), photo, 72, 90));
    for (auto [focus, want] : {std::pair{0.0f, Rgb{255, 0, 0}}, {1.0f, Rgb{0, 255, 0}}}) {
        // The 400 x 100 photo already fills the page height, so only a strip 50 px wide shows:
        // focus 0 takes columns 0 to 49, focus 1 columns 350 to 399.
        auto req = page(50, 100);
        req.frames.push_back({photo, 0, 0, 1, 1, focus, 0.0f, 1});
        auto pic = collage::render(req);
        ASSERT_TRUE(pic) << pic.error().text();
        const Rgb got = at(*pic, 25, 20);
        EXPECT_NEAR(got.r, want.r, 8) << focus;
        EXPECT_NEAR(got.g, want.g, 8) << focus;
    }
}

TEST(CollageRender, BorderCornersAndShadow) {
    TempDir dir;
    const std::string photo = dir.file("grey.png");
    Picture grey{64, 64, PixelLayout::Rgb8, std::vector<std::uint8_t>(64 * 64 * 3, 128)};
    ASSERT_TRUE(collage::save(grey, photo, 72, 90));
    auto req = page(200, 200);
    req.background = {200, 200, 200};
    req.border = {255, 0, 0};
    req.border_mm = 5 * kPx72;
    req.corner_mm = 20 * kPx72;
    req.shadow = true;
    req.frames.push_back({photo, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1});  // 50..150 on both axes
    auto pic = collage::render(req);
    ASSERT_TRUE(pic) << pic.error().text();
    EXPECT_EQ(at(*pic, 100, 52), (Rgb{255, 0, 0}));       // the border band at the top edge
    EXPECT_EQ(at(*pic, 100, 100), (Rgb{128, 128, 128}));  // the photo
    // The corner arc is centred 20 px in from both edges, at (70, 70); this pixel lies about 26 px
    // from there, beyond the radius.
    EXPECT_EQ(at(*pic, 51, 51), (Rgb{200, 200, 200}));    // outside the rounded corner, above the shadow
    const Rgb shaded = at(*pic, 151, 100);                // right of the frame: in the offset shadow
    EXPECT_LT(shaded.r, 200);
    // The shadow may take away at most 35 %, with one level left for rounding: 200 * 0.65 - 1 =
    // 129.
    EXPECT_GE(shaded.r, std::uint8_t(200 * 0.65 - 1));
    EXPECT_EQ(at(*pic, 5, 5), (Rgb{200, 200, 200}));  // far away: untouched
}

TEST(CollageRender, UnreadablePhotoIsNamed) {
    TempDir dir;
    testing::write_bytes(dir.file("broken.jpg"), {0xff, 0xd8, 0xff, 0x00});
    auto req = page(20, 20);
    req.frames.push_back({dir.file("broken.jpg"), 0, 0, 1, 1, 0.5f, 0.5f, 1});
    auto pic = collage::render(req);
    ASSERT_FALSE(pic);
    EXPECT_EQ(pic.error().kind(), core::VexloError::Kind::Image);
    // Only the beginning is compared, since the decoder's own reason follows; the photo is named
    // without its folder.
    EXPECT_TRUE(pic.error().text().starts_with("broken.jpg could not be read: ")) << pic.error().text();
}

}  // namespace
}  // namespace vexlo::image
