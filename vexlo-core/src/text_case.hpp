// The case mapping of vexlo/core/text_case.hpp under the names the core's own
// sources use.
#pragma once

#include "vexlo/core/text_case.hpp"

namespace vexlo::core::detail {

using core::is_white_space;
using core::lower_case;
using core::upper_case;

}  // namespace vexlo::core::detail
