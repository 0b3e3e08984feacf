// Sharpness score: the variance of the Laplacian of the grey picture. Only
// comparable between pictures; higher means more fine detail. Plain functions.
#pragma once

#include <string>

#include "vexlo/image/picture.hpp"

namespace vexlo::image::sharpness {

double sharpness(const Picture& picture);
// Decoded by the generic codecs with the format from the extension alone, at
// full size and as stored; 0.0 when the file cannot be read or decoded.
double file_sharpness(const std::string& path);

}  // namespace vexlo::image::sharpness
