// Which files belong in the library, and whether each is a photo or a video,
// decided from the file name alone. Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "vexlo/core/records.hpp"

namespace vexlo::core {

// Only the last path component counts: AppleDouble companions ("._…") are
// refused, then the extension after the last "." is compared (ASCII case
// folded) with jpg, jpeg, png, tif, tiff, webp, heic, heif.
bool is_supported_image(std::string_view path);
// The same rule for mp4, mov, m4v.
bool is_supported_video(std::string_view path);
// Photo, video, or none when the file is not a library item.
std::optional<MediaKind> media_kind(std::string_view path);

}  // namespace vexlo::core
