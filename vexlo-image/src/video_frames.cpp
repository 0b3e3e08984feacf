/*
 * Takes still pictures from a video with libav. Reader::open picks the video stream and sets up
 * its length, decoder and rotation; Reader::frame then seeks, decodes one frame, scales it to RGB
 * and turns it upright. The grab functions choose the times, call the reader and fit the stills to
 * the edge. Calls on one Reader share its demuxer, decoder, packet and scaler, so they must not
 * overlap.
 */
#include "vexlo/image/video_frames.hpp"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "codecs.hpp"
#include "libav_util.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image {

namespace {

std::unexpected<core::VexloError> sentence(std::string text) {
    return core::fail(core::VexloError::invalid(std::move(text)));
}

constexpr const char* kNoLength = "The video has no length (it is damaged, or not a video).";
// Packets read for one still at most: a seek lands on a key frame before the
// time, so this bounds the work on a damaged file without cutting real GOPs short.
constexpr int kMaxPacketsPerStill = 4000;
// Row alignment of the frames swscale draws into: its widest SIMD writes.
constexpr int kRowAlign = 64;

// Scales so that the longer side equals edge: 4000x3000 at 1000 gives 1000x750. An edge of 0 means
// no limit. The product is taken in 64 bits so it cannot overflow, and a very thin picture keeps
// at least one pixel: 5000x2 at 100 gives 100x1.
std::pair<std::uint32_t, std::uint32_t> fit_edge(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
    const std::uint32_t longer = std::max(w, h);
    if (edge == 0 || longer <= edge) return {w, h};
    return {std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(edge) * w / longer)),
            std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(edge) * h / longer))};
}

}  // namespace

core::Result<std::vector<std::uint8_t>> VideoFrame::to_jpeg() const {
    auto bytes = codec::jpeg_encode(image, 90);
    if (!bytes) return sentence(bytes.error().text());
    return std::move(*bytes);
}

namespace video_reader {

namespace {

struct FreeFrame {
    // av_frame_free wants the address of a pointer, which it sets to null; the by-value parameter
    // serves for that.
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;

}  // namespace

struct Reader::State {
    detail::Media fmt;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    std::uint32_t edge = 0;
    std::uint64_t duration_ms = 0;
    std::uint16_t orientation = 1;  // as EXIF: 6 is a quarter turn clockwise

    // These calls accept null, so a State left half built by an early return in open is released
    // correctly. fmt, being a member, is released after this body, once the decoder is gone.
    ~State() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
};

Reader::Reader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here rather than in the class, because unique_ptr needs the complete State to destroy
// it.
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::uint64_t Reader::duration_ms() const { return state_->duration_ms; }

core::Result<Reader> Reader::open(const core::LibraryPath& path, std::uint32_t edge) {
    if (!core::valid_utf8(path.path)) return sentence("The video's name cannot be read.");
    auto st = std::make_unique<State>();
    st->edge = edge;
    st->fmt = detail::open_media(path);
    if (!st->fmt) return sentence(kNoLength);
    if (avformat_find_stream_info(st->fmt.get(), nullptr) < 0) return sentence(kNoLength);
    const AVCodec* dec = nullptr;
    st->stream = av_find_best_stream(st->fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
    if (st->stream < 0 || !dec) return sentence(kNoLength);
    AVStream* s = st->fmt->streams[st->stream];
    // The length stated by the file is preferred, and packets are consulted when there is none. A
    // length of 0 is refused, as frame_times could not place any still in it.
    auto length = detail::stated_ms(st->fmt.get(), st->stream);
    if (!length) length = detail::ms_by_packets(st->fmt.get(), st->stream);
    if (!length || *length == 0) return sentence(kNoLength);
    st->duration_ms = *length;
    const AVCodecParameters* par = s->codecpar;
    // Negative sizes are raised to 0 before the cast, which would otherwise turn them into huge
    // numbers.
    if (!fits_pixel_limit(std::uint64_t(std::max(par->width, 0)), std::uint64_t(std::max(par->height, 0))))
        return sentence("The frame is empty.");
    st->codec = avcodec_alloc_context3(dec);
    if (!st->codec || avcodec_parameters_to_context(st->codec, par) < 0)
        return sentence("The video's decoder could not be set up.");
    // A still is one key frame, so only its slices can be shared out: frame
    // threads would decode the frames after it for nothing, each thread with
    // packets and pictures of its own (hundreds of MB for a 4K or lossless clip).
    st->codec->thread_count = 0;
    st->codec->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(st->codec, dec, nullptr) < 0) return sentence("The video's decoder could not be set up.");
    st->packet = av_packet_alloc();
    st->frame = av_frame_alloc();
    if (!st->packet || !st->frame) return sentence("Out of memory.");
    // Stills come out turned as the video is shown.
    if (const auto* m =
            reinterpret_cast<const std::int32_t*>(av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // libav reports the angle counterclockwise, and NaN for a matrix it cannot use, which
        // leaves the orientation at 1.
        const double ccw = av_display_rotation_get(m);
        if (std::isfinite(ccw)) {
            int cw = int(std::lround(-ccw)) % 360;
            if (cw < 0) cw += 360;
            // Rounds to the nearest quarter turn. A reported -90 becomes 90 clockwise, and (90 +
            // 45) / 90 = 1 picks orientation 6. An angle of 350 gives 4, which the remainder
            // brings back to 0, upright.
            const int quarter = ((cw + 45) / 90) % 4;
            static constexpr std::uint16_t kOrientation[] = {1, 6, 3, 8};
            st->orientation = kOrientation[quarter];
        }
    }
    return Reader(std::move(st));
}

// Gives the first frame decoded after the seek, so the picture may come from earlier than ms.
core::Result<Picture> Reader::frame(std::uint64_t ms) {
    State& st = *state_;
    AVStream* s = st.fmt->streams[st.stream];
    // Converts milliseconds to the stream's own units, counted from its start time. With a time
    // base of 1/90000 and a start of 3000, 2000 ms becomes 180000 + 3000 = 183000. The cap on ms
    // keeps the multiplication by 1000 within 64 bits.
    const std::int64_t target =
        av_rescale_q(std::int64_t(std::min<std::uint64_t>(ms, std::uint64_t(INT64_MAX / 1000))) * 1000,
                     AVRational{1, 1000000}, s->time_base) +
        (s->start_time != AV_NOPTS_VALUE ? s->start_time : 0);
    // Looks for a key frame at or before the target. If that fails, the second try accepts any
    // frame, and its result is not checked: decoding goes on from wherever the file stands.
    if (av_seek_frame(st.fmt.get(), st.stream, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(st.fmt.get(), st.stream, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Drops what the decoder still holds from the previous still and ends any draining. Without
    // it, an old frame could be returned for the new time.
    avcodec_flush_buffers(st.codec);
    bool have = false, draining = false;
    const FramePtr best(av_frame_alloc());
    if (!best) return sentence("Out of memory.");
    for (int packets = 0; packets < kMaxPacketsPerStill;) {
        // Receiving comes before feeding: a packet is read just when the decoder answers EAGAIN,
        // meaning it needs more input.
        int rc = avcodec_receive_frame(st.codec, st.frame);
        if (rc == 0) {
            av_frame_unref(best.get());
            // Hands over the reference without copying pixels. The target must be blank first,
            // hence the unref.
            av_frame_move_ref(best.get(), st.frame);
            have = true;
            // The key frame the seek landed on, as the platform's generator
            // gives by default: decoding on to the exact time would cost up
            // to a whole group of pictures per still.
            break;
        }
        if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining)) break;
        if (rc != AVERROR(EAGAIN)) break;
        rc = av_read_frame(st.fmt.get(), st.packet);
        if (rc < 0) {
            draining = true;
            // A null packet marks the end of input, so the decoder gives out frames it was holding
            // back; the loop then ends on AVERROR_EOF.
            avcodec_send_packet(st.codec, nullptr);
            continue;
        }
        if (st.packet->stream_index == st.stream) {
            // Packets of other streams, such as sound, do not count towards the limit.
            ++packets;
            // The result is not checked: if the decoder rejects a packet, the loop goes on to the
            // next.
            avcodec_send_packet(st.codec, st.packet);
        }
        av_packet_unref(st.packet);
    }
    if (!have) {
        return sentence("The video could not be decoded at that time.");
    }
    const int w = best->width, h = best->height;
    if (w <= 0 || h <= 0) {
        return sentence("The frame is empty.");
    }
    const auto [ow, oh] = fit_edge(std::uint32_t(w), std::uint32_t(h), st.edge);
    // Size and format come from the decoded frame, not the stream header, as they can differ. The
    // call reuses the old scaler if the settings match and otherwise frees it, so its result must
    // replace st.sws.
    st.sws = sws_getCachedContext(st.sws, w, h, AVPixelFormat(best->format), int(ow), int(oh), AV_PIX_FMT_RGB24,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!st.sws) {
        return sentence("No bitmap to draw the frame in.");
    }
    // swscale writes whole SIMD blocks, past the end of a row of most widths:
    // it draws into a frame of libav's own with aligned, padded rows, and the
    // picture takes the rows from there.
    const FramePtr rgb(av_frame_alloc());
    if (!rgb) return sentence("Out of memory.");
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = int(ow);
    rgb->height = int(oh);
    if (av_frame_get_buffer(rgb.get(), kRowAlign) < 0) return sentence("No bitmap to draw the frame in.");
    const int rows = sws_scale(st.sws, best->data, best->linesize, 0, h, rgb->data, rgb->linesize);
    if (rows != int(oh)) return sentence("No bitmap to draw the frame in.");
    Picture p;
    p.width = ow;
    p.height = oh;
    p.layout = PixelLayout::Rgb8;
    // The Picture's rows are packed, while rgb's may be padded: 100 pixels take 300 bytes, not a
    // multiple of 64, so that row is longer. Hence the copy row by row, stepping by linesize.
    const std::size_t row = std::size_t(ow) * 3;
    p.pixels.reserve(row * oh);
    for (std::uint32_t y = 0; y < oh; ++y) {
        const std::uint8_t* from = rgb->data[0] + std::ptrdiff_t(y) * rgb->linesize[0];
        p.pixels.insert(p.pixels.end(), from, from + row);
    }
    // Turning comes after scaling. A quarter turn swaps width and height but leaves the longer
    // side, and so the edge limit, as it was.
    return decode::apply_orientation(std::move(p), st.orientation);
}

}  // namespace video_reader

namespace video_frames {

namespace {

// Does nothing when the reader was opened with the same edge. It matters for a caller that passes
// its own reader, opened with a larger one or none.
Picture fit_still(Picture p, std::uint32_t edge) {
    const auto [w, h] = fit_edge(p.width, p.height, edge);
    if (w == p.width && h == p.height) return p;
    return resample::resize(p, w, h, resample::Filter::Triangle);
}

}  // namespace

__extension__ typedef unsigned __int128 Wide;

// Cuts the span into n equal parts and takes the middle of each: 3000 ms with n = 3 gives 500,
// 1500, 2500. Below 2000 ms there is a single time, the midpoint, whatever n is. The 128-bit
// product keeps large durations and counts from overflowing.
std::vector<std::uint64_t> frame_times(std::uint64_t duration, std::uint64_t n) {
    if (duration == 0 || n == 0) return {};
    if (n == 1 || duration < 2000) return {duration / 2};
    const bool trim = duration > 4000;
    // Past 4000 ms, one second is left out at each end. For 10000 ms and n = 4 the span is 8000
    // from 1000, giving 2000, 4000, 6000, 8000.
    const std::uint64_t start = trim ? 1000 : 0, span = trim ? duration - 2000 : duration;
    std::vector<std::uint64_t> out;
    // The cap limits just the memory taken up front; the list still grows to n.
    out.reserve(std::size_t(std::min<std::uint64_t>(n, 1u << 16)));
    for (std::uint64_t i = 0; i < n; ++i)
        out.push_back(start + std::uint64_t((Wide(2) * i + 1) * span / (Wide(2) * n)));
    return out;
}

std::vector<VideoFrame> grab_frames(video_reader::Reader& reader, std::uint64_t n, std::uint32_t edge) {
    std::vector<VideoFrame> out;
    for (std::uint64_t t : frame_times(reader.duration_ms(), n)) {
        auto still = reader.frame(t);
        // A time that cannot be decoded is skipped, so the list may be shorter than asked, or
        // empty, without an error.
        if (!still) continue;
        // t is the time asked for, not that of the frame found. Close times can land on the same
        // key frame and give equal pictures.
        out.push_back({fit_still(std::move(*still), edge), t});
    }
    return out;
}

core::Result<std::vector<VideoFrame>> grab_frames(const core::LibraryPath& path, std::uint64_t n, std::uint32_t edge) {
    auto reader = video_reader::Reader::open(path, edge);
    if (!reader) return core::fail(reader.error());
    return grab_frames(*reader, n, edge);
}

core::Result<VideoFrame> grab_frame_at(const core::LibraryPath& path, std::uint64_t ms, std::uint32_t edge) {
    auto reader = video_reader::Reader::open(path, edge);
    if (!reader) return core::fail(reader.error());
    auto still = reader->frame(ms);
    // With a single still there is nothing to fall back on, so the failure goes to the caller.
    if (!still) return core::fail(still.error());
    return VideoFrame{fit_still(std::move(*still), edge), ms};
}

}  // namespace video_frames

}  // namespace vexlo::image
