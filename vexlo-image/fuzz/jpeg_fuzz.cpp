// JPEG road: scaled and full decoding, header reading.
#include <cstdint>
#include <span>

#include "codecs.hpp"
#include "vexlo/image/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    using namespace vexlo::image;
    (void)codec::jpeg_dimensions(codec::JpegInput{bytes, -1});
    (void)codec::jpeg_decode_scaled(codec::JpegInput{bytes, -1}, 64);
    if (size < 4096) (void)codec::jpeg_decode_full(bytes);
    return 0;
}
