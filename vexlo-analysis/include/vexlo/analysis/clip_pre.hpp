// The image encoder's input: a decoded picture as the 3 x 224 x 224 planes of
// normalised floats the image-text model was trained on. Pure function.
#pragma once

#include <cstddef>
#include <vector>

#include "vexlo/image/picture.hpp"

namespace vexlo::analysis::clip_pre {

inline constexpr std::size_t kSide = 224;
inline constexpr std::size_t kPlane = kSide * kSide;

// Scaled with the Catmull-Rom filter to the smallest size that covers
// 224 x 224, the centred square cut out of it, then planar red, green, blue,
// each value (v / 255 - mean) / std. Only the source around the square is
// read, so a long thin strip costs no more than an ordinary picture.
// An empty picture gives the values of a black one.
std::vector<float> to_tensor(const image::Picture& picture);

}  // namespace vexlo::analysis::clip_pre
