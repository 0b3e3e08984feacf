// UTF-8 helpers used inside vexlo-core.
#pragma once

#include <string_view>

namespace vexlo::core::detail {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

}  // namespace vexlo::core::detail
