// The codec layer under decode/encode: one function per library, each turning
// the library's own error reporting (longjmp handlers, return codes) into a
// VexloError. Internal to vexlo-image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::codec {

using core::Result;
using Dims = std::pair<std::uint32_t, std::uint32_t>;

// Where a JPEG is read from: memory, or an open file descriptor read through
// an 8 KiB buffer.
struct JpegInput {
    std::span<const std::uint8_t> bytes;
    int fd = -1;
    std::uint64_t fd_size = 0;  // the file's length, for the plausibility check
};

// DCT-scaled decoding for thumbnails: the smallest of 1/8, 1/4, 1/2, 1 that
// still covers `edge` on one axis. Only grey or RGB output is accepted; CMYK and
// anything else is an error, so that the caller falls back.
Result<Picture> jpeg_decode_scaled(const JpegInput& in, std::uint32_t edge);
// Full-size decoding for the generic road; CMYK is converted to RGB.
Result<Picture> jpeg_decode_full(std::span<const std::uint8_t> bytes);
std::optional<Dims> jpeg_dimensions(const JpegInput& in);

// Baseline JPEG of an 8-bit grey or RGB picture (others are converted). A
// density other than 0 is written into the JFIF header as dots per inch.
Result<std::vector<std::uint8_t>> jpeg_encode(const Picture& p, int quality, std::uint16_t density = 0);
// The same, streamed to an open file through an 8 KiB buffer.
core::Status jpeg_encode_to_file(const Picture& p, int quality, std::FILE* out, std::uint16_t density = 0);

// 8-bit RGB PNG, GIF (one frame, NeuQuant palette) and lossless WebP, handed
// to `sink` piece by piece. Errors of the sink are passed up unchanged.
using Sink = std::function<core::Status(std::span<const std::uint8_t>)>;
core::Status png_encode(const Picture& rgb, const Sink& sink);
core::Status gif_encode(const Picture& rgb, const Sink& sink);
core::Status webp_encode_lossless(const Picture& rgb, const Sink& sink);

Result<Picture> png_decode(std::span<const std::uint8_t> bytes);
// The PNGs photos are kept in, decoded without libpng; none for every other
// file, which png_decode then hands to libpng.
std::optional<Picture> png_decode_plain(std::span<const std::uint8_t> bytes);
Result<Picture> gif_decode(std::span<const std::uint8_t> bytes);
Result<Picture> webp_decode(std::span<const std::uint8_t> bytes);
Result<Picture> tiff_decode(std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::codec
