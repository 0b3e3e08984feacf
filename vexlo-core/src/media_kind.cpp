/*
 * Tells photos from videos by the extension of a path's last component, without opening the file.
 * The public functions share usable_extension, which returns a lower-case extension or an empty
 * string, and compare it with the two lists. New entries in the lists must therefore be lower case
 * and have no dot.
 */
#include "vexlo/core/media_kind.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "vexlo/core/utf8.hpp"

namespace vexlo::core {

namespace {

constexpr std::array<std::string_view, 8> kImageExts{"jpg", "jpeg", "png", "tif", "tiff", "webp", "heic", "heif"};
constexpr std::array<std::string_view, 3> kVideoExts{"mp4", "mov", "m4v"};

std::string_view file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/a/b.jpg" and "/a/b.jpg/" both give "b.jpg", while "/" gives an empty name.
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The lower-cased extension, or empty when the file name has none that counts.
std::string usable_extension(std::string_view path) {
    const std::string_view name = file_name(path);
    // A name such as "._a.jpg" does not count as media despite its extension.
    if (name.starts_with("._") && valid_utf8(name)) return {};
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file and not an extension, so ".jpg" has none.
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !valid_utf8(ext)) return {};
    std::string lower(ext);
    // Changes ASCII letters alone, so "IMG.JPG" gives "jpg" in every locale.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

template <std::size_t N>
bool has_extension(std::string_view path, const std::array<std::string_view, N>& exts) {
    const std::string ext = usable_extension(path);
    return !ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end();
}

}  // namespace

bool is_supported_image(std::string_view path) { return has_extension(path, kImageExts); }

bool is_supported_video(std::string_view path) { return has_extension(path, kVideoExts); }

std::optional<MediaKind> media_kind(std::string_view path) {
    const std::string ext = usable_extension(path);
    // Neither list holds an empty entry, so this return just skips two searches.
    if (ext.empty()) return std::nullopt;
    if (std::find(kImageExts.begin(), kImageExts.end(), ext) != kImageExts.end()) return MediaKind::Photo;
    if (std::find(kVideoExts.begin(), kVideoExts.end(), ext) != kVideoExts.end()) return MediaKind::Video;
    return std::nullopt;
}

}  // namespace vexlo::core
