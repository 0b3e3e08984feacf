// The desktop's Trash (freedesktop trash through GIO): a moved file can be
// put back by the user from the file manager.
#pragma once

#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::app::trash {

core::Status move_to_trash(const std::string& path);

}  // namespace vexlo::app::trash
