/*
 * Makes JPEG thumbnails in a cache folder, prunes stale ones, and makes shrunken JPEG copies of
 * pictures. A thumbnail's name carries the source's id, mtime and size, so a changed source gets a
 * new name and the old file stays until prune_thumbnails compares names with the library's current
 * keys. Pictures are decoded, fitted to an edge, turned into RGB and encoded, in that order.
 */
#include "vexlo/image/thumbs.hpp"

#include <charconv>
#include <filesystem>

#include <sys/stat.h>

#include "codecs.hpp"
#include "file_util.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image::detail {

// Shrinks a picture to fit inside edge x edge; a smaller one is kept as it is.
Picture fit_down(const Picture& p, std::uint32_t edge, bool lanczos) {
    if (p.width <= edge && p.height <= edge) return p;
    const auto [w, h] = resample::fit_within(p.width, p.height, edge, edge);
    return lanczos ? resample::resize(p, w, h, resample::Filter::Lanczos3) : resample::area_shrink(p, w, h);
}

}  // namespace vexlo::image::detail

namespace vexlo::image::thumbs {

using detail::fit_down;
namespace fs = std::filesystem;
using core::Result;
using core::VexloError;

namespace {

constexpr int kThumbQuality = 75;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The whole text must be one number: "12x", an empty text and a value beyond 64 bits are refused.
// from_chars does not take a leading plus, so one is removed first.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The inverse of thumb_path: "12-1700-345.jpg" gives {12, 1700, 345}. Change the two together, or
// pruning will no longer recognise the cache's files.
std::optional<KeyTriple> parse_thumb_name(std::string_view name) {
    if (!core::valid_utf8(name) || !name.ends_with(".jpg")) return std::nullopt;
    name.remove_suffix(4);
    std::int64_t parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto dash = name.find('-');
        const bool last = i == 2;
        // The first two parts must be followed by a dash and the third must not, so "1-2.jpg" and
        // "1-2-3-4.jpg" are both refused.
        if (last != (dash == std::string_view::npos)) return std::nullopt;
        const auto v = parse_i64(last ? name : name.substr(0, dash));
        if (!v) return std::nullopt;
        parts[i] = *v;
        if (!last) name.remove_prefix(dash + 1);
    }
    return KeyTriple{parts[0], parts[1], parts[2]};
}

}  // namespace

// The edge is not part of the file name. After a change here, thumbnails already on disk keep
// their old size and are still returned.
std::uint32_t edge_of(ThumbClass cls) { return cls == ThumbClass::View ? 1600 : 256; }
const char* folder_of(ThumbClass cls) { return cls == ThumbClass::View ? "view" : "grid"; }

std::string thumb_path(const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime,
                       std::int64_t size) {
    return (fs::path(root) / folder_of(cls) /
            (std::to_string(id) + "-" + std::to_string(mtime) + "-" + std::to_string(size) + ".jpg"))
        .string();
}

core::Status write_thumbnail(const Picture& picture, ThumbClass cls, const std::string& target) {
    // Shrinking comes first, so the conversion to RGB has fewer pixels to handle.
    const Picture small = to_rgb8(fit_down(picture, edge_of(cls), false));
    return detail::write_via_temp(target,
                                  [&](std::FILE* f) { return codec::jpeg_encode_to_file(small, kThumbQuality, f); });
}

Result<std::string> ensure_thumbnail(const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime,
                                     std::int64_t size, const core::LibraryPath& source) {
    std::string path = thumb_path(root, cls, id, mtime, size);
    // Existence alone counts as a hit; the file is not opened. That works because the name changes
    // with the source's mtime and size.
    if (exists(path)) return path;
    // The decoder is told the edge wanted, and write_thumbnail then enforces it on whatever size
    // comes back.
    auto pic = decode::decode_scaled(source, edge_of(cls));
    if (!pic) return core::fail(pic.error());
    if (auto st = write_thumbnail(*pic, cls, path); !st) return core::fail(st.error());
    return path;
}

// As ensure_thumbnail, for a caller that already holds the decoded picture. An existing file wins
// and the picture is then ignored.
Result<std::string> thumbnail_from_image(const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime,
                                         std::int64_t size, const Picture& picture) {
    std::string path = thumb_path(root, cls, id, mtime, size);
    if (exists(path)) return path;
    if (auto st = write_thumbnail(picture, cls, path); !st) return core::fail(st.error());
    return path;
}

PruneResult prune_thumbnails(const std::string& root, const KeysCallback& keys) {
    struct Found {
        fs::path path;
        KeyTriple key;
        std::uint64_t bytes;
    };
    // Files are listed before the keys are fetched. The other way round, a thumbnail made for a
    // photo added in between would look stale and be deleted.
    std::vector<Found> found;
    for (ThumbClass cls : {ThumbClass::Grid, ThumbClass::View}) {
        std::error_code ec;
        fs::directory_iterator it(fs::path(root) / folder_of(cls), ec);
        // A class folder that does not exist or cannot be opened is skipped, and the other one is
        // still pruned.
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto key = parse_thumb_name(it->path().filename().native());
            if (!key) continue;
            std::error_code sec;
            const auto len = it->file_size(sec);
            // A file whose size cannot be read still counts as found, with 0 bytes.
            found.push_back({it->path(), *key, sec ? 0 : std::uint64_t(len)});
        }
    }
    // A missing callback is treated as a failed key query, so nothing is removed.
    const auto current = keys ? keys() : core::Result<std::set<KeyTriple>>(core::fail(VexloError::db("no keys")));
    PruneResult r;
    // An empty or unreadable library must never empty the cache.
    if (!current || current->empty()) return r;
    for (const auto& f : found) {
        if (current->contains(f.key)) continue;
        std::error_code ec;
        // remove returns false for a file already gone, so the totals cover just what this call
        // deleted.
        if (fs::remove(f.path, ec) && !ec) {
            ++r.files;
            r.bytes += f.bytes;
        }
    }
    return r;
}

core::Status email_copy(const core::LibraryPath& source, const std::string& target, std::uint32_t edge,
                        std::uint8_t quality) {
    auto pic = decode::decode_scaled(source, edge);
    if (!pic) return core::fail(pic.error());
    const Picture out = to_rgb8(fit_down(*pic, edge, false));
    // Out-of-range qualities are pulled in: 0 becomes 1 and 200 becomes 100.
    const int q = std::clamp<int>(quality, 1, 100);
    return detail::write_via_temp(target, [&](std::FILE* f) { return codec::jpeg_encode_to_file(out, q, f); });
}

}  // namespace vexlo::image::thumbs

namespace vexlo::image::jpeg {

// With an edge, the picture is shrunk with the Lanczos filter; without one, it keeps its decoded
// size. Decoding and encoding failures end in the same message, and the underlying error is
// dropped.
core::Result<std::vector<std::uint8_t>> jpeg_copy(const core::LibraryPath& source, std::optional<std::uint32_t> edge) {
    auto pic = edge ? decode::decode_scaled(source, *edge) : decode::decode_oriented(source);
    core::Result<std::vector<std::uint8_t>> bytes =
        pic ? codec::jpeg_encode(to_rgb8(edge ? detail::fit_down(*pic, *edge, true) : std::move(*pic)), 85)
            : core::Result<std::vector<std::uint8_t>>(core::fail(pic.error()));
    if (bytes) return bytes;
    const auto slash = source.path.find_last_of('/');
    // Just the last part of the path goes into the message: "a/b.png" gives "b.png". A path ending
    // in a slash leaves nothing, so "file" stands in.
    std::string name = source.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.empty() || !core::valid_utf8(name)) name = "file";
    return core::fail(
        core::VexloError::invalid("Vexlo could not read \"" + name + "\" to copy it. It may be damaged or moved."));
}

core::Result<std::vector<std::uint8_t>> encode(const Picture& picture, int quality) {
    return codec::jpeg_encode(picture, quality);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(std::span<const std::uint8_t> bytes) {
    return codec::jpeg_dimensions(codec::JpegInput{bytes, -1});
}

}  // namespace vexlo::image::jpeg
