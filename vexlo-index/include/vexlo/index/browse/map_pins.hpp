// The pins of the Browse map, grouped where the library keeps its points:
// the page asks for those of the area and zoom it shows instead of taking
// every located item of the view and grouping them itself, so that its answer
// stays small at every zoom however many items carry a position.
//
// The grouping is the page's: the points in the area widened by a quarter of
// its size on every side (every point when the area crosses the antimeridian),
// grouped by 60-pixel cell of Web Mercator pixels at the zoom, each group with
// its count, mean position (summed in id order), single id, box and whether it
// is a stack (its box under a cell even at zoom 19). Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index {

// What the page shows: the zoom, the area the pins are grouped for (as the
// map reports it), the map's own bounds (longitudes as it draws them, maybe
// beyond ±180) and the longitude of its centre.
struct MapAsk {
    double zoom = 0;
    core::Bounds area;
    core::Bounds seen;
    double centre = 0;
};

struct MapPin {
    std::int64_t count = 0;
    double lat = 0, lon = 0;         // the mean of the group's points
    std::optional<std::int64_t> id;  // the one point's id, when it is alone
    core::Bounds box;
    bool stacked = false;
    bool operator==(const MapPin&) const = default;
};
VEXLO_RECORD(MapPin, "MapPin", count, lat, lon, id, box, stacked)

struct MapPins {
    std::int64_t count = 0;           // every located item of the view
    std::optional<core::Bounds> box;  // around all of them, none without any
    bool in_view = false;             // one of them is inside `seen`, moved by whole turns nearest the centre
    std::vector<MapPin> pins;         // in the order of their first point's id
    bool operator==(const MapPins&) const = default;
};
VEXLO_RECORD(MapPins, "MapPins", count, box, (key, in_view, "inView"), pins)

// A view's located items by ascending id, with what the pins of every ask
// take from them: their Web Mercator position before the zoom's scale, in the
// page's steps (x = u × size, y = t × size), and the box around them all.
struct PlacedPoints {
    std::vector<core::GeoPoint> points;
    std::vector<double> u, t;
    std::optional<core::Bounds> box;

    // With `earlier` (the same view's points at an earlier moment), the
    // positions of the points that did not move are taken from there.
    static PlacedPoints of(std::vector<core::GeoPoint> points, const PlacedPoints* earlier = nullptr);
};

// The pins of the points for `ask`.
MapPins map_pins_of(const PlacedPoints& placed, const MapAsk& ask);
MapPins map_pins_of(std::span<const core::GeoPoint> points, const MapAsk& ask);

// Web Mercator pixels at a zoom (256 × 2^zoom around), latitude clamped to ±85.0511287798.
struct MapPixel {
    double x, y;
};
MapPixel map_project(double lat, double lon, double zoom);

}  // namespace vexlo::index
