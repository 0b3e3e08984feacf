/*
 * Supplies the geometry of a collage page: its size in pixels from millimetres and dpi, and the
 * built-in layouts. Layout cells are fractions of the page, so they do not depend on paper size or
 * resolution and become pixels only when a page is drawn. A size that is too large is refused with
 * a sentence for the user, while a missing or negative one shrinks to a single pixel.
 */
#include <cmath>

#include <fmt/format.h>

#include "vexlo/image/collage.hpp"

namespace vexlo::image::collage {

namespace {
constexpr std::uint32_t kMaxSide = 16384;

// 210 mm at 300 dpi is 2480.3, so 2480 pixels. Infinite, NaN and negative lengths count as 0, and
// the limit of 1e15 keeps llround within its range.
std::uint64_t side_px(float mm, std::uint32_t dpi) {
    const double v = std::isfinite(mm) && mm > 0 ? double(mm) : 0.0;
    return std::uint64_t(std::llround(std::min(v / 25.4 * double(dpi), 1e15)));
}
}  // namespace

core::Result<std::pair<std::uint32_t, std::uint32_t>> page_px(float width_mm, float height_mm, std::uint32_t dpi) {
    if (dpi < 72 || dpi > 600)
        return core::fail(core::VexloError::invalid("The resolution must be between 72 and 600 dpi."));
    // The sides stay 64 bits wide until the check is done, so the message can state the true size
    // and the casts below lose nothing.
    const std::uint64_t w = std::max<std::uint64_t>(side_px(width_mm, dpi), 1);
    const std::uint64_t h = std::max<std::uint64_t>(side_px(height_mm, dpi), 1);
    if (w > kMaxSide || h > kMaxSide)
        return core::fail(core::VexloError::invalid(
            fmt::format("That page would be {} by {} pixels; the longest side can be at most {}. Choose a smaller "
                        "page or a lower resolution.",
                        w, h, kMaxSide)));
    return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

}  // namespace vexlo::image::collage

#include "vexlo/image/collage_render.hpp"

namespace vexlo::image::collage {

namespace {

// Cells run row by row from the top left, each as x, y, width, height. grid(3, 2) gives six cells
// a third wide and half high, the fourth starting the second row at 0, 0.5.
std::vector<CellFrac> grid(int columns, int rows) {
    std::vector<CellFrac> cells;
    const float w = 1.0f / float(columns), h = 1.0f / float(rows);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) cells.push_back({float(i) * w, float(j) * h, w, h});
    return cells;
}

}  // namespace

// Hand-written cells must tile the page like the grids do: in the layout with one big photo on
// top, the heights 0.6 and 0.4 add up to 1.
std::vector<Template> templates() {
    const float third = 1.0f / 3.0f, two_thirds = 2.0f / 3.0f;
    return {
        {"single", "One photo", grid(1, 1)},
        {"two-across", "Two side by side", grid(2, 1)},
        {"two-down", "Two one above the other", grid(1, 2)},
        {"three-across", "Three side by side", grid(3, 1)},
        {"three-down", "Three one above the other", grid(1, 3)},
        {"grid-2x2", "Four in a grid", grid(2, 2)},
        {"four-across", "Four side by side", grid(4, 1)},
        {"one-big-two-small", "One big, two small", {{0, 0, 0.5f, 1}, {0.5f, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}}},
        {"big-top-two-below",
         "One big on top, two below",
         {{0, 0, 1, 0.6f}, {0, 0.6f, 0.5f, 0.4f}, {0.5f, 0.6f, 0.5f, 0.4f}}},
        {"one-big-three-small",
         "One big, three small",
         {{0, 0, 1, two_thirds},
          {0, two_thirds, third, third},
          {third, two_thirds, third, third},
          {two_thirds, two_thirds, third, third}}},
        {"grid-3x2", "Six in a grid", grid(3, 2)},
        {"grid-3x3", "Nine in a grid", grid(3, 3)},
    };
}

}  // namespace vexlo::image::collage
