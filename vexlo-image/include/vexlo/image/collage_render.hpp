// Collage pages: the fixed page layouts offered to the user and the renderer
// that lays library photos into frames on a page (cover crop around a focus
// point, zoom, border band, rounded corners, a soft drop shadow).
//
// Plain functions without shared state: safe from any thread. Every photo is
// decoded only as large as its frame needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::collage {

// A frame position as fractions of the page, from the top-left corner.
struct CellFrac {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const CellFrac&) const = default;
};
VEXLO_RECORD(CellFrac, "CellFrac", (f32, x), (f32, y), (f32, w), (f32, h))

struct Template {
    std::string id;
    std::string label;
    std::vector<CellFrac> cells;  // in the order the frames are filled
};
VEXLO_RECORD(Template, "CollageTemplate", id, label, cells)

// The twelve layouts, built on every call.
std::vector<Template> templates();

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Frame {
    core::LibraryPath path;                // the photo's file, read beneath its library folder
    float x = 0, y = 0, w = 1, h = 1;      // fractions of the page
    float focus_x = 0.5f, focus_y = 0.5f;  // kept in view, fractions of the photo's free room
    float zoom = 1;                        // 1 to 4
};

struct CollageRequest {
    std::vector<Frame> frames;  // painted in this order, later ones on top
    float corner_mm = 0;
    float border_mm = 0;
    Rgb border;
    Rgb background{255, 255, 255};
    bool shadow = false;
    float paper_w_mm = 210, paper_h_mm = 297;
    std::uint32_t dpi = 300;
};

// The shadow of a page W x H: its standard deviation, offset, margin and the
// taps of its blur kernel.
struct ShadowMeasures {
    float sigma = 1;
    int offset = 1;
    int margin = 3;
    int taps = 5;
};
ShadowMeasures shadow_measures(std::uint32_t width, std::uint32_t height);

// The page as one 8-bit RGB picture; Invalid for a page size out of range,
// Image "{name} could not be read: {why}" for a photo that cannot be decoded.
core::Result<Picture> render(const CollageRequest& request);

}  // namespace vexlo::image::collage
