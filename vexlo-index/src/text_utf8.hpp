// Small UTF-8 helpers for paths met on disk, which may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::index::detail {

bool valid_utf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vexlo::index::detail
