/*
 * Follows a video frame from its bytes to a saved file: the checks it must pass, the name it gets,
 * the EXIF block put into it and what the metadata reader finds there afterwards. jpeg_of supplies
 * real JPEG bytes, while hand-made arrays reach the failures. Layout is compared at exact offsets,
 * so a shift of one byte in the block is noticed. Posters have limits and a save function of their
 * own, tried with several writers at once.
 */
#include "vexlo/image/frames.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/exif.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::image {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The result is dereferenced without a check, so w and h must be sizes the encoder takes.
std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
    return *jpeg::encode(testing::photo_like(w, h), 80);
}

TEST(Frames, Validation) {
    EXPECT_EQ(frames::validate_frame(jpeg_of(16, 16)), std::nullopt);
    EXPECT_EQ(frames::validate_frame({}), "the frame has an unreasonable size");
    std::vector<std::uint8_t> huge(40u * 1024 * 1024 + 1, 0);
    EXPECT_EQ(frames::validate_frame(huge), "the frame has an unreasonable size");
    huge.pop_back();
    EXPECT_EQ(frames::validate_frame(huge), "the frame is not a JPEG");  // 40 MiB passes the size check
    EXPECT_EQ(frames::validate_frame(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 0}), "the frame is not a JPEG");
    // The first two bytes are a JPEG's, so this refusal comes from the later step that reads the
    // header.
    EXPECT_EQ(frames::validate_frame(std::vector<std::uint8_t>{0xFF, 0xD8, 1, 2, 3, 4, 5}),
              "the frame is not a readable JPEG");
    EXPECT_EQ(frames::validate_frame(jpeg_of(16384, 8)), std::nullopt);
    EXPECT_EQ(frames::validate_frame(jpeg_of(16385, 8)), "the frame's dimensions are out of range");

    EXPECT_EQ(posters::validate_poster(jpeg_of(512, 512)), std::nullopt);
    EXPECT_EQ(posters::validate_poster(jpeg_of(513, 1)), "poster dimensions are out of range");
    EXPECT_EQ(posters::validate_poster({}), "poster has an unreasonable size");
    EXPECT_EQ(posters::validate_poster(std::vector<std::uint8_t>{0xFF}), "poster is not a JPEG");
    // The poster limit excludes its own value: 2097152 bytes are refused and 2097151 go on to the
    // JPEG check, whereas a frame of exactly 40 MiB passes.
    std::vector<std::uint8_t> big(2097152, 0);
    EXPECT_EQ(posters::validate_poster(big), "poster has an unreasonable size");
    big.pop_back();
    EXPECT_EQ(posters::validate_poster(big), "poster is not a JPEG");
}

TEST(Frames, StemsAndUniqueNames) {
    // Hours appear only when there are some, and then minutes and seconds take two digits: 3725000
    // ms is 1 h 2 min 5 s. Milliseconds appear only when they are not zero, with three digits.
    EXPECT_EQ(frames::frame_stem("clip", 65500), "clip-1m5.500s");
    EXPECT_EQ(frames::frame_stem("clip", 7000), "clip-0m7s");
    EXPECT_EQ(frames::frame_stem("clip", 3725000), "clip-1h02m05s");
    EXPECT_EQ(frames::frame_stem("clip", 3600007), "clip-1h00m00.007s");
    TempDir dir;
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        auto p = frames::save_unique(dir.path().string(), "clip-0m7s", "jpg", bytes);
        ASSERT_TRUE(p.has_value());
        names.push_back(fs::path(*p).filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"clip-0m7s.jpg", "clip-0m7s (2).jpg", "clip-0m7s (3).jpg"}));
    // Empty files are enough, as a name counts as taken whatever the file holds. Together with the
    // three saved above they use up the names to (999), and the next save must fail rather than
    // overwrite one.
    for (int n = 4; n <= 999; ++n) testing::write_bytes(dir.file("clip-0m7s (" + std::to_string(n) + ").jpg"), {});
    auto full = frames::save_unique(dir.path().string(), "clip-0m7s", "jpg", bytes);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), core::VexloError::io("too many frames with this name"));
    // save_unique does not create a missing folder.
    auto no_folder = frames::save_unique(dir.file("missing"), "x", "jpg", bytes);
    EXPECT_FALSE(no_folder.has_value());
}

TEST(Frames, SavedFrameCarriesAnExifBlockThatReadsBack) {
    frames::FrameInfo info;
    info.taken = 1625415005;  // 2021-07-04 16:10:05
    // The frame lies 65.5 s into the video, so its own time is 16:10:05 + 65.5 s = 16:11:10.5. The
    // whole seconds go into the date text and the remaining 500 ms into tag 0x9291.
    info.ms = 65500;
    info.gps = {-33.8568, 151.2153};
    info.model = "Pixel 7";
    const auto jpeg = jpeg_of(64, 48);
    const auto out = frames::with_exif(jpeg, info);
    ASSERT_GT(out.size(), jpeg.size());
    TempDir dir;
    auto path = frames::save_unique(dir.path().string(), frames::frame_stem("clip", info.ms), "jpg", out);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(fs::path(*path).filename(), "clip-1m5.500s.jpg");
    const core::PhotoMeta m = meta::read_meta(*path);
    EXPECT_EQ(m.width, 64u);
    EXPECT_EQ(m.taken_at, meta::parse_exif_datetime("2021:07:04 16:11:10"));
    EXPECT_EQ(m.camera, "Pixel 7");
    ASSERT_TRUE(m.gps_lat && m.gps_lon);
    EXPECT_NEAR(*m.gps_lat, -33.8568, 1e-6);
    EXPECT_NEAR(*m.gps_lon, 151.2153, 1e-6);
    const auto exif = meta::read_exif(*path);
    ASSERT_TRUE(exif.has_value());
    EXPECT_EQ(meta::ascii(*exif, meta::Ifd::Exif, 0x9291), "500");
    EXPECT_EQ(meta::ascii(*exif, meta::Ifd::Exif, 0x9004), "2021:07:04 16:11:10");
    const auto* lat = exif->get(meta::Ifd::Gps, 2);
    ASSERT_NE(lat, nullptr);
    // 33.8568 degrees are 33 degrees and 51.408 minutes, and 0.408 minutes are 24.48 seconds,
    // stored as 244800/10000. The parts are unsigned, so the sign has to travel in the reference
    // field.
    EXPECT_EQ(lat->rational_at(0), (std::pair{33u, 1u}));
    EXPECT_EQ(lat->rational_at(1), (std::pair{51u, 1u}));
    EXPECT_EQ(lat->rational_at(2), (std::pair{244800u, 10000u}));
    // exiftool agrees that the file is sound.
    std::string report;
    EXPECT_EQ(testing::run({testing::kExiftool, "-q", "-q", "-validate", "-warning", "-a", *path}, &report), 0);
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
}

TEST(Frames, ExifBlockLayout) {
    frames::FrameInfo only_model;
    only_model.model = "Cam";
    const auto tiff = frames::exif_tiff(only_model);
    ASSERT_TRUE(tiff.has_value());
    // Header, IFD0 with one inline entry and no pointers.
    const std::vector<std::uint8_t> expected = {'I', 'I', 42, 0, 8, 0,   0,   0,   1, 0, 0x10, 0x01, 2,
                                                0,   4,   0,  0, 0, 'C', 'a', 'm', 0, 0, 0,    0,    0};
    // 26 bytes in all: 8 of header, 2 of entry count, 12 of entry and 4 of zero for no further
    // directory. The text with its closing NUL is 4 bytes long, the most an entry can hold itself.
    EXPECT_EQ(*tiff, expected);
    // With nothing to state there is no block, and with_exif gives the JPEG back unchanged.
    EXPECT_FALSE(frames::exif_tiff({}).has_value());
    const auto plain = jpeg_of(8, 8);
    EXPECT_EQ(frames::with_exif(plain, {}), plain);
    // After an APP0 segment of length 16 the block goes in at byte 20.
    std::vector<std::uint8_t> app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    // The length 16 counts its own two bytes, so the segment starting at byte 2 ends at 2 + 2 + 16
    // = 20. The 14 bytes filled in here are its content.
    app0.resize(20, 0x11);
    app0.insert(app0.end(), {0xFF, 0xD9});
    const auto with = frames::with_exif(app0, only_model);
    ASSERT_GT(with.size(), 22u);
    EXPECT_EQ(with[20], 0xFF);
    EXPECT_EQ(with[21], 0xE1);
}

TEST(Frames, ALongCameraTextNeverCorruptsTheJpeg) {
    frames::FrameInfo info;
    info.taken = 1625415005;
    // A segment length has 16 bits, so 70000 characters cannot fit and the text must be cut. The
    // date has to survive the cut.
    info.model = std::string(70000, 'M');
    const auto jpeg = jpeg_of(32, 32);
    const auto out = frames::with_exif(jpeg, info);
    ASSERT_GT(out.size(), jpeg.size());
    // Our encoder writes a JFIF APP0 segment first; the EXIF segment follows it.
    ASSERT_TRUE(jpeg[2] == 0xFF && jpeg[3] == 0xE0);
    // The length does not count the two marker bytes at 2 and 3, hence 4 plus the length: a length
    // of 16 leads to byte 20.
    const std::size_t at = 4 + (std::size_t(jpeg[4]) << 8 | jpeg[5]);
    ASSERT_EQ(out[at], 0xFF);
    ASSERT_EQ(out[at + 1], 0xE1);
    const std::size_t segment = std::size_t(out[at + 2]) << 8 | out[at + 3];
    EXPECT_LE(segment, 65535u);
    EXPECT_EQ(out.size(), jpeg.size() + 2 + segment);  // the length covers exactly what was inserted
    const auto dims = jpeg::dimensions(out);
    EXPECT_EQ(dims, (std::pair{32u, 32u}));
    const auto m = meta::read_meta_bytes("x.jpg", out);
    ASSERT_TRUE(m.camera.has_value());
    EXPECT_GT(m.camera->size(), 60000u);
    EXPECT_EQ(m.taken_at, 1625415005);
}

TEST(Posters, PathAndSave) {
    TempDir dir;
    // The last number is negative, so its minus sign follows the separator and the name has two
    // dashes.
    const std::string path = posters::poster_path(dir.file("posters/sub"), 12, 345, -6);
    EXPECT_EQ(fs::path(path).filename(), "12-345--6.jpg");
    const auto bytes = jpeg_of(64, 36);
    // Two saves of one poster at once each use a temporary of their own.
    std::vector<std::thread> savers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        savers.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (posters::save_poster(path, bytes)) ++ok;
        });
    for (auto& t : savers) t.join();
    // 8 threads with 20 saves each must all succeed, and the listing below may find only the
    // poster, with no temporary left behind.
    EXPECT_EQ(ok.load(), 160);
    EXPECT_EQ(testing::read_bytes(path), bytes);
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path().filename(), "12-345--6.jpg");
    // A plain file stands where the folder would have to be, so the save must report an error.
    testing::write_bytes(dir.file("blocker"), {1});
    EXPECT_FALSE(posters::save_poster(dir.file("blocker/p.jpg"), bytes).has_value());
}

}  // namespace
}  // namespace vexlo::image
