// Fixtures made at test time, for the image tests and the benchmarks: a
// temporary folder, the outside tools (ImageMagick, heif-enc, exiftool,
// ffmpeg) run by absolute path, and pictures drawn in code. Failures to make a
// fixture throw std::runtime_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vexlo/image/picture.hpp"

namespace vexlo::image::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a program (absolute path) with arguments; returns its exit status and
// collects its standard output.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

inline const char* kConvert = "/usr/bin/convert";
inline const char* kIdentify = "/usr/bin/identify";
inline const char* kHeifEnc = "/usr/bin/heif-enc";
inline const char* kExiftool = "/usr/bin/exiftool";
inline const char* kFfmpeg = "/usr/bin/ffmpeg";

// Four quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
Picture quadrants(std::uint32_t w, std::uint32_t h);
// A smooth gradient with some texture, like a photo for the encoder.
Picture photo_like(std::uint32_t w, std::uint32_t h);

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_bytes(const std::string& path);
// Sets the display matrix of every track header to a turn of 0, 90, 180 or
// 270 degrees clockwise.
void rotate_mp4(const std::string& path, int clockwise);
// A quarter turn clockwise, as phones write portrait videos.
void turn_mp4_quarter(const std::string& path);
// Writes a JPEG of the picture at quality 92.
void write_jpeg(const std::string& path, const Picture& p, int quality = 92);

}  // namespace vexlo::image::testing
