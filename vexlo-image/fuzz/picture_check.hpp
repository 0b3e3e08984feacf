// What every decoder owes its caller whatever the input: a failure, or a
// picture whose pixel buffer holds all its rows. Anything else stops the run.
#pragma once

#include <cstdlib>

#include "vexlo/core/error.hpp"
#include "vexlo/image/picture.hpp"

inline void check_picture(const vexlo::core::Result<vexlo::image::Picture>& decoded) {
    if (decoded && !decoded->valid()) std::abort();
}
