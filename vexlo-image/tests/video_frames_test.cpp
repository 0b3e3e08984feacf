/*
 * Tests the choice of frame times and the grabbing of stills from videos. The sample videos are
 * generated with ffmpeg, one stored upright and one marked as turned, with a colour in each half
 * so that the rotation can be read from the pixels. Files that are not videos must give a fixed
 * sentence as their error.
 */
#include "vexlo/image/video_frames.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::image {
namespace {

using testing::TempDir;

TEST(VideoFrames, FrameTimes) {
    using video_frames::frame_times;
    using V = std::vector<std::uint64_t>;
    // Fewer times than asked for may come back: 1500 ms yields one, in the middle.
    EXPECT_EQ(frame_times(1500, 5), V{750});
    // Here the times are the middles of three equal parts, while the 10000 ms case below places
    // four at multiples of 10000 / 5, clear of both ends.
    EXPECT_EQ(frame_times(3000, 3), (V{500, 1500, 2500}));
    EXPECT_EQ(frame_times(10000, 4), (V{2000, 4000, 6000, 8000}));
    EXPECT_EQ(frame_times(5000, 1), V{2500});
    EXPECT_EQ(frame_times(0, 3), V{});
    EXPECT_EQ(frame_times(9000, 0), V{});
    // Only the count is checked at the largest length, where multiplying before dividing would
    // overflow.
    EXPECT_EQ(frame_times(~0ull, 2).size(), 2u);
}

// 1920 x 1080 with the left half red and the right half blue, and a copy
// turned a quarter clockwise by its display matrix, as a phone held upright writes it.
std::pair<std::string, std::string> make_videos(const TempDir& dir) {
    const std::string landscape = dir.file("landscape.mp4"), portrait = dir.file("portrait.mp4");
    EXPECT_EQ(testing::run({testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i",
                            "color=c=red:size=1920x1080:rate=4,drawbox=x=960:y=0:w=960:h=1080:color=blue:t=fill", "-t",
                            "3", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-g", "4", landscape}),
              0);
    // The turned video is a copy with the same encoded frames, so differences between the two
    // stills come from the rotation alone.
    std::filesystem::copy_file(landscape, portrait);
    testing::turn_mp4_quarter(portrait);
    return {landscape, portrait};
}

TEST(VideoFrames, StillsAreUprightAndFitTheEdge) {
    TempDir dir;
    const auto [landscape, portrait] = make_videos(dir);

    auto wide = video_frames::grab_frame_at(landscape, 1200, 320);
    ASSERT_TRUE(wide.has_value()) << wide.error().log_form();
    // The time asked for is reported back, although at 4 frames a second no frame starts at 1200
    // ms.
    EXPECT_EQ(wide->ms, 1200u);
    EXPECT_EQ(wide->image.width, 320u);
    EXPECT_EQ(wide->image.height, 180u);
    // An edge of 0 means no limit, so the frame keeps its full size.
    auto full = video_frames::grab_frame_at(landscape, 0, 0);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->image.width, 1920u);

    auto tall = video_frames::grab_frames(portrait, 3, 320);
    ASSERT_TRUE(tall.has_value()) << tall.error().log_form();
    ASSERT_EQ(tall->size(), 3u);
    EXPECT_EQ((*tall)[0].ms, 500u);
    EXPECT_EQ((*tall)[2].ms, 2500u);
    for (const auto& f : *tall) {
        EXPECT_EQ(f.image.layout, PixelLayout::Rgb8);
        // The edge applies after turning: 1080 x 1920 fits 320 as 180 x 320.
        EXPECT_EQ(f.image.width, 180u);
        EXPECT_EQ(f.image.height, 320u);
        // A quarter turn clockwise puts the stored left (red) half on top.
        const auto* top = f.image.pixels.data() + (10 * f.image.width + 90) * 3;
        // Rows 10 and 300 of 320 lie far from the colour border at row 160, and the loose limits
        // below absorb the loss from video coding.
        const auto* bottom = f.image.pixels.data() + (300 * f.image.width + 90) * 3;
        EXPECT_GT(top[0], 200);
        EXPECT_LT(top[2], 60);
        EXPECT_GT(bottom[2], 200);
        EXPECT_LT(bottom[0], 60);
    }
    auto jpeg = (*tall)[0].to_jpeg();
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(jpeg::dimensions(*jpeg), (std::pair{180u, 320u}));
}

TEST(VideoFrames, NonVideosAreRefusedWithTheSentence) {
    TempDir dir;
    const std::string still = dir.file("still.jpg");
    testing::write_jpeg(still, testing::photo_like(64, 48));
    const std::string junk = dir.file("junk.mp4");
    testing::write_bytes(junk, std::vector<std::uint8_t>(3000, 0x42));
    // A valid picture, meaningless bytes and a missing file all have to give the same sentence.
    for (const auto& path : {still, junk, dir.file("missing.mov")}) {
        auto r = video_frames::grab_frame_at(path, 0, 100);
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().log_form(), "The video has no length (it is damaged, or not a video).");
        EXPECT_FALSE(video_frames::grab_frames(path, 3, 100).has_value());
    }
    // The byte 0xff is not valid UTF-8. This file does not exist either, yet the error is about
    // its name, so the name is checked before the video is looked at.
    auto bad_name = video_frames::grab_frames(dir.file("bad\xff.mp4"), 2, 100);
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().log_form(), "The video's name cannot be read.");
}

}  // namespace
}  // namespace vexlo::image
