// Opening outside media files with libavformat, the same way everywhere. Internal.
#pragma once

#include <string>

struct AVFormatContext;

namespace vexlo::image::detail {

// Opens a plain file with only the container formats that hold camera videos
// and only the file protocol: a hostile file must not turn into a playlist
// that opens other files or addresses. libav's own logging is silenced.
// Returns null on failure; close with avformat_close_input.
AVFormatContext* open_media(const std::string& path);

}  // namespace vexlo::image::detail
