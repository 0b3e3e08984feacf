// Saved video frames: the JPEG of the frame on screen, sent as the raw body of
// save_video_frame with the video's id and the frame's time in headers,
// written beside the video as a new photo of its folder ("beach-1m23.500s.jpg"),
// with an EXIF block of the frame's moment, tagged "Video frame" and queued
// first for analysis. Runs on the main thread; stateless.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::json {
class Writer;
}

namespace vexlo::app {

class App;
struct AppState;

struct SavedFrame {
    std::int64_t id = 0;
    std::string name;
};
VEXLO_RECORD(SavedFrame, "SavedFrame", id, name)

// The request: whether the body came as raw bytes, the body, and the lookup
// of a header by its lower-case name.
struct FrameRequest {
    bool raw = false;
    std::string_view body;
    std::function<std::optional<std::string>(std::string_view)> header;
};

// Invalid errors hold the sentence for the user.
core::Result<SavedFrame> save_video_frame(App& app, const AppState& state, const FrameRequest& request);

}  // namespace vexlo::app
