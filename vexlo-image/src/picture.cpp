/*
 * Converts pictures of any layout to plain RGB or grey, one pass over the pixels each.
 * Transparency is blended over a fixed background rather than dropped, so the results carry no
 * alpha and both conversions treat clear pixels alike.
 */
#include "vexlo/image/picture.hpp"

namespace vexlo::image {

namespace {

// A straight-alpha sample over the background, rounded to nearest.
inline std::uint8_t over_background(unsigned value, unsigned alpha) {
    // Adding 127 before the division rounds. Alpha 255 gives the value back, as (200 * 255 + 127)
    // / 255 = 200, and alpha 0 gives the background.
    return std::uint8_t((value * alpha + kClearBackground * (255u - alpha) + 127u) / 255u);
}

}  // namespace

Picture to_rgb8(Picture p) {
    if (p.layout == PixelLayout::Rgb8) return p;
    const unsigned ch = channels(p.layout);
    const std::size_t n = std::size_t(p.width) * p.height;
    std::vector<std::uint8_t> out(n * 3);
    const std::uint8_t* s = p.pixels.data();
    std::uint8_t* d = out.data();
    switch (p.layout) {
        case PixelLayout::Grey8:
            for (std::size_t i = 0; i < n; ++i, s += 1, d += 3) d[0] = d[1] = d[2] = s[0];
            break;
        case PixelLayout::GreyA8:
            for (std::size_t i = 0; i < n; ++i, s += 2, d += 3) d[0] = d[1] = d[2] = over_background(s[0], s[1]);
            break;
        // Only four-channel pixels get here, since RGB has already returned; alpha is the fourth
        // byte.
        default:
            for (std::size_t i = 0; i < n; ++i, s += ch, d += 3) {
                d[0] = over_background(s[0], s[3]);
                d[1] = over_background(s[1], s[3]);
                d[2] = over_background(s[2], s[3]);
            }
            break;
    }
    p.pixels = std::move(out);
    p.layout = PixelLayout::Rgb8;
    return p;
}

Picture to_grey8(const Picture& p) {
    Picture g;
    g.width = p.width;
    g.height = p.height;
    g.layout = PixelLayout::Grey8;
    const unsigned ch = channels(p.layout);
    const std::size_t n = std::size_t(p.width) * p.height;
    g.pixels.resize(n);
    const std::uint8_t* s = p.pixels.data();
    for (std::size_t i = 0; i < n; ++i, s += ch) {
        // The weights add up to 1000 and 500 rounds, so white stays 255 and pure red becomes 76745
        // / 1000 = 76.
        const unsigned luma = ch <= 2 ? s[0] : (299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u;
        const bool alpha = ch == 2 || ch == 4;
        // Alpha is the last channel in both layouts that have one, and it is applied after the
        // luma is taken.
        g.pixels[i] = alpha ? over_background(luma, s[ch - 1]) : std::uint8_t(luma);
    }
    return g;
}

}  // namespace vexlo::image
