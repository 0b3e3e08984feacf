// NeuQuant: a Kohonen network of 256 colours trained on a picture's pixels,
// for palettes of GIF files. Internal to vexlo-image; no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vexlo::image::neuquant {

struct Palette {
    std::array<std::uint8_t, 256 * 3> rgb{};  // entry i at 3 * i
    // The index of every pixel of the picture it was trained on.
    std::vector<std::uint8_t> indices;
};

// Trains on the RGB pixels (three bytes each, at least one pixel), visiting
// one pixel in `sample` (1 visits every pixel), then maps every pixel.
Palette quantise(std::span<const std::uint8_t> rgb, int sample);

}  // namespace vexlo::image::neuquant
