/*
 * Tests thumbnails from naming to removal, along with the JPEG copies and scaling used on
 * pictures. Most cases write a source into a temporary folder, call the function under test, and
 * then read the result back by decoding it or by asking the identify tool. The key of id, mtime
 * and size ties the tests together: it names the file, decides whether one already exists, and
 * tells pruning which files are old.
 */
#include "vexlo/image/thumbs.hpp"

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/png_encode.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// identify estimates the quality from the file's quantisation tables, so this checks what was
// really stored. Empty output gives 0, which matches none of the expected values.
int jpeg_quality(const std::string& path) {
    std::string out;
    EXPECT_EQ(testing::run({testing::kIdentify, "-format", "%Q", path}, &out), 0);
    return std::atoi(out.c_str());
}

// Measures the picture after its orientation is applied. A file that cannot be decoded gives 0 x
// 0, so the caller's comparison fails instead of an empty result being read.
std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& path) {
    auto pic = decode::decode_oriented(path);
    EXPECT_TRUE(pic.has_value()) << path;
    return pic ? std::pair{pic->width, pic->height} : std::pair{0u, 0u};
}

TEST(Thumbs, PathsFollowTheKey) {
    EXPECT_EQ(thumbs::thumb_path("/t", ThumbClass::Grid, 12, 345, 678), "/t/grid/12-345-678.jpg");
    // A negative mtime keeps its sign, which puts two dashes in a row.
    EXPECT_EQ(thumbs::thumb_path("/t", ThumbClass::View, 5, -3, 7), "/t/view/5--3-7.jpg");
}

TEST(Thumbs, EnsureMakesAQuality75ThumbnailAtItsKeysPath) {
    TempDir dir;
    const std::string big = dir.file("big.jpg");
    testing::write_jpeg(big, testing::photo_like(4000, 3000), 85);
    const std::string small = dir.file("small.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "200x100", "gradient:", small}), 0);
    const std::string root = dir.file("thumbs");
    struct Case {
        std::string source;
        ThumbClass cls;
        std::uint32_t w, h;
    };
    // Grid pictures fit a 256 box and View pictures a 1600 box: 4000 x 3000 shrinks by 256/4000 to
    // 256 x 192. The 200 x 100 source fits both already and is not enlarged.
    const Case cases[] = {
        {big, ThumbClass::Grid, 256, 192},
        {big, ThumbClass::View, 1600, 1200},
        {small, ThumbClass::Grid, 200, 100},
        {small, ThumbClass::View, 200, 100},
    };
    // Each case needs its own id. With a shared one, the small Grid case would find the big
    // picture's thumbnail and return that.
    std::int64_t id = 1;
    for (const auto& c : cases) {
        auto path = thumbs::ensure_thumbnail(root, c.cls, id, 1700000000123, 4242, c.source);
        ASSERT_TRUE(path.has_value()) << path.error().log_form();
        EXPECT_EQ(*path, thumbs::thumb_path(root, c.cls, id, 1700000000123, 4242));
        EXPECT_EQ(size_of(*path), (std::pair{c.w, c.h})) << c.source;
        EXPECT_EQ(jpeg_quality(*path), 75);
        ++id;
    }
    // A second call finds the file and does not decode: a missing source is fine.
    auto again = thumbs::ensure_thumbnail(root, ThumbClass::Grid, 1, 1700000000123, 4242, dir.file("gone.jpg"));
    ASSERT_TRUE(again.has_value());
    // No temporary is left behind.
    for (const auto& e : fs::recursive_directory_iterator(root)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // A missing or undecodable source writes nothing.
    auto missing = thumbs::ensure_thumbnail(root, ThumbClass::Grid, 99, 1, 1, dir.file("gone.jpg"));
    ASSERT_FALSE(missing.has_value());
    // The path is checked as well as the error, because a file left here would be taken for a
    // finished thumbnail by the next call.
    EXPECT_FALSE(fs::exists(thumbs::thumb_path(root, ThumbClass::Grid, 99, 1, 1)));
}

// Three bands of black: clear, half clear and opaque, as black text on a
// clear ground is stored. The clear band must come out light, not black.
TEST(Thumbs, ClearPixelsComeOutLight) {
    TempDir dir;
    constexpr std::uint32_t kW = 96, kH = 40;
    auto bands = [](PixelLayout layout) {
        Picture p{kW, kH, layout, {}};
        const unsigned ch = channels(layout);
        // Fills colour and alpha alike with 0, so every pixel is black and only the alpha written
        // below differs.
        p.pixels.assign(std::size_t(kW) * kH * ch, 0);
        // Alpha is the last channel, hence ch - 1. At 96 wide, columns 0 to 31 are clear, 32 to 63
        // half clear and 64 to 95 opaque.
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x)
                p.pixels[(std::size_t(y) * kW + x) * ch + ch - 1] = x < kW / 3 ? 0 : x < 2 * kW / 3 ? 128 : 255;
        }
        return p;
    };
    auto write_png = [](const std::string& path, const Picture& p) {
        auto bytes = png::encode(p);
        ASSERT_TRUE(bytes) << bytes.error().log_form();
        testing::write_bytes(path, *bytes);
    };
    const std::string png = dir.file("clear.png"), grey = dir.file("clear-grey.png");
    write_png(png, bands(PixelLayout::Rgba8));
    write_png(grey, bands(PixelLayout::GreyA8));
    struct Case {
        std::string file;
        std::vector<std::string> make;  // converts clear.png into the file; empty: written above
        bool half = true;               // the format keeps partial transparency
    };
    // The PNG must exist before this list is used, since the later entries are converted from it.
    // For WebP, -exact keeps the colour beneath clear pixels; without it cwebp may change the
    // hidden black that this test depends on.
    const std::vector<Case> cases{
        {png, {}},
        {grey, {}},
        {dir.file("clear.webp"),
         {"/usr/bin/cwebp", "-quiet", "-lossless", "-exact", png, "-o", dir.file("clear.webp")}},
        {dir.file("clear.tif"), {testing::kConvert, png, dir.file("clear.tif")}},
        {dir.file("clear.gif"), {testing::kConvert, png, dir.file("clear.gif")}, false},
        {dir.file("clear.heic"), {testing::kHeifEnc, "-q", "95", png, "-o", dir.file("clear.heic")}},
    };
    const std::string root = dir.file("thumbs");
    std::int64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.make.empty()) {
            ASSERT_EQ(testing::run(c.make), 0);
        }
        auto thumb = thumbs::ensure_thumbnail(root, ThumbClass::Grid, id++, 1, 1, c.file);
        ASSERT_TRUE(thumb) << thumb.error().log_form();
        auto pic = decode::decode_oriented(*thumb);
        // 96 x 40 is below the Grid box, so the thumbnail keeps its size and the bands stay in the
        // same columns. Rgb8 also shows that the alpha has been merged away.
        ASSERT_TRUE(pic && pic->width == kW && pic->layout == PixelLayout::Rgb8);
        // Reads the middle row. Columns 16, 48 and 80 used below are the band centres, away from
        // the edges where JPEG smears one band into the next.
        auto at = [&](std::uint32_t x) {
            const std::uint8_t* px = pic->pixels.data() + (std::size_t(kH / 2) * kW + x) * 3;
            return std::array<int, 3>{px[0], px[1], px[2]};
        };
        for (int v : at(kW / 6)) {
            EXPECT_NEAR(v, kClearBackground, 12) << "clear";
        }
        for (int v : at(kW / 2)) {
            if (c.half) {
                // Black at alpha 128 of 255 lets about half of the background through. The
                // tolerance allows for rounding and JPEG loss.
                EXPECT_NEAR(v, kClearBackground / 2, 16) << "half clear";
            }
        }
        for (int v : at(5 * kW / 6)) {
            // Opaque black has to stay dark, so lightening the whole picture would not pass.
            EXPECT_LT(v, 24) << "opaque";
        }
    }
}

TEST(Thumbs, ThumbnailFromImageKeepsAnExistingFile) {
    TempDir dir;
    const std::string root = dir.file("t");
    auto first = thumbs::thumbnail_from_image(root, ThumbClass::Grid, 1, 2, 3, testing::photo_like(512, 512));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(size_of(*first), (std::pair{256u, 256u}));
    auto second = thumbs::thumbnail_from_image(root, ThumbClass::Grid, 1, 2, 3, testing::photo_like(100, 50));
    ASSERT_TRUE(second.has_value());
    // The second picture would have come out as 100 x 50, so 256 x 256 proves that the first file
    // was kept.
    EXPECT_EQ(size_of(*second), (std::pair{256u, 256u}));
}

TEST(Thumbs, WriteFailsCleanlyWhenTheFolderCannotBeMade) {
    TempDir dir;
    testing::write_bytes(dir.file("file"), {1, 2, 3});
    // The path runs through "file", which is a regular file, so no folder can be made beneath it.
    auto st = thumbs::write_thumbnail(testing::photo_like(10, 10), ThumbClass::Grid, dir.file("file/grid/1-2-3.jpg"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind(), core::VexloError::Kind::Io);
}

TEST(Thumbs, PruneDeletesOnlyFilesOfOldKeys) {
    TempDir dir;
    const std::string root = dir.file("t");
    const char* grid[] = {"12-5-9.jpg", "1-1-1.jpg",  "+2-3-4.jpg",    "5--3-7.jpg", "12-5-9-1.jpg",
                          "12-5.jpg",   "12-5-9.JPG", "12-5-9.17.tmp", "x-1-2.jpg"};
    const char* view[] = {"12-5-9.jpg", "7-7-7.jpg"};
    fs::create_directories(root + "/grid");
    fs::create_directories(root + "/view");
    // Grid files hold 10 bytes and View files 100, so the byte total also shows which folder the
    // deleted files came from.
    for (const char* n : grid) testing::write_bytes(root + "/grid/" + n, std::vector<std::uint8_t>(10, 1));
    for (const char* n : view) testing::write_bytes(root + "/view/" + n, std::vector<std::uint8_t>(100, 1));

    // Empty or failing key sets delete nothing.
    auto empty = thumbs::prune_thumbnails(root, [] { return core::Result<std::set<thumbs::KeyTriple>>{}; });
    // Taken literally, an empty set would make every thumbnail old. It is treated as no
    // information instead, like the failed lookup below.
    EXPECT_EQ(empty.files, 0u);
    auto failing = thumbs::prune_thumbnails(
        root, [] { return core::Result<std::set<thumbs::KeyTriple>>(core::fail(core::VexloError::db("locked"))); });
    EXPECT_EQ(failing.files, 0u);

    // A key carries no class, so {12, 5, 9} protects its file in both folders. {100, 1, 1} matches
    // no file and changes nothing.
    auto r = thumbs::prune_thumbnails(root, [] {
        return core::Result<std::set<thumbs::KeyTriple>>(std::set<thumbs::KeyTriple>{{12, 5, 9}, {100, 1, 1}});
    });
    EXPECT_EQ(r.files, 3u);  // grid 1-1-1, +2-3-4 and view 7-7-7
    // Two Grid files and one View file: 10 + 10 + 100.
    EXPECT_EQ(r.bytes, 120u);
    // These stay because pruning leaves alone names outside the exact pattern: a fourth number, a
    // missing one, another extension or a letter as id. 5--3-7.jpg is also expected to stay,
    // though its key is not in the set.
    for (const char* n :
         {"12-5-9.jpg", "5--3-7.jpg", "12-5-9-1.jpg", "12-5.jpg", "12-5-9.JPG", "12-5-9.17.tmp", "x-1-2.jpg"})
        EXPECT_TRUE(fs::exists(root + "/grid/" + n)) << n;
    EXPECT_FALSE(fs::exists(root + "/grid/1-1-1.jpg"));
    EXPECT_FALSE(fs::exists(root + "/grid/+2-3-4.jpg"));
    EXPECT_TRUE(fs::exists(root + "/view/12-5-9.jpg"));
    EXPECT_FALSE(fs::exists(root + "/view/7-7-7.jpg"));
}

TEST(Thumbs, EmailCopyFitsAndClampsQuality) {
    TempDir dir;
    const std::string src = dir.file("src.jpg");
    testing::write_jpeg(src, testing::photo_like(1200, 800));
    struct Case {
        std::uint32_t edge;
        std::uint8_t quality;
        std::pair<std::uint32_t, std::uint32_t> size;
        int stored_quality;
    };
    // Quality is held between 1 and 100, so 0 is stored as 1 and 200 as 100. The edge limits the
    // longer side and never enlarges: 5000 leaves 1200 x 800 as it is.
    const Case cases[] = {{600, 0, {600, 400}, 1}, {5000, 200, {1200, 800}, 100}, {300, 85, {300, 200}, 85}};
    for (const auto& c : cases) {
        // Every case writes to the same path, so the first must create out/sub and the later ones
        // must replace the existing copy.
        const std::string target = dir.file("out/sub/copy.jpg");
        auto st = thumbs::email_copy(src, target, c.edge, c.quality);
        ASSERT_TRUE(st.has_value()) << st.error().log_form();
        EXPECT_EQ(size_of(target), c.size);
        EXPECT_EQ(jpeg_quality(target), c.stored_quality);
    }
    auto bad = thumbs::email_copy(dir.file("missing.jpg"), dir.file("out/x.jpg"), 100, 80);
    EXPECT_FALSE(bad.has_value());
    EXPECT_FALSE(fs::exists(dir.file("out/x.jpg")));
}

TEST(Thumbs, JpegCopy) {
    TempDir dir;
    const std::string src = dir.file("src.png");
    ASSERT_EQ(testing::run({testing::kConvert, "-size", "900x300", "gradient:red-blue", src}), 0);
    auto smaller = jpeg::jpeg_copy(src, 300);
    ASSERT_TRUE(smaller.has_value());
    // The limit applies to the longer side: 900 x 300 becomes 300 x 100. With no limit, below, the
    // size is kept.
    EXPECT_EQ(jpeg::dimensions(*smaller), (std::pair{300u, 100u}));
    auto full = jpeg::jpeg_copy(src, std::nullopt);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(jpeg::dimensions(*full), (std::pair{900u, 300u}));

    const std::string damaged = dir.file("IMG 1.jpg");
    testing::write_bytes(damaged, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
    auto err = jpeg::jpeg_copy(damaged, 300);
    ASSERT_FALSE(err.has_value());
    // The sentence names only the file, without the folder it lies in.
    EXPECT_EQ(err.error(),
              core::VexloError::invalid("Vexlo could not read \"IMG 1.jpg\" to copy it. It may be damaged or moved."));
}

TEST(Resample, AreaShrinkAveragesAndKeepsFlatAreasFlat) {
    Picture p;
    p.width = 4;
    p.height = 2;
    p.layout = PixelLayout::Grey8;
    p.pixels = {0, 100, 200, 255, 0, 100, 200, 255};
    const Picture half = resample::area_shrink(p, 2, 1);
    // Both rows are alike, so only the horizontal averaging shows: (0 + 100) / 2 = 50, and (200 +
    // 255) / 2 = 227.5 rounds to 228.
    EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{50, 228}));
    const Picture third = resample::area_shrink(p, 3, 1);  // weights 3/4 + 1/4 etc.
    // Each result pixel covers 4/3 source pixels. The first is 3/4 of 0 plus 1/4 of 100, the
    // middle one half each of 100 and 200, and the last 1/4 of 200 plus 3/4 of 255, which is
    // 241.25.
    EXPECT_EQ(third.pixels[0], 25);
    EXPECT_EQ(third.pixels[1], 150);
    EXPECT_EQ(third.pixels[2], 241);

    Picture flat = testing::quadrants(300, 300);
    // 300 does not divide by 7, so pixels are split between cells. Pure red survives only if the
    // weights of each cell add up to one.
    const Picture s = resample::area_shrink(flat, 7, 7);
    EXPECT_EQ(s.pixels[0], 255);  // red corner stays pure
    EXPECT_EQ(s.pixels[1], 0);
    // Lanczos3 has negative weights, so a missing normalisation or clamp would shift these values.
    for (auto f : {resample::Filter::Triangle, resample::Filter::Lanczos3}) {
        const Picture r = resample::resize(flat, 30, 30, f);
        EXPECT_EQ(r.pixels[0], 255);
        EXPECT_EQ(r.pixels[1], 0);
    }
    EXPECT_EQ(resample::fit_within(4000, 3000, 256, 256), (std::pair{256u, 192u}));
    EXPECT_EQ(resample::fit_within(3000, 4000, 1600, 1600), (std::pair{1200u, 1600u}));
    // 10 * 256 / 10000 is about 0.26, which would round to 0; a side is never less than 1.
    EXPECT_EQ(resample::fit_within(10000, 10, 256, 256), (std::pair{256u, 1u}));
}

}  // namespace
}  // namespace vexlo::image
