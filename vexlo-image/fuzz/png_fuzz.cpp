// PNG decoding.
#include <cstdint>
#include <span>

#include "codecs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vexlo::image::codec::png_decode(std::span<const std::uint8_t>(data, size));
    return 0;
}
