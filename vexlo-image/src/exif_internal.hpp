// Reader-based forms of the EXIF walker, for files read in place. Internal.
#pragma once

#include <optional>
#include <utility>

#include "byte_reader.hpp"
#include "vexlo/image/exif.hpp"

namespace vexlo::image::detail {

std::optional<meta::ExifData> parse_tiff_reader(ByteReader& r);
// ImageWidth and ImageLength of IFD0 of a TIFF file.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tiff_dimensions(ByteReader& r);

}  // namespace vexlo::image::detail
