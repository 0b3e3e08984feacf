// Opening outside media files with libavformat, the same way everywhere. Internal.
#pragma once

#include <string>

struct AVFormatContext;

namespace vexlo::image::detail {

// Opens a regular file (a final symbolic link is not followed) with only the
// container formats that hold camera videos and only the file protocol: a
// hostile file must not turn into a playlist that opens other files or
// addresses. libav's own logging is silenced.
// Returns null on failure; close with close_media.
AVFormatContext* open_media(const std::string& path);
// Closes what open_media opened, the file included; sets ctx to null.
void close_media(AVFormatContext*& ctx);

}  // namespace vexlo::image::detail
