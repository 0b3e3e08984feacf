// Picture: a decoded raster, tightly packed rows, 8 bits per channel.
//
// Plain value type; the decoders make it, the resamplers and encoders take it.
// Safe to move between threads; no shared state.
#pragma once

#include <cstdint>
#include <vector>

namespace vexlo::image {

enum class PixelLayout : std::uint8_t { Grey8, GreyA8, Rgb8, Rgba8 };

constexpr unsigned channels(PixelLayout l) {
    switch (l) {
        case PixelLayout::Grey8: return 1;
        case PixelLayout::GreyA8: return 2;
        case PixelLayout::Rgb8: return 3;
        case PixelLayout::Rgba8: return 4;
    }
    return 1;
}

struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb8;
    std::vector<std::uint8_t> pixels;  // width * height * channels(layout) bytes

    std::size_t row_bytes() const { return std::size_t(width) * channels(layout); }
    bool valid() const { return pixels.size() >= row_bytes() * height; }
};

// Largest picture any decoder here will allocate: a guard against files whose
// header claims a huge size (decompression bombs).
inline constexpr std::uint64_t kMaxPixels = 200'000'000;

inline bool fits_pixel_limit(std::uint64_t w, std::uint64_t h) {
    return w > 0 && h > 0 && w <= 65535 * 4 && h <= 65535 * 4 && w * h <= kMaxPixels;
}

// The same, and a size the data could plausibly hold: no real picture packs
// more than 16384 pixels into a byte, while a header that claims a huge
// picture over a few bytes of data would keep a decoder busy for seconds.
inline bool fits_pixel_limit(std::uint64_t w, std::uint64_t h, std::uint64_t data_bytes) {
    return fits_pixel_limit(w, h) && (w * h <= (1u << 22) || w * h / 16384 <= data_bytes);
}

// The neutral light grey that pictures with alpha are laid on wherever they
// become opaque: the colour a file keeps under its clear pixels is never shown.
inline constexpr std::uint8_t kClearBackground = 240;

// Grey is repeated into the three channels; alpha is laid on kClearBackground.
Picture to_rgb8(Picture p);
// Luma by the Rec. 601 weights; alpha laid on kClearBackground.
Picture to_grey8(const Picture& p);

}  // namespace vexlo::image
