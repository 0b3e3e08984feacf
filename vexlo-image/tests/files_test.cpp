// Every reader of library files opens only a regular file and never follows
// a final symbolic link: a link put in a scanned file's place must not lead
// to the file it names, and a pipe there must not hold the reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "fixtures.hpp"
#include "vexlo/image/byte_range.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/video_frames.hpp"
#include "vexlo/image/video_meta.hpp"

namespace vexlo::image {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReadersRefuseALinkOrAPipeInAFilesPlace) {
    testing::TempDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directories(real);
    testing::write_jpeg((real / "a.jpg").string(), testing::photo_like(320, 240));
    ASSERT_EQ(testing::run({testing::kConvert, (real / "a.jpg").string(), (real / "a.png").string()}), 0);
    ASSERT_EQ(testing::run({testing::kHeifEnc, "-q", "60", "-o", (real / "a.heic").string(), (real / "a.png").string()}), 0);
    ASSERT_EQ(testing::run({testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                            "-t", "1", "-pix_fmt", "yuv420p", (real / "a.mp4").string()}),
              0);

    using Reader = std::function<bool(const std::string&)>;  // true when the reader got something
    const std::pair<const char*, Reader> readers[] = {
        {"decode_scaled", [](const std::string& p) { return decode::decode_scaled(p, 64).has_value(); }},
        {"decode_oriented", [](const std::string& p) { return decode::decode_oriented(p).has_value(); }},
        {"read_file", [](const std::string& p) { return files::read_file(p).has_value(); }},
        {"regular_file_size", [](const std::string& p) { return files::regular_file_size(p).has_value(); }},
        {"read_range", [](const std::string& p) { return range::read_range(p, 0, 99).has_value(); }},
        {"read_media_meta", [](const std::string& p) {
             return media::read_media_meta(p, p.ends_with(".mp4")).width.has_value();
         }},
        {"grab_frame_at", [](const std::string& p) {
             return p.ends_with(".mp4") && video_frames::grab_frame_at(p, 0, 64).has_value();
         }},
    };
    for (const char* name : {"a.jpg", "a.heic", "a.mp4"}) {
        const fs::path link = dir.path() / (std::string("link-") + name);
        fs::create_symlink(real / name, link);
        const fs::path pipe = dir.path() / (std::string("pipe-") + name);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        EXPECT_TRUE(files::not_a_regular_file(link.string()));
        EXPECT_TRUE(files::not_a_regular_file(pipe.string()));
        EXPECT_FALSE(files::not_a_regular_file((real / name).string()));
        EXPECT_FALSE(files::not_a_regular_file((dir.path() / "absent.jpg").string()));
        for (const auto& [reader, read] : readers) {
            const bool is_video = std::string_view(name).ends_with(".mp4");
            const bool reads_it = !(std::string_view(reader).starts_with("decode") && is_video) &&
                                  !(std::string_view(reader) == "grab_frame_at" && !is_video);
            if (reads_it) {
                EXPECT_TRUE(read((real / name).string())) << reader << " " << name;
            }
            EXPECT_FALSE(read(link.string())) << reader << " followed a link to " << name;
            EXPECT_FALSE(read(pipe.string())) << reader << " read a pipe named " << name;
        }
    }
}

}  // namespace
}  // namespace vexlo::image
