/*
 * Prepares a picture for the image model: scales it until the shorter side fills a square, cuts
 * out the middle and writes it as normalised red, green and blue planes.
 */
#include "vexlo/analysis/clip_pre.hpp"

#include <algorithm>
#include <cmath>

#include "vexlo/image/resample.hpp"

namespace vexlo::analysis::clip_pre {

namespace {

constexpr float kMean[3] = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr float kStd[3] = {0.26862955f, 0.2613026f, 0.2757771f};

// The covering size of one side, never below the square's.
std::uint32_t covering(std::uint32_t side, std::uint32_t other) {
    // Were kSide 224, a 4000 x 3000 picture would get the width 4000 * 224 / 3000 = 299 after
    // rounding. The lower clamp keeps w - kSide and h - kSide from wrapping below zero.
    const double v = std::round(double(side) * double(kSide) / double(other));
    return std::uint32_t(std::clamp(v, double(kSide), 4294967295.0));
}

}  // namespace

std::vector<float> to_tensor(const image::Picture& picture) {
    std::vector<float> out(3 * kPlane);
    image::Picture square;
    if (picture.width > 0 && picture.height > 0 && picture.valid()) {
        std::uint32_t w = kSide, h = kSide;
        if (picture.width > picture.height)
            w = covering(picture.width, picture.height);
        else if (picture.height > picture.width)
            h = covering(picture.height, picture.width);
        const std::uint32_t x = (w - kSide) / 2, y = (h - kSide) / 2;
        square = image::to_rgb8(
            image::resample::resize_window(picture, w, h, x, y, kSide, kSide, image::resample::Filter::CatmullRom));
    }
    const bool have = square.width == kSide && square.height == kSide && square.valid();
    for (std::size_t i = 0; i < kPlane; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            // A picture that is empty or invalid is treated as black, which is not zero after
            // normalising: red 0 becomes about -1.79 and red 255 about 1.93.
            const float v = have ? float(square.pixels[i * 3 + c]) : 0.f;
            out[c * kPlane + i] = (v / 255.f - kMean[c]) / kStd[c];
        }
    }
    return out;
}

}  // namespace vexlo::analysis::clip_pre
