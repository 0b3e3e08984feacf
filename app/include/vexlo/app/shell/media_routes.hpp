// The media routes of the `vexlo` scheme (thumbnails, faces, posters, video
// spans, map tiles) and the response builders they share.
//
// Every route answers each request exactly once, failures included, with a
// bare status when it has nothing to send. Routes run on the calling (main)
// thread and keep only parsing, single-row reads and small file reads there;
// the rest is answered from service callbacks or a thread of the request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app {

SchemeResponse jpeg_response(std::string bytes);
SchemeResponse video_response(std::string bytes, std::uint64_t start, std::uint64_t end, std::uint64_t total,
                              std::string content_type);
std::string video_mime(std::string_view path);

// The second path piece as a signed 64-bit decimal (optional leading "+"), or none.
std::optional<std::int64_t> route_id(std::string_view path);

void handle_thumb(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
// Square face crops ("s" = 96, 160 or 320), cached in the faces folder.
void handle_face(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_poster(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_tile(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);
void handle_video(std::shared_ptr<AppState> state, const SchemeRequest& request, Responder respond);

// Stores a poster the interface drew for a library video, for the video's
// current version. Fails with "not a video" or the picture check's message.
core::Status save_poster(const AppState& state, std::int64_t id, std::span<const std::uint8_t> bytes);

// Adds every media route to the router; the thumbnail route is the fallback.
void register_media_routes(SchemeRouter& router);

}  // namespace vexlo::app
