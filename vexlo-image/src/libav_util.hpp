// Opening outside media files with libavformat, the same way everywhere. Internal.
#pragma once

#include <memory>
#include <string>

#include "vexlo/core/open_beneath.hpp"

struct AVFormatContext;

namespace vexlo::image::detail {

// Opens a regular file (a final symbolic link is not followed) with only the
// container formats that hold camera videos and only the file protocol: a
// hostile file must not turn into a playlist that opens other files or
// addresses. libav's own logging is silenced.
// Closes what open_media opened, the file included.
struct CloseMedia {
    void operator()(AVFormatContext* ctx) const;
};
using Media = std::unique_ptr<AVFormatContext, CloseMedia>;

// Empty on failure.
Media open_media(const core::LibraryPath& path);

}  // namespace vexlo::image::detail
