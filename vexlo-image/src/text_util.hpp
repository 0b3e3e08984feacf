// White-space trimming shared by the readers. Internal.
#pragma once

#include <string_view>

namespace vexlo::image::detail {

// Strips ASCII and Unicode white space from both ends.
std::string_view trim(std::string_view s);

}  // namespace vexlo::image::detail
