#include "vexlo/image/picture.hpp"

namespace vexlo::image {

Picture to_rgb8(Picture p) {
    if (p.layout == PixelLayout::Rgb8) return p;
    const unsigned ch = channels(p.layout);
    const std::size_t n = std::size_t(p.width) * p.height;
    std::vector<std::uint8_t> out(n * 3);
    const std::uint8_t* s = p.pixels.data();
    std::uint8_t* d = out.data();
    if (ch <= 2) {
        for (std::size_t i = 0; i < n; ++i, s += ch, d += 3) d[0] = d[1] = d[2] = s[0];
    } else {
        for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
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
    if (ch <= 2) {
        for (std::size_t i = 0; i < n; ++i) g.pixels[i] = s[i * ch];
    } else {
        for (std::size_t i = 0; i < n; ++i, s += ch)
            g.pixels[i] = std::uint8_t((299u * s[0] + 587u * s[1] + 114u * s[2] + 500u) / 1000u);
    }
    return g;
}

}  // namespace vexlo::image
