// Photo edits that never touch the original: the Recipe (quarter turns, a
// mirror, a crop, five colour adjustments and black and white), its JSON form
// and normalisation, and the rendering that applies it to a decoded picture.
// The live preview and the saved copy go through the same apply(), so what
// the user sees while editing is what the copy holds.
//
// Plain values and functions without shared state: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::image::edit {

// Fractions of the picture after turning and mirroring (what the user sees).
struct Crop {
    float x = 0, y = 0, w = 1, h = 1;
    bool operator==(const Crop&) const = default;
};
VEXLO_RECORD_WITH(Crop, "Crop", (core::record::Options{.array_form = true}), (f32, x), (f32, y), (f32, w), (f32, h))

struct Recipe {
    std::uint32_t v = 1;
    std::uint8_t turn = 0;  // clockwise quarter turns
    bool flip = false;      // left-right, after the turn
    std::optional<Crop> crop;
    float brightness = 0, contrast = 0, saturation = 0, warmth = 0, tint = 0;  // -1..1
    bool mono = false;

    // Turn 0..3, adjustments in -1..1 (not finite: 0), the crop clamped or
    // dropped when it is not finite or covers the whole picture; idempotent.
    Recipe clean() const;
    bool is_identity() const;
    bool operator==(const Recipe&) const = default;
};
// Missing keys take their defaults; an array of the values in order is read too.
VEXLO_RECORD_WITH(Recipe, "Recipe", (core::record::Options{.defaulted = true, .array_form = true}), v, turn, flip, crop,
                  (f32, brightness), (f32, contrast), (f32, saturation), (f32, warmth), (f32, tint), mono)
// A compact object of the ten keys in order.
std::string to_json(const Recipe& r);

// The picture turned, mirrored, cropped and coloured by the cleaned recipe, as 8-bit RGB.
Picture apply(Picture picture, const Recipe& recipe);
// Shrunk with a triangle filter until the longer side is at most `edge` (0: unchanged).
Picture fit_edge(Picture picture, std::uint32_t edge);
// The source of previews: decoded near `edge`, upright, fitted within edge x edge.
core::Result<Picture> preview_source(const core::LibraryPath& path, std::uint32_t edge);
// The full-size edited picture of a file.
core::Result<Picture> render_file(const core::LibraryPath& path, const Recipe& recipe);

}  // namespace vexlo::image::edit
