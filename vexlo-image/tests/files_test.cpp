// Every reader of library files opens only a regular file and never follows
// a final symbolic link: a link put in a scanned file's place must not lead
// to the file it names, and a pipe there must not hold the reader. A library
// file is read beneath its folder: a folder on its path swapped for a link
// leads nowhere either.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "fixtures.hpp"
#include "vexlo/image/byte_range.hpp"
#include "vexlo/core/open_beneath.hpp"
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
    ASSERT_EQ(
        testing::run({testing::kHeifEnc, "-q", "60", "-o", (real / "a.heic").string(), (real / "a.png").string()}), 0);
    ASSERT_EQ(testing::run({testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                            "-t", "1", "-pix_fmt", "yuv420p", (real / "a.mp4").string()}),
              0);

    using Reader = std::function<bool(const core::LibraryPath&)>;  // true when the reader got something
    const std::pair<const char*, Reader> readers[] = {
        {"decode_scaled", [](const core::LibraryPath& p) { return decode::decode_scaled(p, 64).has_value(); }},
        {"decode_oriented", [](const core::LibraryPath& p) { return decode::decode_oriented(p).has_value(); }},
        {"read_file", [](const core::LibraryPath& p) { return files::read_file(p).has_value(); }},
        {"regular_file_size",
         [](const core::LibraryPath& p) {
             return p.folder.empty() ? files::regular_file_size(p.path).has_value() : bool(core::open_library_file(p));
         }},
        {"read_range", [](const core::LibraryPath& p) { return range::read_range(p, 0, 99).has_value(); }},
        {"read_media_meta",
         [](const core::LibraryPath& p) {
             return media::read_media_meta(p, p.path.ends_with(".mp4")).width.has_value();
         }},
        {"grab_frame_at",
         [](const core::LibraryPath& p) {
             return p.path.ends_with(".mp4") && video_frames::grab_frame_at(p, 0, 64).has_value();
         }},
    };
    // A library folder with one real subfolder and one swapped for a link to the files.
    const fs::path lib = dir.path() / "lib";
    fs::create_directories(lib / "inside");
    fs::create_directory_symlink(real, lib / "swapped");
    for (const char* name : {"a.jpg", "a.heic", "a.mp4"}) {
        const fs::path link = dir.path() / (std::string("link-") + name);
        fs::create_symlink(real / name, link);
        const fs::path pipe = dir.path() / (std::string("pipe-") + name);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        EXPECT_TRUE(files::not_a_regular_file(link.string()));
        EXPECT_TRUE(files::not_a_regular_file(pipe.string()));
        EXPECT_FALSE(files::not_a_regular_file((real / name).string()));
        EXPECT_FALSE(files::not_a_regular_file((dir.path() / "absent.jpg").string()));
        fs::copy_file(real / name, lib / "inside" / name);
        const core::LibraryPath inside(lib.string(), (lib / "inside" / name).string());
        const core::LibraryPath swapped(lib.string(), (lib / "swapped" / name).string());
        for (const auto& [reader, read] : readers) {
            const bool is_video = std::string_view(name).ends_with(".mp4");
            const bool reads_it = !(std::string_view(reader).starts_with("decode") && is_video) &&
                                  !(std::string_view(reader) == "grab_frame_at" && !is_video);
            if (reads_it) {
                EXPECT_TRUE(read((real / name).string())) << reader << " " << name;
                EXPECT_TRUE(read(inside)) << reader << " " << name << " beneath its folder";
            }
            EXPECT_FALSE(read(link.string())) << reader << " followed a link to " << name;
            EXPECT_FALSE(read(pipe.string())) << reader << " read a pipe named " << name;
            EXPECT_FALSE(read(swapped)) << reader << " followed a swapped folder to " << name;
        }
    }
}

}  // namespace
}  // namespace vexlo::image
