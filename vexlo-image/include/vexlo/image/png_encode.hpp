// A picture as PNG bytes in memory (8-bit, its own channels), for handing a
// picture to other programs. Pure function: safe from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::png {

core::Result<std::vector<std::uint8_t>> encode(const Picture& picture);

}  // namespace vexlo::image::png
