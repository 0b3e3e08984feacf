// Thumbnail files: one JPEG per key under a root folder, "grid/{id}-{mtime}-{size}.jpg"
// (256 px) or "view/..." (1600 px), quality 75, never enlarged. Files are
// written to a temporary beside the target and renamed, so readers never see
// half a file. Free functions without locks; safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <tuple>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image {

enum class ThumbClass : std::uint8_t { Grid = 0, View = 1 };

// (class, photo id, modification time in ms, size in bytes)
struct ThumbKey {
    ThumbClass cls = ThumbClass::Grid;
    std::int64_t id = 0;
    std::int64_t mtime = 0;
    std::int64_t size = 0;
    auto operator<=>(const ThumbKey&) const = default;
};

}  // namespace vexlo::image

namespace vexlo::image::thumbs {

std::uint32_t edge_of(ThumbClass cls);
const char* folder_of(ThumbClass cls);

std::string thumb_path(const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime, std::int64_t size);

// Shrinks to the class edge (area averaging), writes through a temporary, renames.
core::Status write_thumbnail(const Picture& picture, ThumbClass cls, const std::string& target);

// The thumbnail's path, made from the source when it does not exist yet.
core::Result<std::string> ensure_thumbnail(const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime,
                                           std::int64_t size, const core::LibraryPath& source);

core::Result<std::string> thumbnail_from_image(const std::string& root, ThumbClass cls, std::int64_t id,
                                               std::int64_t mtime, std::int64_t size, const Picture& picture);

using KeyTriple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // (id, mtime, size)
using KeysCallback = std::function<core::Result<std::set<KeyTriple>>()>;

struct PruneResult {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Deletes thumbnails whose (id, mtime, size) is not a current key. An empty or
// unreadable key set deletes nothing.
PruneResult prune_thumbnails(const std::string& root, const KeysCallback& keys);

// A JPEG copy of the source fitted inside edge x edge (never enlarged), at the
// given quality (kept within 1 to 100), written through a temporary.
core::Status email_copy(const core::LibraryPath& source, const std::string& target, std::uint32_t edge,
                        std::uint8_t quality);

}  // namespace vexlo::image::thumbs

namespace vexlo::image::jpeg {

// JPEG bytes at quality 85: with an edge, decoded near it and fitted inside
// edge x edge with a Lanczos filter; without, full size. A failure is Invalid
// with a sentence naming the file.
core::Result<std::vector<std::uint8_t>> jpeg_copy(const core::LibraryPath& source, std::optional<std::uint32_t> edge);

// Baseline JPEG of a picture (converted to 8-bit RGB unless grey), quality 1-100.
core::Result<std::vector<std::uint8_t>> encode(const Picture& picture, int quality);

// Width and height from a JPEG header, or absent.
std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::jpeg
