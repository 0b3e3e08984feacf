/*
 * Turns a face in a picture into a fixed-size square with its landmarks in standard places, and
 * that square into a model's input planes. fit finds the scale, turn and shift that best carry
 * five points onto five others; align uses it to find where in the source each output pixel comes
 * from; sface_tensor takes exactly the size and layout that align produces. The functions share no
 * state.
 */
#include "vexlo/analysis/align.hpp"

#include <algorithm>
#include <cmath>

namespace vexlo::analysis::align {

// Least squares over the five pairs: with both sets centred on their means, x goes to a*x - b*y +
// tx and y to b*x + a*y + ty. If `to` is `from` doubled, num_a is 2d and num_b is 0, so a = 2 and
// b = 0.
Similarity fit(const Points& from, const Points& to) {
    double ftx = 0, fty = 0, ttx = 0, tty = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        ftx += from[2 * i];
        fty += from[2 * i + 1];
        ttx += to[2 * i];
        tty += to[2 * i + 1];
    }
    ftx /= 5;
    fty /= 5;
    ttx /= 5;
    tty /= 5;
    double d = 0, num_a = 0, num_b = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const double fx = from[2 * i] - ftx, fy = from[2 * i + 1] - fty;
        const double px = to[2 * i] - ttx, py = to[2 * i + 1] - tty;
        d += fx * fx + fy * fy;
        num_a += fx * px + fy * py;
        num_b += fx * py - fy * px;
    }
    Similarity s;
    // d is 0 when all five `from` points coincide; a and b then keep their defaults instead of
    // being divided by zero.
    if (d > 0) {
        s.a = num_a / d;
        s.b = num_b / d;
    }
    s.tx = ttx - (s.a * ftx - s.b * fty);
    s.ty = tty - (s.b * ftx + s.a * fty);
    return s;
}

image::Picture align(const image::Picture& source, const Points& landmarks) {
    const image::Picture converted =
        source.layout == image::PixelLayout::Rgb8 ? image::Picture{} : image::to_rgb8(source);
    const image::Picture& picture = source.layout == image::PixelLayout::Rgb8 ? source : converted;
    // Fitted from the template to the landmarks, so it leads from output pixels back to the source
    // and every output pixel gets a value.
    const Similarity t = fit(kTemplate, landmarks);
    image::Picture out{kSide, kSide, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(kSide * kSide * 3)};
    const bool usable = picture.valid() && picture.width > 0 && picture.height > 0;
    const auto pixel = [&](double px, double py, std::size_t c) -> double {
        // The negated test also puts NaN coordinates outside, which keeps them away from the
        // integer casts below.
        if (!usable || !(px >= 0 && py >= 0 && px < double(picture.width) && py < double(picture.height))) return 0;
        return picture.pixels[(std::size_t(py) * picture.width + std::size_t(px)) * 3 + c];
    };
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const double sx = t.a * x - t.b * y + t.tx;
            const double sy = t.b * x + t.a * y + t.ty;
            const double x0 = std::floor(sx), y0 = std::floor(sy);
            const double fx = sx - x0, fy = sy - y0;
            for (std::size_t c = 0; c < 3; ++c) {
                // Bilinear mix of four neighbours: at sx = 10.25 column 10 weighs 0.75 and column
                // 11 weighs 0.25. Neighbours outside the picture count as black.
                const double v = pixel(x0, y0, c) * (1 - fx) * (1 - fy) + pixel(x0 + 1, y0, c) * fx * (1 - fy) +
                                 pixel(x0, y0 + 1, c) * (1 - fx) * fy + pixel(x0 + 1, y0 + 1, c) * fx * fy;
                const double rounded = std::isfinite(v) ? std::round(v) : 0.0;
                out.pixels[(std::size_t(y) * kSide + x) * 3 + c] = std::uint8_t(std::clamp(rounded, 0.0, 255.0));
            }
        }
    }
    return out;
}

std::vector<float> sface_tensor(const image::Picture& aligned) {
    constexpr std::size_t plane = std::size_t(kSide) * kSide;
    std::vector<float> out(3 * plane, 0.f);
    if (aligned.width != kSide || aligned.height != kSide || aligned.layout != image::PixelLayout::Rgb8 ||
        !aligned.valid())
        return out;
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t c = 0; c < 3; ++c) out[c * plane + i] = float(aligned.pixels[i * 3 + c]);
    return out;
}

}  // namespace vexlo::analysis::align
