// Painting photo mosaics: the tile signature (a 12 x 12 picture of a photo's
// centre square and its mean colour), the target cut to the page's shape and
// reduced to one colour per cell, the tint towards a cell's colour, the quick
// draft from signatures, and the full build from the tile photos.
//
// Plain functions on 8-bit RGB pictures. build() owns its worker threads for
// the length of the call and calls its hooks on the calling thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/mosaic_match.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::mosaic {

inline constexpr std::uint32_t kTinySide = 12;
inline constexpr std::size_t kTinyBytes = kTinySide * kTinySide * 3;
inline constexpr std::uint32_t kMaxSide = 16384;

struct Signature {
    std::vector<std::uint8_t> tiny;  // 12 x 12 RGB, 432 bytes
    Rgb avg{};
};

// Of any layout; a picture without pixels gives zeros.
Signature signature(const Picture& p);
// The signature of a thumbnail file, decoded near 256 px.
core::Result<Signature> signature_of_thumbnail(const std::string& path);

// The target's colour per cell, row-major, and the grid it fills.
struct Grid {
    std::vector<Rgb> colours;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};

// One block of a W x H picture divided into n parts along one axis.
struct Span {
    std::uint32_t start = 0;
    std::uint32_t length = 1;
};
Span cell_span(std::uint32_t extent, std::uint32_t parts, std::uint32_t index);

// The largest region of the output's shape around the focus, narrowed by the
// zoom (1 to 4), resized to exactly max(w, 1) x max(h, 1) with Lanczos.
Picture crop_target(const Picture& p, std::uint32_t w, std::uint32_t h, float focus_x, float focus_y, float zoom);
std::vector<Rgb> cell_colours(const Picture& rgb, std::uint32_t cols, std::uint32_t rows);
// Moves the picture's mean colour the fraction `strength` (0 to 1) towards `colour`.
void tint(Picture& p, Rgb colour, float strength);
std::uint32_t preview_tile_px(std::uint32_t cols, std::uint32_t rows);

// Painted from the tiles' 12 x 12 pictures (a shorter one paints black),
// `cell_px` pixels per cell.
Picture draft(const Grid& grid, const std::vector<std::uint32_t>& assignment,
              const std::vector<const std::vector<std::uint8_t>*>& tinys, std::uint32_t cell_px, float blend);

struct Placed {
    std::int64_t x = 0;
    std::int64_t y = 0;
    Picture picture;
};

// One photo's cells rendered, or why the photo could not be read.
struct Rendered {
    bool ok = false;
    std::vector<Placed> full;
    std::vector<Placed> preview;
    std::vector<std::uint32_t> cells;  // of a failure
    std::string file_name;
    std::string error;
    std::uint32_t tile = 0;
};

// Rendered cells whose rectangles meet the rows [band_top, band_bottom) of
// the W x H page; preview tiles only for cells that start in those rows.
Rendered render_group(const Grid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t preview_px,
                      const core::LibraryPath& path, std::uint32_t tile, const std::vector<std::uint32_t>& cells,
                      float blend, std::uint32_t band_top = 0, std::uint32_t band_bottom = UINT32_MAX);

struct BuildHooks {
    std::function<bool(std::uint32_t done, std::uint32_t total)> progress;  // false: stop
    std::function<std::optional<std::uint32_t>(std::uint32_t failed)> replacement;
    std::function<void(const Picture& preview)> preview;
};

// Receives the finished page a band of whole rows at a time, top to bottom;
// `top` is the band's first row. A failure stops the build with it.
using BandSink = std::function<core::Status(const Picture& band, std::uint32_t top)>;

// Rows per band for a page of that width: at most about 64 MiB of pixels, a
// multiple of 512 rows so that every halving of the pyramid stays aligned.
std::uint32_t band_rows(std::uint32_t width);

// Paints the page from the tile photos, band by band, so that no more than one
// band of the page is ever held. Each band's cells are grouped by photo and
// rendered on owned worker threads; progress counts groups over all bands.
core::Status build(const Grid& grid, const std::vector<std::uint32_t>& assignment,
                   const std::vector<core::LibraryPath>& paths, std::uint32_t width, std::uint32_t height,
                   const BuildHooks& hooks, float blend, const BandSink& sink,
                   std::optional<std::uint32_t> rows_per_band = std::nullopt);

// The whole page as one picture (small pages and tests).
core::Result<Picture> build_picture(const Grid& grid, const std::vector<std::uint32_t>& assignment,
                                    const std::vector<core::LibraryPath>& paths, std::uint32_t width,
                                    std::uint32_t height, const BuildHooks& hooks, float blend);

}  // namespace vexlo::image::mosaic
