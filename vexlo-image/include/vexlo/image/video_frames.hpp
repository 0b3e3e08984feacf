// Video stills through FFmpeg: evenly spread stills for analysis and one still
// at a given time, each upright (the video's display rotation applied) and
// fitted inside edge x edge (edge 0: no limit). Errors are sentences for the
// user (Invalid). Each still is the key frame at or before its time. Every
// call opens its own demuxer and decoder (a Reader serves several stills of
// one file): calls on different threads are independent.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image {

struct VideoFrame {
    Picture image;         // 8-bit RGB
    std::uint64_t ms = 0;  // the time asked for

    // JPEG at quality 90.
    core::Result<std::vector<std::uint8_t>> to_jpeg() const;
};

namespace video_reader {

// An open video: demuxer, decoder and scaler of its first video stream.
class Reader {
public:
    static core::Result<Reader> open(const core::LibraryPath& path, std::uint32_t edge);
    Reader(Reader&&) noexcept;
    Reader& operator=(Reader&&) noexcept;
    ~Reader();

    std::uint64_t duration_ms() const;
    // The still at ms, upright and fitted to the edge given to open.
    core::Result<Picture> frame(std::uint64_t ms);

    struct State;

private:
    explicit Reader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace video_reader

namespace video_frames {

// n stills at frame_times; a still that fails is left out.
core::Result<std::vector<VideoFrame>> grab_frames(const core::LibraryPath& path, std::uint64_t n, std::uint32_t edge);
// The same from a video already open (several sets of stills, one open).
std::vector<VideoFrame> grab_frames(video_reader::Reader& reader, std::uint64_t n, std::uint32_t edge);
core::Result<VideoFrame> grab_frame_at(const core::LibraryPath& path, std::uint64_t ms, std::uint32_t edge);
// Midpoints of n equal slices of the video, a second trimmed at each end of a video longer than 4 s.
std::vector<std::uint64_t> frame_times(std::uint64_t duration_ms, std::uint64_t n);

}  // namespace video_frames

}  // namespace vexlo::image
