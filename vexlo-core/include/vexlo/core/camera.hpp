// Camera names: the model text a device wrote, turned into a tidy display name
// and a vendor, so that the camera facet lists one entry per camera.
//
// Pure text functions; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexlo::core {

// The display name of a camera model text; may be empty.
std::string normalize_camera(std::string_view text);

// The vendor of a camera model text, judged by its leading word; none when unknown.
std::optional<std::string_view> camera_vendor(std::string_view text);

// The first character upper-cased, the rest lower-cased (full Unicode case mapping).
std::string title_case(std::string_view text);

}  // namespace vexlo::core
