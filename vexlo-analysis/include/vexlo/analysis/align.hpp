// The recogniser's input: a face turned, scaled and moved so that its five
// landmarks fall as near as they can onto a fixed five-point template of a
// 112 x 112 face, then laid out as the recogniser's planes. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vexlo/image/picture.hpp"

namespace vexlo::analysis::align {

inline constexpr std::uint32_t kSide = 112;

// x, y of each of the five landmarks, in the detector's landmark order.
using Points = std::array<double, 10>;

// Where the landmarks of an aligned face lie, in its pixels.
inline constexpr Points kTemplate{38.2946, 51.6963, 73.5318, 51.5014, 56.0252,
                                  71.7366, 41.5493, 92.3655, 70.7299, 92.2041};

// (x, y) -> (a x - b y + tx, b x + a y + ty): a turn, a uniform scale and a
// move, never a mirror.
struct Similarity {
    double a = 1;
    double b = 0;
    double tx = 0;
    double ty = 0;
};

// The least-squares similarity that takes `from` onto `to`.
Similarity fit(const Points& from, const Points& to);

// The 112 x 112 RGB face whose pixel (x, y) is the picture sampled
// bilinearly at the fitted transform of (x, y); outside the picture is black.
// `landmarks` are in the picture's pixels.
image::Picture align(const image::Picture& picture, const Points& landmarks);

// Planes red, green, blue of values 0 to 255.
std::vector<float> sface_tensor(const image::Picture& aligned);

}  // namespace vexlo::analysis::align
