// GIF, WebP and TIFF decoding, chosen by the first byte so one corpus serves all three;
// and the ISO media box readers of the video metadata.
#include <cstdint>
#include <span>

#include "codecs.hpp"
#include "picture_check.hpp"
#include "vexlo/image/video_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexlo::image;
    if (size < 1) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: check_picture(codec::gif_decode(bytes)); break;
        case 1: check_picture(codec::webp_decode(bytes)); break;
        case 2: check_picture(codec::tiff_decode(bytes)); break;
        default: {
            const auto boxes = video_meta::children(bytes);
            for (const auto& b : boxes) (void)video_meta::mdta_values(b.body);
            (void)video_meta::android_camera(boxes);
            break;
        }
    }
    return 0;
}
