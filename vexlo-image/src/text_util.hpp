// Small text helpers shared by the readers. Internal.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::image::detail {

bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view s);
// Strips ASCII and Unicode white space from both ends.
std::string_view trim(std::string_view s);

}  // namespace vexlo::image::detail
