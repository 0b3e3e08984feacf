// EXIF: container search (JPEG, PNG, WebP, TIFF), directory walk and the
// metadata fields built from it.
#include <cstdint>
#include <span>

#include "vexlo/image/exif.hpp"
#include "vexlo/image/photo_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexlo::image;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)meta::parse_tiff(bytes);
    (void)meta::read_orientation_bytes(bytes);
    (void)meta::assemble(false, std::nullopt, std::pair{1u, 1u}, meta::read_exif_bytes(bytes));
    return 0;
}
