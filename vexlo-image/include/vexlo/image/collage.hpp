// Created pictures: the page size of a printable page, and the one encoder of
// every picture the user creates (collage pages, built mosaics, edited
// copies): PNG with a pHYs chunk right after IHDR, JPEG with the JFIF density,
// GIF with a NeuQuant palette, lossless WebP, chosen by the file's ending.
//
// Files go through an exclusive temporary sibling ("{stem}.{n}.tmp") that is
// moved into place, so a reader never sees half a file. save() never replaces
// a file: when the name was taken meanwhile, the next free name is used and
// answered. Plain functions, no shared state but the temporary counter: safe
// from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::collage {

enum class Kind : std::uint8_t { Png, Jpeg, Gif, WebP };

// "png", "jpg"/"jpeg", "gif", "webp" in any case; none for anything else.
std::optional<Kind> kind_from_ext(std::string_view ext);
// The kind of a path's ending (the text after the last dot of its file name).
std::optional<Kind> kind_of_path(const std::string& path);

inline constexpr std::string_view kWrongEnding = "Save the picture as a .png, .jpg, .gif or .webp file.";

// The 21-byte pHYs chunk of `dpi` (pixels per metre, unit 1, with its CRC).
std::array<std::uint8_t, 21> phys_chunk(std::uint32_t dpi);

// The picture (converted to 8-bit RGB when it is not) encoded and appended to
// `sink`. JPEG: quality clamped to 1..100, density min(dpi, 65535) dots per
// inch. GIF: Image error for a side over 65,535 pixels.
core::Status encode_to(const Picture& picture, std::vector<std::uint8_t>& sink, Kind kind, std::uint32_t dpi,
                       std::uint8_t quality);

// Writes a new file at `target` in the format of its ending (Invalid
// kWrongEnding before anything is written for another ending) and answers the
// path written: `target`, or its next free name when a file appeared there.
core::Result<std::string> save(const Picture& picture, const std::string& target, std::uint32_t dpi,
                               std::uint8_t quality);
// The same for the program's own work files: replaces the target.
core::Status save_over(const Picture& picture, const std::string& target, std::uint32_t dpi, std::uint8_t quality);

// Paper millimetres at 72..600 dpi in pixels, each side at least 1 and at most
// 16,384; Invalid with the sentence for the user otherwise.
core::Result<std::pair<std::uint32_t, std::uint32_t>> page_px(float width_mm, float height_mm, std::uint32_t dpi);

}  // namespace vexlo::image::collage
