/*
 * Checks that collages are encoded in the format their file ending names and saved without harming
 * other files. Small pictures go through save, save_over or encode_to, and the results are checked
 * as raw header bytes, by decoding them again, or by counting what is left in a temporary folder.
 * The last test covers the conversion from paper size to pixels and its limits.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::image {
namespace {

using collage::Kind;
using testing::TempDir;

// Two lower-case digits a byte, so that a failed comparison prints readable bytes.
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

// Counts every entry directly in the folder, so a leftover temporary file shows up as well.
std::size_t files_in(const std::filesystem::path& dir) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(CollageEncode, EndingsChooseTheKind) {
    EXPECT_EQ(collage::kind_from_ext("JPEG"), Kind::Jpeg);
    EXPECT_EQ(collage::kind_from_ext("jpg"), Kind::Jpeg);
    EXPECT_EQ(collage::kind_from_ext("Png"), Kind::Png);
    EXPECT_EQ(collage::kind_from_ext("gif"), Kind::Gif);
    EXPECT_EQ(collage::kind_from_ext("WEBP"), Kind::WebP);
    EXPECT_EQ(collage::kind_from_ext("tif"), std::nullopt);
    // A dot in a folder name is not an ending.
    EXPECT_EQ(collage::kind_of_path("/a.b/Collage"), std::nullopt);
}

TEST(CollageEncode, PhysChunkFollowsIhdr) {
    TempDir dir;
    const auto pic = testing::photo_like(40, 30);
    auto saved = collage::save(pic, dir.file("page.png"), 300, 90);
    ASSERT_TRUE(saved) << saved.error().text();
    const auto bytes = testing::read_bytes(*saved);
    // 8 bytes of signature, 25 of IHDR chunk and 21 of pHYs chunk make 54, which puts the pHYs
    // chunk at offset 33.
    ASSERT_GT(bytes.size(), 54u);
    EXPECT_EQ(hex(bytes.data(), 8), "89504e470d0a1a0a");
    EXPECT_EQ(hex(bytes.data() + 12, 4), hex(reinterpret_cast<const std::uint8_t*>("IHDR"), 4));
    // 300 dpi is 300 / 0.0254 = 11811 pixels per metre, 2e23 in hexadecimal, stored once for each
    // axis.
    EXPECT_EQ(hex(bytes.data() + 33, 21), "000000097048597300002e2300002e230178a53f76");
    for (auto [dpi, ppm] : {std::pair{72u, 2835u}, {96u, 3780u}, {150u, 5906u}, {600u, 23622u}}) {
        const auto c = collage::phys_chunk(dpi);
        // The horizontal density follows four bytes of length and four of type. 72 dpi gives
        // 2834.6, so the expected 2835 also pins the rounding.
        EXPECT_EQ((std::uint32_t(c[8]) << 24) | (c[9] << 16) | (c[10] << 8) | c[11], ppm) << dpi;
    }
    auto back = decode::decode_oriented(*saved);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixels, pic.pixels);  // PNG is lossless
}

TEST(CollageEncode, JpegCarriesDensityAndClampedQuality) {
    const auto pic = testing::photo_like(64, 48);
    auto jfif_density = [](const std::vector<std::uint8_t>& b) {
        // SOI, APP0 "JFIF\0", version (2), unit (1), Xdensity (2), Ydensity (2).
        EXPECT_EQ(hex(b.data(), 4), "ffd8ffe0");
        return std::tuple{int(b[13]), (b[14] << 8) | b[15], (b[16] << 8) | b[17]};
    };
    // JFIF keeps density in 16 bits, so 70000 has to be held at 65535 instead of wrapping to 4464.
    for (auto [dpi, want] : {std::pair{600u, 600}, {70000u, 65535}}) {
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(collage::encode_to(pic, out, Kind::Jpeg, dpi, 90));
        EXPECT_EQ(jfif_density(out), std::tuple(1, want, want)) << dpi;
    }
    std::vector<std::uint8_t> q0, q1, q150, q100;
    ASSERT_TRUE(collage::encode_to(pic, q0, Kind::Jpeg, 72, 0));
    ASSERT_TRUE(collage::encode_to(pic, q1, Kind::Jpeg, 72, 1));
    ASSERT_TRUE(collage::encode_to(pic, q150, Kind::Jpeg, 72, 150));
    ASSERT_TRUE(collage::encode_to(pic, q100, Kind::Jpeg, 72, 100));
    // Equal bytes show that quality 0 is treated as 1, and 150 as 100.
    EXPECT_EQ(q0, q1);
    EXPECT_EQ(q150, q100);
}

TEST(CollageEncode, GifAndWebpDecodeBack) {
    TempDir dir;
    const auto pic = testing::quadrants(32, 32);
    for (const char* name : {"q.gif", "q.webp"}) {
        auto saved = collage::save(pic, dir.file(name), 72, 90);
        ASSERT_TRUE(saved) << name << ": " << saved.error().text();
        auto back = decode::decode_oriented(*saved);
        ASSERT_TRUE(back) << name;
        const auto rgb = to_rgb8(*back);
        ASSERT_EQ(rgb.width, 32u);
        // Four flat colours survive a 256-colour palette within a step or two.
        for (auto [x, y] : {std::pair{2, 2}, {30, 2}, {2, 30}, {30, 30}})
            for (int c = 0; c < 3; ++c) {
                // Three bytes a pixel: x 30, y 2 starts at (2 * 32 + 30) * 3 = 282. The samples
                // lie two pixels in from the outer edges, far from the borders between colours,
                // where lossy coding may blend them.
                const std::size_t i = (std::size_t(y) * 32 + std::size_t(x)) * 3 + std::size_t(c);
                EXPECT_NEAR(rgb.pixels[i], pic.pixels[i], 4) << name << " " << x << "," << y;
            }
    }
    const auto bytes = testing::read_bytes(dir.file("q.gif"));
    EXPECT_EQ(bytes.back(), 0x3b);  // the GIF trailer
}

TEST(CollageEncode, RefusalsLeaveNoFile) {
    TempDir dir;
    const auto pic = testing::photo_like(8, 8);
    for (const char* name : {"page.tif", "page"}) {
        auto saved = collage::save(pic, dir.file(name), 72, 90);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().kind(), core::VexloError::Kind::Invalid);
        EXPECT_EQ(saved.error().text(), collage::kWrongEnding);
    }
    // GIF stores its width in 16 bits, so 70000 cannot be written. The ending is valid here, so
    // the refusal has the kind Image, not Invalid.
    Picture wide{70000, 1, PixelLayout::Rgb8, std::vector<std::uint8_t>(70000 * 3, 9)};
    auto gif = collage::save(wide, dir.file("wide.gif"), 72, 90);
    ASSERT_FALSE(gif);
    EXPECT_EQ(gif.error().kind(), core::VexloError::Kind::Image);
    // Covers all three refusals at once, temporary files included.
    EXPECT_EQ(files_in(dir.path()), 0u);
}

TEST(CollageEncode, NeverReplacesAFile) {
    TempDir dir;
    const auto pic = testing::photo_like(8, 8);
    testing::write_bytes(dir.file("Collage.png"), {1, 2, 3});
    // A file made at the chosen name after the name was chosen stays; the save takes the next free one.
    auto saved = collage::save(pic, dir.file("Collage.png"), 72, 90);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, dir.file("Collage 2.png"));
    EXPECT_EQ(testing::read_bytes(dir.file("Collage.png")), (std::vector<std::uint8_t>{1, 2, 3}));
    testing::write_bytes(dir.file("Collage 3.png"), {4});
    // The plain name, 2 and 3 are taken by now, so 4 is the first free number.
    EXPECT_EQ(files::free_name(dir.path().string(), "Collage", "png"), dir.file("Collage 4.png"));
    EXPECT_EQ(files_in(dir.path()), 3u);  // no temporary left
}

TEST(CollageEncode, SaveOverReplacesOnlyOnSuccess) {
    TempDir dir;
    const auto target = dir.file("full.png");
    testing::write_bytes(target, {7});
    Picture wide{70000, 1, PixelLayout::Rgb8, std::vector<std::uint8_t>(70000 * 3, 9)};
    // A failed save_over must not create full.gif either; the count at the end would show it.
    EXPECT_FALSE(collage::save_over(wide, dir.file("full.gif"), 72, 90));
    ASSERT_TRUE(collage::save_over(testing::photo_like(8, 8), target, 72, 90));
    // The old file was a single byte, so a greater size proves that it was replaced.
    EXPECT_GT(testing::read_bytes(target).size(), 1u);
    EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(CollagePage, PixelsOfPaper) {
    struct Case {
        float w, h;
        std::uint32_t dpi;
        std::uint32_t pw, ph;
    };
    // Pixels are millimetres / 25.4 * dpi, rounded: 297 at 300 dpi is 3507.9, so 3508. A zero or
    // negative side becomes 1, and 693.6 at 600 dpi lands exactly on the limit of 16384.
    for (const auto& c : {Case{210, 297, 300, 2480, 3508}, Case{210, 297, 72, 595, 842}, Case{101.6f, 0, 72, 288, 1},
                          Case{693.6f, -3, 600, 16384, 1}}) {
        auto px = collage::page_px(c.w, c.h, c.dpi);
        ASSERT_TRUE(px) << c.w;
        EXPECT_EQ(*px, std::pair(c.pw, c.ph)) << c.w;
    }
    // A tenth of a millimetre more rounds to 16387, just over the limit.
    auto big = collage::page_px(693.7f, 10, 600);
    ASSERT_FALSE(big);
    EXPECT_EQ(
        big.error().text(),
        "That page would be 16387 by 236 pixels; the longest side can be at most 16384. Choose a smaller page or a "
        "lower resolution.");
    for (std::uint32_t dpi : {71u, 601u})
        EXPECT_EQ(collage::page_px(10, 10, dpi).error().text(), "The resolution must be between 72 and 600 dpi.");
    // 72 and 600 are themselves allowed.
    EXPECT_TRUE(collage::page_px(10, 10, 72));
    EXPECT_TRUE(collage::page_px(10, 10, 600));
}

}  // namespace
}  // namespace vexlo::image
