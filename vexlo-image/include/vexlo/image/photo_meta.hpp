// Photo metadata: displayed size, capture time, camera model and GPS position
// of a picture, read from its headers and EXIF block only (no pixels decoded).
// Never fails: what cannot be read stays absent. Plain functions; safe from
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "vexlo/core/records.hpp"
#include "vexlo/image/exif.hpp"

namespace vexlo::image::meta {

using Dims = std::pair<std::uint32_t, std::uint32_t>;

bool is_jpeg(const std::string& path);
bool is_heif(const std::string& path);

core::PhotoMeta read_meta(const core::LibraryPath& path);
// The bytes are those of the file at `path` (a HEIF file's size is still read from the path).
core::PhotoMeta read_meta_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
core::PhotoMeta assemble(bool heif, std::optional<Dims> heif_dims, std::optional<Dims> other_dims,
                         const std::optional<ExifData>& exif);

// Trimmed first string of an ASCII field, absent when empty.
std::optional<std::string> ascii(const ExifData& exif, Ifd ifd, std::uint16_t tag);
// Degrees from a GPS degrees/minutes/seconds field and its N/S/E/W reference.
std::optional<double> gps_coord(const ExifData& exif, std::uint16_t value_tag, std::uint16_t ref_tag);
// "YYYY:MM:DD HH:MM:SS" read as UTC seconds (separators unchecked, the rest ignored).
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);
// Size from the header of a picture whose format is guessed from its content.
std::optional<Dims> bytes_dimensions(std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::meta
