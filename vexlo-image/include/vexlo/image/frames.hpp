// Saved video frames and posters: JPEGs drawn by the web interface from a
// playing video. Frames are checked, named after their time in the video,
// given an EXIF block (capture time advanced to the frame, camera model,
// position) and written without overwriting anything; posters are checked and
// stored in a cache folder. Free functions without shared state; safe from any
// thread (two saves of one name or one poster at once cannot collide).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::image::frames {

struct FrameInfo {
    std::optional<std::int64_t> taken;  // the video's capture time, Unix seconds
    std::uint64_t ms = 0;               // the frame's position in the video
    std::optional<std::pair<double, double>> gps;
    std::optional<std::string> model;
};

// One field of a TIFF directory while the block is built.
struct Entry {
    std::vector<std::uint8_t> value;
    std::uint32_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t type = 0;  // 1 BYTE, 2 ASCII, 4 LONG, 5 RATIONAL
};

// Absent when acceptable, else the problem as a sentence.
std::optional<std::string> validate_frame(std::span<const std::uint8_t> jpeg);
std::string frame_stem(const std::string& name, std::uint64_t ms);
// "{stem}.{ext}", else "{stem} ({n}).{ext}" for n = 2..999; never replaces a file.
core::Result<std::string> save_unique(const std::string& folder, const std::string& stem, const std::string& ext,
                                      std::span<const std::uint8_t> bytes);
// The JPEG with an APP1 EXIF segment inserted after SOI (or after APP0), or an
// unchanged copy when there is nothing to write. A model text too long for one
// segment is shortened so that the segment stays valid.
std::vector<std::uint8_t> with_exif(std::span<const std::uint8_t> jpeg, const FrameInfo& info);
std::optional<std::vector<std::uint8_t>> exif_tiff(const FrameInfo& info);
// The JPEG with `payload` as an APP1 segment after SOI, or after a leading
// APP0; unchanged when the payload does not fit a segment or the bytes are no JPEG.
std::vector<std::uint8_t> insert_app1(std::span<const std::uint8_t> jpeg, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> ifd_bytes(std::vector<Entry> entries, std::uint32_t offset);
Entry dms(std::uint16_t tag, double degrees);
Entry ascii(std::uint16_t tag, const std::string& text);

}  // namespace vexlo::image::frames

namespace vexlo::image::posters {

std::optional<std::string> validate_poster(std::span<const std::uint8_t> jpeg);
std::string poster_path(const std::string& folder, std::int64_t id, std::int64_t mtime, std::int64_t size);
// Written through a temporary of this save's own, then renamed onto the path.
core::Status save_poster(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::posters
