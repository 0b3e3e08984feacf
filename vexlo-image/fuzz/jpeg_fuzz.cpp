// JPEG road: scaled and full decoding, header reading.
#include <cstdint>
#include <span>

#include "codecs.hpp"
#include "picture_check.hpp"
#include "vexlo/image/decode.hpp"

// Reads the header, then decodes the same bytes scaled and, for small inputs, in full.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    using namespace vexlo::image;
    (void)codec::jpeg_dimensions(codec::JpegInput{bytes, -1});
    check_picture(codec::jpeg_decode_scaled(codec::JpegInput{bytes, -1}, 64));
    // Inputs of 4096 bytes or more skip the full decode.
    if (size < 4096) check_picture(codec::jpeg_decode_full(bytes));
    return 0;
}
