// The media routes of the `vexlo` scheme (thumbnails, faces, posters, video
// spans, map tiles) and the response builders they share.
//
// Every route answers each request exactly once, failures included, with a
// bare status when it has nothing to send. Routes run on the calling (main)
// thread and keep only parsing, single-row reads and small file reads there;
// the rest is answered from service callbacks or a thread of the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/app/scheme_router.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app {

namespace range {

inline constexpr std::uint64_t kMaxSpan = 4u << 20;  // bytes in one video answer

// First and last byte, inclusive.
struct Span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const Span&) const = default;
};

// The span of a "range" header value over a file of `total` bytes, at most
// kMaxSpan long; none when the range cannot be met. No header, another unit
// and a multi-range all give the first span.
std::optional<Span> plan_range(const std::optional<std::string>& text, std::uint64_t total);
// The bytes from first to last, fewer when the file ends early.
core::Result<std::string> read_range(const std::filesystem::path& file, std::uint64_t first, std::uint64_t last);

}  // namespace range

SchemeResponse jpeg_response(std::string bytes);
SchemeResponse video_response(std::string bytes, std::uint64_t start, std::uint64_t end, std::uint64_t total,
                              std::string content_type);
std::string video_mime(std::string_view path);

// The second path piece as a signed 64-bit decimal (optional leading "+"), or none.
std::optional<std::int64_t> route_id(std::string_view path);

void handle_thumb(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_poster(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_tile(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_video(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);

// Adds every media route to the router; the thumbnail route is the fallback.
void register_media_routes(SchemeRouter& router);

}  // namespace vexlo::app
