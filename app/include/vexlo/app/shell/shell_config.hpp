// The shell's constant configuration: identity, the windows, the page's
// content-security policy, and how the page's own files are served from the
// embedded asset table. Nothing here is read from a file or changed at run time.
// Plain functions over constants: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::app {

inline constexpr std::string_view kProductName = "Vexlo";
inline constexpr std::string_view kVersion = "0.3.1";
inline constexpr std::string_view kIdentifier = "app.vexlo.desktop";

// The scheme that serves the page's own files in the desktop host, and the
// page's origin there.
inline constexpr std::string_view kPageScheme = "vexlo-app";
inline constexpr std::string_view kPageOrigin = "vexlo-app://localhost";

struct WindowConfig {
    std::string label;
    std::string page;  // relative to the page's origin
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
};

WindowConfig main_window();
WindowConfig viewer_window();

// The configured policy: default-src, img-src, media-src, style-src.
std::string content_security_policy();
// The policy served with a page: the configured one with a script-src of
// 'self' and the given script hashes added, and media_origin (when given)
// among the media sources.
std::string page_policy(std::span<const std::string> script_hashes, std::string_view media_origin = {});

// "'sha256-" + Base64 of the SHA-256 of the bytes + "'".
std::string script_hash(std::string_view bytes);

// One file of the embedded interface: its path (with a leading "/") and its
// Brotli-compressed bytes.
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

struct AssetTable {
    std::span<const Asset> files;
    std::span<const std::string_view> script_hashes;
};

// The table built into the program.
AssetTable embedded_assets();

struct PageResponse {
    int status = 404;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type first
};

// The desktop host's loopback door for videos: its origin, for the page's
// policy, and where the page's video addresses begin (origin + "/" + token).
struct VideoDoor {
    std::string origin;
    std::string base;
};

// Serves one request to the page's own origin: address_path is the request
// path (query and fragment are cut here); the fallbacks lead every unknown
// path to the page. The answer carries Access-Control-Allow-Origin = origin.
// With a video door, a page allows its origin for media and names its base
// in <meta name="vexlo-media">.
PageResponse serve_page_file(const AssetTable& table, std::string_view address_path, std::string_view origin,
                             const VideoDoor* video_door = nullptr);

// Decompresses one asset; none when its data is damaged.
std::optional<std::string> decompress_asset(const Asset& asset);

}  // namespace vexlo::app
