/*
 * Saves edited copies of a photo and checks what travels with them: upright pixels, dates, camera
 * name and file time. camera_jpeg() makes a source that carries all of these, save_copy_to()
 * writes the copy, and exif_of() reads its tags back with exiftool, so the EXIF is judged by
 * another program. The last test works on hand-built bytes to pin down where the EXIF segment goes
 * and which payloads are refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fixtures.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/edit_copy.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::image {
namespace {

using testing::TempDir;

// Splits the tags at single spaces and prints bare values, one per line, with numbers left as
// numbers. For "Orientation Model" the first tag ends at 11, the second runs from 12 to 17. A tag
// the file lacks prints no line, so "" means none was found.
std::string exif_of(const std::string& path, const std::string& tags) {
    std::string out;
    std::vector<std::string> argv{testing::kExiftool, "-s", "-s", "-s", "-n"};
    for (std::size_t a = 0, b; a < tags.size(); a = b + 1) {
        b = tags.find(' ', a);
        if (b == std::string::npos) b = tags.size();
        argv.push_back("-" + tags.substr(a, b - a));
    }
    argv.push_back(path);
    testing::run(argv, &out);
    return out;
}

// A JPEG turned by its Orientation 6, with a date and a camera.
std::string camera_jpeg(const TempDir& dir) {
    const std::string path = dir.file("IMG_1.jpg");
    testing::write_jpeg(path, testing::quadrants(120, 80));
    // EXPECT and not ASSERT, because ASSERT returns without a value and needs a void function.
    EXPECT_EQ(testing::run({testing::kExiftool, "-q", "-overwrite_original", "-Orientation#=6",
                            "-DateTimeOriginal=2021:05:06 07:08:09", "-CreateDate=2021:05:06 07:08:09",
                            "-ModifyDate=2021:05:06 07:08:09", "-Model=Pixelmaker 7", path}),
              0);
    return path;
}

TEST(EditCopy, JpegCopyKeepsDateAndCameraAndStandsUpright) {
    TempDir dir;
    const std::string source = camera_jpeg(dir);
    auto written = edit_copy::save_copy_to(source, edit::Recipe{}, dir.file("copy.JPG"), 92, std::nullopt);
    ASSERT_TRUE(written) << written.error().text();
    // The turn is now in the pixels, so the tag must say 1, or a viewer would turn the picture a
    // second time.
    EXPECT_EQ(exif_of(*written, "Orientation DateTimeOriginal Model"), "1\n2021:05:06 07:08:09\nPixelmaker 7\n");
    auto pic = decode::decode_oriented(*written);
    ASSERT_TRUE(pic);
    EXPECT_EQ(std::pair(pic->width, pic->height), std::pair(80u, 120u));  // the pixels were turned
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(source.c_str(), &a), 0);
    ASSERT_EQ(::stat(written->c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);  // the source's time without a new date

    // Date text and file time are separate fields and name different moments here, which shows
    // that each lands in its own place.
    edit_copy::Redate now{"2026:12:17 10:11:12", {1'800'000'000, 0}};
    auto redated = edit_copy::save_copy_to(source, edit::Recipe{}, dir.file("today.jpg"), 92, now);
    ASSERT_TRUE(redated);
    EXPECT_EQ(exif_of(*redated, "DateTimeOriginal CreateDate ModifyDate"),
              "2026:12:17 10:11:12\n2026:12:17 10:11:12\n2026:12:17 10:11:12\n");
    ASSERT_EQ(::stat(redated->c_str(), &b), 0);
    EXPECT_EQ(b.st_mtim.tv_sec, 1'800'000'000);
    // A date text of another length leaves the copy without EXIF.
    auto odd = edit_copy::save_copy_to(source, edit::Recipe{}, dir.file("odd.jpg"), 92,
                                       edit_copy::Redate{"2026:12:17", {1, 0}});
    // Ten characters cannot fill the 19 of a full date and time, yet the picture is still saved.
    ASSERT_TRUE(odd);
    EXPECT_EQ(exif_of(*odd, "Model"), "");
}

TEST(EditCopy, OtherFormatsCarryNoExifAndRefusalsWriteNothing) {
    TempDir dir;
    const std::string source = camera_jpeg(dir);
    auto png = edit_copy::save_copy_to(source, edit::Recipe{}, dir.file("copy.png"), 92, std::nullopt);
    ASSERT_TRUE(png);
    EXPECT_EQ(exif_of(*png, "Model"), "");
    auto tif = edit_copy::save_copy_to(source, edit::Recipe{}, dir.file("copy.tif"), 92, std::nullopt);
    ASSERT_FALSE(tif);
    EXPECT_EQ(tif.error().text(), "Save the picture as a .png, .jpg, .gif or .webp file.");
    auto gone = edit_copy::save_copy_to(dir.file("none.jpg"), edit::Recipe{}, dir.file("x.jpg"), 92, std::nullopt);
    EXPECT_FALSE(gone);
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("copy.tif")));
}

TEST(EditCopy, ExifSegmentWalkAndInsertion) {
    const std::vector<std::uint8_t> payload{'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
    // Start marker (2 bytes), then an APP0 segment whose length 4 counts its own two bytes, then
    // the end marker. The next segment therefore begins at 2 + 2 + 4 = 8.
    const std::vector<std::uint8_t> app0{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xD9};
    const auto with = edit_copy::with_exif(app0, payload);
    ASSERT_EQ(with.size(), app0.size() + payload.size() + 4);
    EXPECT_EQ(with[8], 0xFF);  // after the APP0 segment
    EXPECT_EQ(with[9], 0xE1);
    auto seg = edit_copy::exif_segment(with);
    ASSERT_TRUE(seg);
    EXPECT_EQ(std::vector<std::uint8_t>(seg->begin(), seg->end()), payload);
    EXPECT_FALSE(edit_copy::exif_segment(app0));
    // A segment's 16-bit length includes its own two bytes: 65534 + 2 = 65536 no longer fits, and
    // the JPEG comes back unchanged.
    EXPECT_EQ(edit_copy::with_exif(app0, std::vector<std::uint8_t>(65534, 0)), app0);  // too big for a segment
    auto up = edit_copy::upright(payload);
    ASSERT_TRUE(up);  // no entries, the next-IFD offset set to 0
    // Twelve bytes end inside the TIFF header, which needs 6 + 8 = 14, so the offset of the first
    // directory is incomplete.
    EXPECT_FALSE(edit_copy::upright(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 12)));
}

}  // namespace
}  // namespace vexlo::image
