// Resampling of 8-bit pictures. Plain functions, no shared state.
//
// area_shrink: every output pixel is the mean of the source area it covers,
// each source pixel weighted by the fraction of it inside that area (fast,
// integer arithmetic; thumbnails). resize: separable convolution with a
// triangle (bilinear), Catmull-Rom (bicubic) or three-lobe Lanczos kernel
// widened by the reduction factor, weights normalised to one, results rounded
// to nearest and clamped.
#pragma once

#include <cstdint>
#include <utility>

#include "vexlo/image/picture.hpp"

namespace vexlo::image::resample {

enum class Filter : std::uint8_t { Triangle, CatmullRom, Lanczos3 };

// The size that fits inside max_w x max_h keeping the aspect ratio: the
// limiting side becomes its maximum, the other is rounded, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                   std::uint32_t max_h);

// Grey8 and Rgb8 keep their layout; other layouts are turned into Rgb8 first.
// Only for shrinking: a target larger than the source on an axis keeps that axis.
Picture area_shrink(const Picture& p, std::uint32_t w, std::uint32_t h);
Picture resize(const Picture& p, std::uint32_t w, std::uint32_t h, Filter filter);

// The window of resize(p, w, h, filter) at (x, y), of cw x ch pixels, equal to
// resizing and then cutting, but reading only the source rows and columns the
// window's filter taps touch: a thin strip scaled up to cover a square never
// allocates its whole enlargement. The window is clamped to w x h.
Picture resize_window(const Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                      std::uint32_t cw, std::uint32_t ch, Filter filter);

}  // namespace vexlo::image::resample
