/*
 * Scores how sharp a picture is as the variance of a Laplacian, the difference between four times
 * a pixel and its four neighbours. Flat areas score near 0 and strong edges raise the score. A
 * file that cannot be read or decoded also gives 0.0.
 */
#include "vexlo/image/sharpness.hpp"

#include "file_util.hpp"
#include "vexlo/image/decode.hpp"

namespace vexlo::image::sharpness {

double sharpness(const Picture& picture) {
    if (picture.width < 3 || picture.height < 3 || !picture.valid()) return 0.0;
    const Picture g = to_grey8(picture);
    const std::size_t w = g.width, h = g.height;
    const std::uint8_t* p = g.pixels.data();
    double sum = 0, sum_sq = 0;
    for (std::size_t y = 1; y + 1 < h; ++y) {
        const std::uint8_t* above = p + (y - 1) * w;
        const std::uint8_t* row = above + w;
        const std::uint8_t* below = row + w;
        for (std::size_t x = 1; x + 1 < w; ++x) {
            const double l = 4.0 * row[x] - row[x - 1] - row[x + 1] - above[x] - below[x];
            sum += l;
            sum_sq += l * l;
        }
    }
    // The size check at the top keeps both factors at 1 or more, so the divisions are defined. A
    // 3x3 picture gives n = 1.
    const double n = double((w - 2) * (h - 2));
    const double mean = sum / n;
    return sum_sq / n - mean * mean;
}

double file_sharpness(const std::string& path) {
    const auto format = decode::format_from_extension(path);
    if (!format) return 0.0;
    auto bytes = detail::read_file(path);
    if (!bytes) return 0.0;
    auto pic = decode::decode_as(*bytes, *format);
    return pic ? sharpness(*pic) : 0.0;
}

}  // namespace vexlo::image::sharpness
