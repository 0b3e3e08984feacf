// Video metadata: size, duration, capture time, camera and position of a
// video, from our own walk over its ISO base-media boxes and from libavformat's
// reading of the file. Never fails: what cannot be read stays absent. Plain
// functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::image::video_meta {

struct Box {
    std::string type;  // four bytes
    std::span<const std::uint8_t> body;
};

core::PhotoMeta read_video_meta(const core::LibraryPath& path);
std::vector<Box> children(std::span<const std::uint8_t> body);
std::vector<std::pair<std::string, std::string>> mdta_values(std::span<const std::uint8_t> meta_body);
std::optional<std::pair<double, double>> parse_iso6709(std::string_view text);
std::optional<std::string> android_camera(const std::vector<Box>& moov_children);
// "GoPro " and the model a GoPro camera writes into the movie's user data
// (its GPMF "MINF" entry, else the generation of its "FIRM" firmware name).
std::optional<std::string> gopro_camera(const std::vector<Box>& moov_children);

// What libavformat tells of a file; each field may be missing.
struct ReaderInfo {
    std::optional<std::string> model;
    std::optional<std::int64_t> created;  // Unix seconds
    // The wall-clock reading of a creation date stated with its zone offset,
    // in seconds as if it were UTC (the phone's own local time).
    std::optional<std::int64_t> local;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint32_t> width, height;
    std::optional<std::pair<double, double>> location;
};
std::optional<ReaderInfo> read_with_libav(const core::LibraryPath& path);

// An ISO 8601 date-time, with or without a zone ("Z", "+02:00", "+0200"); without one it counts as UTC.
std::optional<std::int64_t> parse_iso_datetime(std::string_view text);

// The same text split: its wall-clock reading as if UTC, and the zone offset
// in seconds east of UTC when the text states one ("Z" states none).
struct IsoDateTime {
    std::int64_t wall_clock = 0;
    std::optional<std::int64_t> offset;
};
std::optional<IsoDateTime> parse_iso_parts(std::string_view text);

}  // namespace vexlo::image::video_meta

namespace vexlo::image::media {

// read_video_meta for videos, meta::read_meta for pictures.
core::PhotoMeta read_media_meta(const core::LibraryPath& path, bool is_video);

}  // namespace vexlo::image::media
