#include "vexlo/image/decode.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <zlib.h>

#include "fixtures.hpp"
#include "vexlo/image/exif.hpp"
#include "vexlo/image/heic.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/core/cloudlib.hpp"

namespace vexlo::image {
namespace {

using testing::TempDir;

struct Sample {
    int r, g, b;
};

// Converts the whole picture to RGB on each call, so callers may pass any layout that to_rgb8
// takes, but it is too slow for a loop over pixels. The position is not checked against the size.
Sample sample_at(const Picture& p, std::uint32_t x, std::uint32_t y) {
    const Picture rgb = to_rgb8(p);
    const std::uint8_t* d = rgb.pixels.data() + (std::size_t(y) * rgb.width + x) * 3;
    return {d[0], d[1], d[2]};
}

// The nearest of the four quadrant colours, as one letter.
char colour(Sample c) {
    // The order of refs must match the letters in names. Picking the smallest squared distance
    // lets lossy formats drift: (250, 8, 5) is 114 away from red and far from the others, so it
    // still reads as R.
    const Sample refs[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const char names[] = "RGBW";
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < 4; ++i) {
        const int d = (c.r - refs[i].r) * (c.r - refs[i].r) + (c.g - refs[i].g) * (c.g - refs[i].g) +
                      (c.b - refs[i].b) * (c.b - refs[i].b);
        if (d < best_d) best_d = d, best = i;
    }
    return names[best];
}

// Corners read top-left, top-right, bottom-left, bottom-right.
std::string corners(const Picture& p) {
    // Staying 3 px inside avoids edge blur from lossy codecs. Both sides must be at least 4 px, or
    // the unsigned width - 1 - m wraps round. A 64 px wide picture is read at x = 3 and x = 60.
    const std::uint32_t m = 3;
    return {colour(sample_at(p, m, m)), colour(sample_at(p, p.width - 1 - m, m)),
            colour(sample_at(p, m, p.height - 1 - m)), colour(sample_at(p, p.width - 1 - m, p.height - 1 - m))};
}

TEST(Decode, ExtensionClasses) {
    struct Case {
        const char* path;
        bool jpeg, heif;
    };
    // The class comes from the last extension, in any letter case. A name that is only ".jpg" has
    // no extension, a dot in a folder name does not count, and stray bytes before "jpg" make it a
    // different extension.
    const Case cases[] = {
        {"/a/b.jpg", true, false},       {"/a/B.JPG", true, false},  {"x.JpEg", true, false},
        {"/a/b.jpe", false, false},      {"/a/noext", false, false}, {"/a/.jpg", false, false},
        {"/a.jpg/b", false, false},      {"c.HEIC", false, true},    {"c.heif", false, true},
        {"c.\xff\xfejpg", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode::is_jpeg(c.path), c.jpeg) << c.path;
        EXPECT_EQ(decode::is_heif(c.path), c.heif) << c.path;
    }
}

TEST(Decode, EveryFormatDecodes) {
    TempDir dir;
    const std::string src = dir.file("src.png");
    // The red rectangle covers only the top left quarter, x 0 to 29 and y 0 to 19, so a picture
    // that is mirrored or shifted no longer matches both samples read below.
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "60x40", "xc:#3366cc", "-fill", "red", "-draw",
                            "rectangle 0,0 29,19", src}),
              0);
    struct Case {
        const char* name;
        bool alpha_ok;
    };
    for (const char* name : {"a.jpg", "a.png", "a.gif", "a.webp", "a.tif", "a.tiff"})
        ASSERT_EQ(testing::run({testing::kConvert, src, dir.file(name)}), 0) << name;
    // What cameras and phones also write: a BigTIFF, and an animated WebP
    // whose first frame is the picture.
    ASSERT_EQ(testing::run({"/usr/bin/tiffcp", "-8", dir.file("a.tif"), dir.file("big.tif")}), 0);
    // An interlaced PNG is read in passes, not row by row.
    ASSERT_EQ(testing::run({testing::kConvert, src, "-interlace", "PNG", dir.file("interlaced.png")}), 0);
    // The second frame is plain green, so returning it, or blending it over the first, would fail
    // the colour checks.
    const std::string second = dir.file("second.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "60x40", "xc:green", second}), 0);
    ASSERT_EQ(testing::run({"/usr/bin/img2webp", "-loop", "0", "-lossless", src, "-d", "200", second, "-o",
                            dir.file("anim.webp")}),
              0);
    for (const char* name :
         {"a.jpg", "a.png", "interlaced.png", "a.gif", "a.webp", "a.tif", "a.tiff", "big.tif", "anim.webp"}) {
        const std::string out = dir.file(name);
        // The size read from metadata is checked apart from the decoded size, since the two come
        // from different calls that have to agree.
        const auto m = meta::read_meta(out);
        EXPECT_EQ(m.width, 60u) << name;
        EXPECT_EQ(m.height, 40u) << name;
        auto pic = decode::decode_oriented(out);
        ASSERT_TRUE(pic.has_value()) << name << ": " << pic.error().log_form();
        EXPECT_EQ(pic->width, 60u) << name;
        EXPECT_EQ(pic->height, 40u) << name;
        EXPECT_EQ(colour(sample_at(*pic, 5, 5)), 'R') << name;
        // (50, 30) lies in the background #3366cc. The tolerance of 12 levels leaves room for JPEG
        // loss: red may come back as 39 to 63 around 0x33 = 51.
        const Sample c = sample_at(*pic, 50, 30);
        EXPECT_NEAR(c.r, 0x33, 12) << name;
        EXPECT_NEAR(c.b, 0xcc, 12) << name;
        // The same bytes from memory.
        auto mem = decode::decode_scaled_bytes(name, testing::read_bytes(out), 256);
        ASSERT_TRUE(mem.has_value()) << name;
        EXPECT_EQ(mem->width, 60u);
    }
    const std::string heic = dir.file("a.heic");
    ASSERT_EQ(testing::run({testing::kHeifEnc, "-q", "90", "-o", heic, src}), 0);
    // The edge of 256 is larger than the picture, and it stays 60 x 40: a scaled decode does not
    // enlarge.
    auto pic = decode::decode_scaled(heic, 256);
    ASSERT_TRUE(pic.has_value()) << pic.error().log_form();
    EXPECT_EQ(pic->layout, PixelLayout::Rgb8);
    EXPECT_EQ(pic->width, 60u);
    EXPECT_EQ(pic->height, 40u);
    EXPECT_EQ(colour(sample_at(*pic, 5, 5)), 'R');
    EXPECT_EQ(heic::dimensions(heic), (std::pair<std::uint32_t, std::uint32_t>{60, 40}));
    // Edge 0 asks HEIC for the full picture, and the upper-case extension must lead to the same
    // decoder as the lower-case one.
    auto mem = decode::decode_scaled_bytes("x.HEIC", testing::read_bytes(heic), 0);
    ASSERT_TRUE(mem.has_value());
    EXPECT_EQ(mem->width, 60u);
    // The extension decides: JPEG bytes named .heic go to libheif and fail there.
    auto wrong = decode::decode_scaled_bytes("x.heic", testing::read_bytes(dir.file("a.jpg")), 0);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), core::VexloError::Kind::Image);
    // A file that is missing and a file that is not HEIF both give an empty result, so a caller
    // cannot tell the two apart from this call alone.
    EXPECT_FALSE(heic::dimensions(dir.file("missing.heic")).has_value());
    EXPECT_FALSE(heic::dimensions(dir.file("a.jpg")).has_value());
}

// The picture as 8-bit RGBA, grey repeated and alpha opaque where there is none.
std::vector<std::uint8_t> as_rgba(const Picture& p) {
    // The channel count is worked out from the row size, so rows must be 8-bit and unpadded and
    // the width not zero. A grey-alpha pixel {90, 200} has ch = 2 and becomes 90, 90, 90, 200; a
    // grey or RGB pixel gets alpha 255.
    const int ch = int(p.row_bytes() / p.width);
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(p.width) * p.height * 4);
    for (std::size_t i = 0; i < std::size_t(p.width) * p.height; ++i) {
        const std::uint8_t* d = p.pixels.data() + i * ch;
        const bool grey = ch <= 2;
        out.insert(out.end(), {d[0], grey ? d[0] : d[1], grey ? d[0] : d[2],
                               ch == 2   ? d[1]
                               : ch == 4 ? d[3]
                                         : std::uint8_t(255)});
    }
    return out;
}

TEST(Decode, PngsOfEveryLayoutAndRowFilterReadAsImageMagickReadsThem) {
    TempDir dir;
    // Noise over a gradient, with alpha, at an odd width: every filter has work.
    constexpr std::uint32_t kW = 97, kH = 61;
    std::vector<std::uint8_t> raw;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x) {
            // The products wrap at 32 bits on purpose and serve as repeatable noise, so each run
            // tests the same bytes. At (0, 0) n is 17, which gives red 1, green 0 and blue 0: the
            // very colour the "transparent" case below names. Changing this formula means changing
            // that case too.
            const std::uint32_t n = (x * 2654435761u) ^ (y * 40503u + 17u);
            raw.insert(raw.end(), {std::uint8_t(x * 2 + (n & 15)), std::uint8_t(y * 4 + (n >> 8 & 31)),
                                   std::uint8_t(n >> 16), std::uint8_t(255 - x - y)});
        }
    const std::string src = dir.file("src.rgba");
    testing::write_bytes(src, raw);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        PixelLayout layout;
    };
    std::vector<Case> cases;
    // Each entry pairs converter options with the layout the decoder must report. Leaving out
    // "-alpha off" keeps the alpha channel, and that is what separates GreyA8 from Grey8 and Rgba8
    // from Rgb8. With seven qualities each, the table gives 28 cases.
    const std::vector<std::pair<std::vector<std::string>, PixelLayout>> layouts = {
        {{"-alpha", "off", "-colorspace", "gray"}, PixelLayout::Grey8},
        {{"-colorspace", "gray"}, PixelLayout::GreyA8},
        {{"-alpha", "off"}, PixelLayout::Rgb8},
        {{}, PixelLayout::Rgba8}};
    // The tens of the quality are zlib's level (0: stored blocks), the ones the row filter (5: chosen per row).
    for (const auto& [options, layout] : layouts)
        for (const char* quality : {"90", "91", "92", "93", "94", "95", "05"}) {
            cases.push_back({"plain", options, layout});
            cases.back().options.insert(cases.back().options.end(), {"-quality", quality});
        }
    // Layouts libpng expands: a palette, a transparent colour (the top left pixel's), 16 bits, interlaced rows.
    cases.push_back({"palette", {"-alpha", "off", "-colors", "200", "-define", "png:color-type=3"}, PixelLayout::Rgb8});
    // The colour key takes no channel in the file, yet the pixels marked by it must come back with
    // an alpha, hence Rgba8 for a file written as plain RGB.
    cases.push_back({"transparent",
                     {"-alpha", "off", "-transparent", "rgb(1,0,0)", "-define", "png:color-type=2"},
                     PixelLayout::Rgba8});
    // The file stores 16 bits per sample, but the decoder is expected to hand back 8-bit RGBA.
    cases.push_back({"sixteen", {"-depth", "16", "-define", "png:bit-depth=16"}, PixelLayout::Rgba8});
    cases.push_back({"interlaced", {"-interlace", "PNG"}, PixelLayout::Rgba8});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string png = dir.file("case" + std::to_string(i) + ".png");
        // Raw RGBA has no header, so size and depth must stand before the input name; the options
        // of the case follow it because they change the picture already read.
        std::vector<std::string> argv = {testing::kConvert, "-size", "97x61", "-depth", "8", "rgba:" + src};
        argv.insert(argv.end(), cases[i].options.begin(), cases[i].options.end());
        argv.push_back(png);
        ASSERT_EQ(testing::run(argv), 0) << cases[i].name << " " << i;
        std::string expected;
        // The reference is ImageMagick's reading of the finished PNG, not the raw noise, since a
        // palette or a grey conversion has already changed the pixels by then.
        ASSERT_EQ(testing::run({testing::kConvert, png, "-depth", "8", "rgba:-"}, &expected), 0);
        const auto bytes = testing::read_bytes(png);
        auto pic = decode::decode_scaled_bytes("x.png", bytes, 0);
        ASSERT_TRUE(pic.has_value()) << cases[i].name << " " << i << ": " << pic.error().log_form();
        ASSERT_EQ(pic->width, kW);
        ASSERT_EQ(pic->height, kH);
        EXPECT_EQ(pic->layout, cases[i].layout) << cases[i].name << " " << i;
        const auto got = as_rgba(*pic);
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both strings
        // of 97 * 61 * 4 = 23668 bytes.
        EXPECT_TRUE(std::string(got.begin(), got.end()) == expected) << cases[i].name << " " << i;
    }
}

TEST(Decode, OrientationsTurnUpright) {
    // Expected corners (TL, TR, BL, BR) after each orientation of R G / B W.
    const char* expected[] = {"RGBW", "RGBW", "GRWB", "WBGR", "BWRG", "RBGW", "BRWG", "WGBR", "GWRB", "RGBW"};
    TempDir dir;
    const Picture base = testing::quadrants(64, 32);
    for (int o = 0; o <= 9; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const std::string path = dir.file("o" + std::to_string(o) + ".jpg");
        testing::write_jpeg(path, base, 95);
        // For 1 the file stays just as write_jpeg left it; the other values, the invalid ones
        // included, are written by exiftool, whose -n takes the plain number.
        if (o != 1) {
            ASSERT_EQ(testing::run({testing::kExiftool, "-q", "-n", "-overwrite_original",
                                    "-IFD0:Orientation=" + std::to_string(o), path}),
                      0);
        }
        EXPECT_EQ(meta::read_orientation(path), (o >= 1 && o <= 8) ? o : 1);
        for (bool scaled : {false, true}) {
            auto pic = scaled ? decode::decode_scaled(path, 32) : decode::decode_oriented(path);
            ASSERT_TRUE(pic.has_value());
            // Orientations 5 to 8 include a quarter turn, so width and height change places: 64 x
            // 32 comes back as 32 x 64, and the scaled 32 x 16 as 16 x 32.
            const bool swapped = o >= 5 && o <= 8;
            const std::uint32_t w = scaled ? 32 : 64, h = scaled ? 16 : 32;  // edge 32 decodes at 1/2
            EXPECT_EQ(pic->width, swapped ? h : w);
            EXPECT_EQ(pic->height, swapped ? w : h);
            EXPECT_EQ(corners(*pic), expected[o]);
        }
        // The in-memory transform agrees with the file road.
        EXPECT_EQ(corners(decode::apply_orientation(base, std::uint16_t(o))), expected[o]);
    }
}

TEST(Decode, JpegDctScaleIsTheSmallestThatCovers) {
    TempDir dir;
    const std::string big = dir.file("big.jpg");
    testing::write_jpeg(big, testing::photo_like(4000, 3000), 80);
    const std::string small = dir.file("small.JPG");
    testing::write_jpeg(small, testing::photo_like(300, 200), 80);
    struct Case {
        std::string path;
        std::uint32_t edge, w, h;
    };
    // The scales seen here are 1/8, 1/4, 1/2 and 1, and the longer side must reach the edge. For
    // 4000 x 3000, edge 500 is met by 1/8 (500 x 375) but 501 needs 1/4 (1000 x 750). The small
    // picture at edge 256 stays whole because 1/2 gives only 150. Sizes round up: 300 / 8 = 37.5
    // becomes 38. Edge 0 gives a JPEG's smallest scale, unlike HEIC, where it gives the full
    // picture.
    const Case cases[] = {
        {big, 256, 500, 375},    {big, 0, 500, 375},      {big, 500, 500, 375},   {big, 501, 1000, 750},
        {big, 1600, 2000, 1500}, {big, 3001, 4000, 3000}, {small, 256, 300, 200}, {small, 20, 38, 25},
    };
    for (const auto& c : cases) {
        auto pic = decode::decode_scaled(c.path, c.edge);
        ASSERT_TRUE(pic.has_value());
        EXPECT_EQ(pic->width, c.w) << c.path << " edge " << c.edge;
        EXPECT_EQ(pic->height, c.h) << c.path << " edge " << c.edge;
    }
    // ".jpe" is not in the JPEG class: full size through the generic road.
    std::filesystem::copy_file(small, dir.file("small.jpe"));
    auto pic = decode::decode_scaled(dir.file("small.jpe"), 20);
    ASSERT_TRUE(pic.has_value());
    EXPECT_EQ(pic->width, 300u);
}

TEST(Decode, HeicSmallPicturesComeFromItsOwnThumbnailWhenItIsLargeEnough) {
    TempDir dir;
    const std::string src = dir.file("src.jpg");
    testing::write_jpeg(src, testing::quadrants(640, 480), 95);
    const std::string heic = dir.file("thumbed.heic");
    ASSERT_EQ(testing::run({testing::kHeifEnc, "-q", "90", "-t", "320", "-o", heic, src}), 0);
    struct Case {
        std::uint32_t edge, w, h;
    };
    // Up to the thumbnail's own 320 px it stands in; above that, and with no edge, the picture itself.
    for (const Case c : {Case{256, 320, 240}, Case{320, 320, 240}, Case{321, 640, 480}, Case{0, 640, 480}}) {
        auto pic = decode::decode_scaled(heic, c.edge);
        ASSERT_TRUE(pic.has_value()) << pic.error().log_form();
        EXPECT_EQ(pic->width, c.w) << "edge " << c.edge;
        EXPECT_EQ(pic->height, c.h) << "edge " << c.edge;
        EXPECT_EQ(colour(sample_at(*pic, 5, 5)), 'R') << "edge " << c.edge;
        // The white corner shows that the thumbnail holds the whole picture; the size alone would
        // not reveal a cut-out.
        EXPECT_EQ(colour(sample_at(*pic, pic->width - 5, pic->height - 5)), 'W') << "edge " << c.edge;
        auto mem = decode::decode_scaled_bytes("x.heic", testing::read_bytes(heic), c.edge);
        ASSERT_TRUE(mem.has_value());
        EXPECT_EQ(mem->width, c.w) << "edge " << c.edge;
    }
    // Without a thumbnail a small picture still comes from the full one.
    const std::string plain = dir.file("plain.heic");
    ASSERT_EQ(testing::run({testing::kHeifEnc, "-q", "90", "-o", plain, src}), 0);
    // A size of 640 for an edge of 256 is correct: the edge lets a thumbnail stand in but does not
    // make the decoder shrink a HEIC, so callers must accept a larger result.
    auto pic = decode::decode_scaled(plain, 256);
    ASSERT_TRUE(pic.has_value());
    EXPECT_EQ(pic->width, 640u);
}

TEST(Decode, JpegRoadFallsBackToTheGenericCodecs) {
    TempDir dir;
    // PNG data behind a .jpg name.
    const std::string png_as_jpg = dir.file("really-png.jpg");
    // The "png:" prefix forces the format; otherwise the converter would go by the .jpg ending and
    // write a real JPEG.
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "40x20", "xc:red", "png:" + png_as_jpg}), 0);
    auto pic = decode::decode_scaled(png_as_jpg, 8);
    ASSERT_TRUE(pic.has_value()) << pic.error().log_form();
    EXPECT_EQ(pic->width, 40u);
    // CMYK JPEG: full size even though a small edge was asked for.
    const std::string cmyk = dir.file("cmyk.jpg");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "400x200", "xc:blue", "-colorspace", "CMYK", cmyk}), 0);
    // Scaling by 1/8 would have given 50 px for this edge, so a width of 400 proves that the
    // generic codec did the work. The layout and colour checks then show that CMYK was turned into
    // RGB.
    pic = decode::decode_scaled(cmyk, 16);
    ASSERT_TRUE(pic.has_value()) << pic.error().log_form();
    EXPECT_EQ(pic->width, 400u);
    EXPECT_EQ(pic->layout, PixelLayout::Rgb8);
    EXPECT_EQ(colour(sample_at(*pic, 10, 10)), 'B');
}

TEST(Decode, DamagedAndHostileInputsAreRejectedCleanly) {
    TempDir dir;
    const std::string good = dir.file("good.jpg");
    testing::write_jpeg(good, testing::photo_like(320, 240));
    const auto good_bytes = testing::read_bytes(good);
    const std::string png = dir.file("good.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "64x64", "gradient:", png}), 0);
    const auto png_bytes = testing::read_bytes(png);

    // A JPEG header that claims 65000 x 65000 pixels with almost no data.
    std::vector<std::uint8_t> bomb(good_bytes.begin(), good_bytes.begin() + 600);
    // Looks for the frame header, marker FF C0 (baseline) or FF C2 (progressive). After the marker
    // come two length bytes and one for precision, so height sits at i + 5 and width at i + 7,
    // high byte first; 0xFDE8 is 65000.
    for (std::size_t i = 2; i + 8 < bomb.size(); ++i)
        if (bomb[i] == 0xFF && (bomb[i + 1] == 0xC0 || bomb[i + 1] == 0xC2)) {
            bomb[i + 5] = 0xFD, bomb[i + 6] = 0xE8, bomb[i + 7] = 0xFD, bomb[i + 8] = 0xE8;
            break;
        }
    std::vector<std::uint8_t> png_bomb = png_bytes;  // IHDR width/height
    // The PNG signature takes 8 bytes, the chunk length 4 and the type 4, so the width starts at
    // byte 16 and the height at 20. 0x00100000 makes each side 1048576 px.
    png_bomb[16] = 0x00, png_bomb[17] = 0x10, png_bomb[18] = 0x00, png_bomb[19] = 0x00;
    png_bomb[20] = 0x00, png_bomb[21] = 0x10, png_bomb[22] = 0x00, png_bomb[23] = 0x00;
    std::vector<std::uint8_t> png_bad_crc = png_bytes;
    // The signature and IHDR fill bytes 0 to 32 and the next chunk's length 33 to 36, so byte 40
    // is the last letter of that chunk's type. The chunk's checksum covers its type and no longer
    // holds.
    png_bad_crc[40] ^= 0xFF;
    // Damaged compressed rows under a checksum that holds.
    std::vector<std::uint8_t> png_bad_rows = png_bytes;
    {
        const auto at = std::search(png_bad_rows.begin(), png_bad_rows.end(), std::begin("IDAT"), std::end("IDAT") - 1);
        ASSERT_NE(at, png_bad_rows.end());
        const std::size_t type = std::size_t(at - png_bad_rows.begin());
        // The chunk length is the four bytes before the type, high byte first, and counts only the
        // data, neither type nor checksum.
        const std::uint32_t length = std::uint32_t(png_bad_rows[type - 4]) << 24 | png_bad_rows[type - 3] << 16 |
                                     png_bad_rows[type - 2] << 8 | png_bad_rows[type - 1];
        // Starts past the four type letters and the two-byte zlib header, so the stream still
        // opens normally and goes wrong only inside the compressed rows. The upper bound keeps the
        // stored checksum out of the loop.
        for (std::size_t i = type + 6; i < type + 4 + length; i += 7) png_bad_rows[i] ^= 0x5A;
        // A PNG checksum covers type and data, hence length + 4 bytes from the type on. Without a
        // new one the file would fail at the checksum, as badcrc.png does, and the damaged rows
        // would never be tested.
        const std::uint32_t crc = std::uint32_t(::crc32(0, png_bad_rows.data() + type, length + 4));
        for (int k = 0; k < 4; ++k)
            png_bad_rows[type + 4 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
    }

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool may_decode;  // truncated data may still give a (partly grey) picture
    };
    const std::vector<Case> cases = {
        {"empty.jpg", {}, false},
        {"empty.png", {}, false},
        {"garbage.jpg", std::vector<std::uint8_t>(5000, 0x5A), false},
        {"garbage.png", std::vector<std::uint8_t>(5000, 0xA5), false},
        {"half.jpg", std::vector<std::uint8_t>(good_bytes.begin(), good_bytes.begin() + good_bytes.size() / 2), true},
        {"head.jpg", std::vector<std::uint8_t>(good_bytes.begin(), good_bytes.begin() + 20), false},
        {"bomb.jpg", bomb, false},
        {"bomb.png", png_bomb, false},
        {"badcrc.png", png_bad_crc, false},
        {"badrows.png", png_bad_rows, false},
        {"half.png", std::vector<std::uint8_t>(png_bytes.begin(), png_bytes.begin() + png_bytes.size() / 2), false},
        {"gif.gif", {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0, 0}, false},
        {"webp.webp", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, false},
        {"tiff.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 0xFF, 0xFF}, false},
        {"bmp.bmp", {'B', 'M', 0, 0, 0, 0}, false},
        {"x.heic", std::vector<std::uint8_t>(good_bytes.begin(), good_bytes.begin() + 100), false},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        testing::write_bytes(path, c.bytes);
        // Each input goes through all three ways in, because a check made in one of them does not
        // show that the others make it too.
        for (int road = 0; road < 3; ++road) {
            auto pic = road == 0   ? decode::decode_scaled(path, 256)
                       : road == 1 ? decode::decode_oriented(path)
                                   : decode::decode_scaled_bytes(c.name, c.bytes, 256);
            if (pic) {
                EXPECT_TRUE(c.may_decode) << c.name << " road " << road;
                EXPECT_TRUE(pic->valid());
            } else {
                // Unreadable content must be reported as Image; Io is kept for the missing PNG
                // below, so the two can be told apart.
                EXPECT_EQ(pic.error().kind(), core::VexloError::Kind::Image)
                    << c.name << ": " << pic.error().log_form();
            }
        }
    }
    auto missing = decode::decode_oriented(dir.file("missing.png"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), core::VexloError::Kind::Io);
    // A missing HEIC is reported as Image, while a missing PNG is Io; code that looks for absent
    // files by error kind must allow for both.
    auto heic_missing = decode::decode_oriented(dir.file("missing.heic"));
    ASSERT_FALSE(heic_missing.has_value());
    EXPECT_EQ(heic_missing.error().kind(), core::VexloError::Kind::Image);
    auto non_utf8 = decode::decode_oriented(dir.file("bad\xff.heic"));
    ASSERT_FALSE(non_utf8.has_value());
    // The whole error is compared here, text included: a path that is not UTF-8 is refused as such
    // and not reported as a missing or damaged picture.
    EXPECT_EQ(non_utf8.error(), core::VexloError::io("non-UTF-8 path"));
}

// A provider that hands out one fixed picture file for every item.
class OneFileProvider : public core::cloudlib::Provider {
public:
    explicit OneFileProvider(std::string file) : file_(std::move(file)) {}
    std::string name() const override { return "testphotos"; }
    // Reports success without calling the callback; the test builds its paths with path_of and
    // needs no listing.
    core::Status list(const std::function<bool(const core::cloudlib::Item&)>&) override { return {}; }
    // Ignores the item id and notes the kind of request before copying. Overwriting is allowed so
    // that a destination that already exists does not make copy_file throw.
    core::Status fetch(const std::string&, bool original, const std::filesystem::path& destination) override {
        originals.push_back(original);
        std::filesystem::copy_file(file_, destination, std::filesystem::copy_options::overwrite_existing);
        return {};
    }
    // One entry per fetch in call order, false for a preview and true for an original. It is
    // public so that the test can read it afterwards.
    std::vector<bool> originals;

private:
    std::string file_;
};

TEST(Decode, CloudPathsAreReadThroughTheCache) {
    // No provider of this name is installed, so the path itself is at fault and the error is
    // Invalid, neither Io nor Image.
    auto unknown = decode::decode_scaled("cloud://nobody/abc/IMG_1.HEIC", 256);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), core::VexloError::Kind::Invalid);
    TempDir dir;
    const std::string real = dir.file("real.jpg");
    testing::write_jpeg(real, testing::photo_like(80, 60));
    auto provider = std::make_shared<OneFileProvider>(real);
    core::cloudlib::install(provider, dir.path() / "cache");
    // The two calls use different ids, a/1 and a/2, so the second cannot be met by the file
    // fetched for the first and each one shows in originals.
    auto scaled = decode::decode_scaled(core::cloudlib::path_of("testphotos", "a/1", "IMG_1.jpg"), 256);
    auto full = decode::decode_oriented(core::cloudlib::path_of("testphotos", "a/2", "IMG_2.jpg"));
    ASSERT_TRUE(scaled.has_value()) << scaled.error().log_form();
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(scaled->width, 80u);
    EXPECT_EQ(provider->originals, (std::vector<bool>{false, true}));  // preview, then original
}

}  // namespace
}  // namespace vexlo::image
