/*
 * Opens media files for libavformat through a reader built on pread, and works out how long they
 * last. open_media ties three objects together: the format context, its I/O context and a
 * MediaSource that holds the file. The source is reached through ctx->opaque, so CloseMedia can
 * take all three apart again. For a length, stated_ms reads what the file declares and leaves the
 * reader alone, while ms_by_packets has to consume the packets.
 */
#include "libav_util.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "file_util.hpp"

namespace vexlo::image::detail {

namespace {

// The file libav reads from: opened by us, so that a final symbolic link is
// never followed, and read through these callbacks.
struct MediaSource {
    RegularFile file;
    std::int64_t position = 0;
};

// Uses its own position with pread, so the descriptor's shared offset plays no part. The end of
// the file must be reported as AVERROR_EOF, since a return of 0 does not mean that to libav.
int read_packet(void* opaque, std::uint8_t* buffer, int size) {
    auto* source = static_cast<MediaSource*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(source->file.fd(), buffer, std::size_t(size), off_t(source->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        source->position += n;
        return int(n);
    }
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<MediaSource*>(opaque);
    const auto size = std::int64_t(source->file.size());
    std::int64_t to = 0;
    // AVSEEK_SIZE asks for the length and must not move the position. AVSEEK_FORCE is a flag added
    // to the mode, so it is masked off first.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return size;
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = source->position + offset; break;
        case SEEK_END: to = size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    // A position past the end is accepted; the next read_packet then reports the end of the file.
    source->position = to;
    return to;
}

void free_io(AVIOContext*& io) {
    if (!io) return;
    // libav may have replaced the buffer passed at creation, so the current one is taken from the
    // context.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

}  // namespace

Media open_media(const core::LibraryPath& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto file = open_regular(path);
    if (!file) return nullptr;
    auto source = std::make_unique<MediaSource>(std::move(*file));
    constexpr int kBufferBytes = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kBufferBytes, 0, source.get(), read_packet, nullptr, seek) : nullptr;
    AVFormatContext* ctx = io ? avformat_alloc_context() : nullptr;
    if (!ctx) {
        // Once the I/O context exists it holds the buffer; before that the buffer is still ours.
        // av_free accepts null.
        if (io)
            free_io(io);
        else
            av_free(buffer);
        return nullptr;
    }
    ctx->pb = io;
    // Tells libav that pb belongs to the caller, so closing the input leaves it for free_io.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->opaque = source.get();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // m4v: the raw MPEG-4 streams some cameras write under that name.
    av_dict_set(&opts, "format_whitelist", "mov,matroska,webm,avi,mpegts,mpeg,asf,flv,m4v", 0);
    // On failure libav frees the context, never the caller's reader.
    const int rc = avformat_open_input(&ctx, path.path.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
        free_io(io);
        return nullptr;
    }
    source.release();  // CloseMedia takes it back from the context
    return Media(ctx);
}

std::optional<std::uint64_t> stated_ms(const AVFormatContext* ctx, int stream) {
    // The container's duration is in microseconds, so 12345678 becomes 12345 ms.
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return std::uint64_t(ctx->duration) / 1000;
    if (stream < 0 || unsigned(stream) >= ctx->nb_streams) return std::nullopt;
    const AVStream* s = ctx->streams[stream];
    if (s->duration == AV_NOPTS_VALUE || s->duration <= 0 || s->time_base.num <= 0 || s->time_base.den <= 0)
        return std::nullopt;
    return std::uint64_t(av_rescale_q(s->duration, s->time_base, AVRational{1, 1000}));
}

// Spans the earliest start to the latest end, because packets come in decoding order and their
// presentation times can go back and forth. With a time base of 1/90000, a start of 3000 and an
// end of 903000 give 900000 ticks, or 10000 ms.
std::optional<std::uint64_t> ms_by_packets(AVFormatContext* ctx, int stream) {
    if (stream < 0 || unsigned(stream) >= ctx->nb_streams) return std::nullopt;
    const AVRational base = ctx->streams[stream]->time_base;
    if (base.num <= 0 || base.den <= 0) return std::nullopt;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return std::nullopt;
    std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    while (av_read_frame(ctx, packet) >= 0) {
        const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == stream && at != AV_NOPTS_VALUE) {
            if (first == AV_NOPTS_VALUE || at < first) first = at;
            const std::int64_t until = at + std::max<std::int64_t>(packet->duration, 0);
            if (end == AV_NOPTS_VALUE || until > end) end = until;
        }
        // av_read_frame hands over a new reference each time, so packets of other streams must be
        // released as well.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (first == AV_NOPTS_VALUE || end <= first) return std::nullopt;
    return std::uint64_t(av_rescale_q(end - first, base, AVRational{1, 1000}));
}

void CloseMedia::operator()(AVFormatContext* ctx) const {
    // opaque and pb are read before avformat_close_input frees the context. The source is
    // destroyed last, on leaving the function, so it outlives the reader that points to it.
    const std::unique_ptr<MediaSource> source(static_cast<MediaSource*>(ctx->opaque));
    AVIOContext* io = ctx->pb;
    avformat_close_input(&ctx);
    free_io(io);
}

}  // namespace vexlo::image::detail
