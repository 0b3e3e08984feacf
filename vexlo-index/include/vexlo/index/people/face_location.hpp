// Where a detected face lies, as the face crops and the viewer ask for it.
#pragma once

#include <array>

#include "vexlo/core/records.hpp"

namespace vexlo::index {

// The item that holds the face and its box (x, y, w, h as fractions of the
// picture's width and height).
struct FaceLocation {
    core::Photo photo;
    std::array<float, 4> box{};
};

}  // namespace vexlo::index
