#include "libav_util.hpp"

#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vexlo::image::detail {

AVFormatContext* open_media(const std::string& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVFormatContext* ctx = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "format_whitelist", "mov,matroska,webm,avi,mpegts,mpeg,asf,flv", 0);
    const int rc = avformat_open_input(&ctx, ("file:" + path).c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (rc < 0) return nullptr;
    return ctx;
}

}  // namespace vexlo::image::detail
