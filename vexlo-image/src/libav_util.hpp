// Opening outside media files with libavformat, the same way everywhere. Internal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// The length in milliseconds the container states, else the one the stream
// states; absent when neither does.
std::optional<std::uint64_t> stated_ms(const AVFormatContext* ctx, int stream);
// The length of a stream whose container states none (a raw elementary
// stream): the end of its last timed packet, demuxed through to the end of the
// file one packet at a time. Leaves the reader at the end: seek before reading on.
std::optional<std::uint64_t> ms_by_packets(AVFormatContext* ctx, int stream);

}  // namespace vexlo::image::detail
