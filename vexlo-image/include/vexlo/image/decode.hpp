// Decoding of pictures into upright rasters.
//
// The road is chosen from the file name's extension, never from the content:
// JPEG ("jpg", "jpeg") is decoded with DCT down-scaling when a small picture is
// wanted, HEIF ("heic", "heif") through libheif, everything else through the
// generic codecs (JPEG, PNG, GIF, WebP, TIFF). The EXIF orientation is applied,
// so every result is upright. Plain functions without shared state: safe to
// call from any thread at once. Damaged or hostile input gives an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::decode {

bool is_jpeg(const std::string& path);
bool is_heif(const std::string& path);

// A JPEG comes back reduced but still at least `edge` on one side when the
// source is that large; a HEIC whose own thumbnail image is at least `edge`
// comes back as that thumbnail; other files come back full size.
// A library file is read beneath its folder.
core::Result<Picture> decode_scaled(const core::LibraryPath& path, std::uint32_t edge);
core::Result<Picture> decode_oriented(const core::LibraryPath& path);
// As decode_scaled, from memory; `name` serves only for its extension.
core::Result<Picture> decode_scaled_bytes(const std::string& name, std::span<const std::uint8_t> bytes,
                                          std::uint32_t edge);

// Values outside 1 to 8 leave the picture as it is.
Picture apply_orientation(Picture p, std::uint16_t orientation);

// The generic codecs, format guessed from the content (then from `ext_hint`).
// No orientation is applied.
core::Result<Picture> decode_generic(std::span<const std::uint8_t> bytes, const std::string& ext_hint = {});

// The formats the generic codecs tell apart by content.
enum class Format : std::uint8_t { Jpeg, Png, Gif, WebP, Tiff, Bmp, Heif };
// The generic codec of one format (HEIF and BMP are refused), no orientation.
core::Result<Picture> decode_as(std::span<const std::uint8_t> bytes, Format format);
std::optional<Format> guess_format(std::span<const std::uint8_t> head);
std::optional<Format> format_from_extension(const std::string& path);

// Pixel size from the header alone, for a known format.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::span<const std::uint8_t> bytes,
                                                                         Format format);

// Lower-cased ASCII extension of the last path component, empty when none.
std::string extension_of(const std::string& path);

}  // namespace vexlo::image::decode
