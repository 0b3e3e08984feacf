// PNG decoding.
#include <cstdint>
#include <span>

#include "codecs.hpp"
#include "picture_check.hpp"

// Decodes the whole input as PNG and aborts if a returned picture is not valid.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_picture(vexlo::image::codec::png_decode(std::span<const std::uint8_t>(data, size)));
    return 0;
}
