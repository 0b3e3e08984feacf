// HEIC/HEIF through libheif. libheif applies the file's own rotation,
// mirroring and cropping while decoding, so results are upright already.
// A Context belongs to one thread at a time; the functions share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

struct heif_context;

namespace vexlo::image::heic {

struct FileSource;  // the file a context reads lazily, kept as long as the context

struct ContextDeleter {
    std::shared_ptr<FileSource> source;
    void operator()(heif_context* ctx) const;
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;

// Reads from a regular file; a final symbolic link is not followed, nor any
// link below a library file's folder.
core::Result<Context> open(const core::LibraryPath& path);
// 8-bit RGB of the primary image. With `small_edge` above 0, the file's own
// thumbnail image stands in for it when that is at least small_edge on its
// longer side and of the same shape: a phone's 320 px thumbnail makes a grid
// picture at a fraction of the cost of the full picture.
core::Result<Picture> decode_context(heif_context* ctx, std::uint32_t small_edge = 0);
core::Result<Picture> decode_bytes(std::span<const std::uint8_t> bytes, std::uint32_t small_edge = 0);
// The displayed size of the primary image, absent on any failure.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(const core::LibraryPath& path);
// The primary image's EXIF TIFF structure (without libheif's offset prefix).
std::optional<std::vector<std::uint8_t>> exif_block(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> exif_block_of_file(const core::LibraryPath& path);

}  // namespace vexlo::image::heic
