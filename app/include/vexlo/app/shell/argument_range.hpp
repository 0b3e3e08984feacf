// A number a command takes, held to the range it makes sense in: outside it
// (or not a number at all) the command is refused with its sentence before
// any work starts.
#pragma once

#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

template <class T>
core::Status within_range(T value, T lowest, T highest, const char* sentence) {
    if (value >= lowest && value <= highest) return {};
    return core::fail(core::VexloError::invalid(sentence));
}

}  // namespace vexlo::app
