// The map's pins: the grouping of map_pins.hpp, computed with the page's
// arithmetic step for step (the same sums in the same order, the same
// minimum and maximum rules), so that a pin lands where the page would put it.

#include "vexlo/index/browse/map_pins.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index {

namespace {

constexpr double kCell = 60;
constexpr double kMaxLat = 85.0511287798;
// From this many points their positions are found in stretches side by side.
constexpr std::size_t kPointsPerStretch = 65'536;
constexpr std::size_t kMostStretches = 8;

// The page's Math.min and Math.max: -0 below +0.
double lower(double a, double b) { return a < b || (a == b && std::signbit(a)) ? a : b; }
double higher(double a, double b) { return a > b || (a == b && !std::signbit(a)) ? a : b; }

// The page's Math.round: halves go up.
double round_half_up(double x) {
    const double r = std::floor(x);
    return x - r >= 0.5 ? r + 1 : r;
}

// x and y of the page's projection before they are scaled by the zoom's size.
double unscaled_x(double lon) { return (lon + 180) / 360; }
double unscaled_y(double lat) {
    const double phi = (std::max(-kMaxLat, std::min(kMaxLat, lat)) * std::numbers::pi) / 180;
    const double s = std::sin(phi);
    return 0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi);
}

double zoom_size(double zoom) { return 256 * std::pow(2.0, zoom); }

// The groups by cell, in the order of their first point: an open-addressing
// table over the bits of the cell's column and row (as the page's text key
// tells cells apart, with -0 written as 0).
class Cells {
public:
    // The group number of the cell, and whether it is new.
    std::pair<std::size_t, bool> find(double cx, double cy) {
        const std::uint64_t a = std::bit_cast<std::uint64_t>(cx + 0.0), b = std::bit_cast<std::uint64_t>(cy + 0.0);
        if ((count_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = slot_of(a, b);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (s.group == kEmpty) {
                s = {a, b, count_};
                return {count_++, true};
            }
            if (s.a == a && s.b == b) return {s.group, false};
        }
    }

private:
    static constexpr std::size_t kEmpty = SIZE_MAX;
    struct Slot {
        std::uint64_t a = 0, b = 0;
        std::size_t group = kEmpty;
    };
    std::size_t slot_of(std::uint64_t a, std::uint64_t b) const {
        std::uint64_t h = (a * 0x9e3779b97f4a7c15ULL) ^ (b + 0x632be59bd9b4e019ULL + (a << 6) + (a >> 2));
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        h ^= h >> 32;
        return std::size_t(h) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        for (const Slot& s : old) {
            if (s.group == kEmpty) continue;
            std::size_t i = slot_of(s.a, s.b);
            while (slots_[i].group != kEmpty) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace

MapPixel map_project(double lat, double lon, double zoom) {
    const double size = zoom_size(zoom);
    return {unscaled_x(lon) * size, unscaled_y(lat) * size};
}

PlacedPoints PlacedPoints::of(std::vector<core::GeoPoint> points, const PlacedPoints* earlier) {
    PlacedPoints out;
    out.points = std::move(points);
    const auto& pts = out.points;
    for (const auto& p : pts) {
        if (!out.box) {
            out.box = core::Bounds{p.lat, p.lon, p.lat, p.lon};
        } else {
            out.box->south = lower(p.lat, out.box->south);
            out.box->west = lower(p.lon, out.box->west);
            out.box->north = higher(p.lat, out.box->north);
            out.box->east = higher(p.lon, out.box->east);
        }
    }
    out.u.resize(pts.size());
    out.t.resize(pts.size());
    const std::size_t stretches = std::clamp<std::size_t>(
        std::min<std::size_t>(pts.size() / kPointsPerStretch, core::usable_cpus().value_or(1)), 1, kMostStretches);
    core::side_by_side(stretches, "vexlo-map-place", [&](std::size_t k) {
        const std::size_t from = pts.size() * k / stretches, end = pts.size() * (k + 1) / stretches;
        // The earlier points from this stretch's first id on (both lists are in id order).
        std::size_t e = 0;
        if (earlier && from < end) {
            const auto& old = earlier->points;
            e = std::size_t(std::lower_bound(old.begin(), old.end(), pts[from].id,
                                             [](const core::GeoPoint& p, std::int64_t id) { return p.id < id; }) -
                            old.begin());
        }
        for (std::size_t i = from; i < end; ++i) {
            if (earlier) {
                const auto& old = earlier->points;
                while (e < old.size() && old[e].id < pts[i].id) ++e;
                if (e < old.size() && old[e] == pts[i] && std::signbit(old[e].lat) == std::signbit(pts[i].lat) &&
                    std::signbit(old[e].lon) == std::signbit(pts[i].lon)) {
                    out.u[i] = earlier->u[e];
                    out.t[i] = earlier->t[e];
                    continue;
                }
            }
            out.u[i] = unscaled_x(pts[i].lon);
            out.t[i] = unscaled_y(pts[i].lat);
        }
    });
    return out;
}

MapPins map_pins_of(std::span<const core::GeoPoint> points, const MapAsk& ask) {
    return map_pins_of(PlacedPoints::of({points.begin(), points.end()}), ask);
}

MapPins map_pins_of(const PlacedPoints& placed, const MapAsk& ask) {
    const auto& points = placed.points;
    MapPins out;
    out.count = std::int64_t(points.size());
    out.box = placed.box;
    const core::Bounds& seen = ask.seen;
    out.in_view = std::any_of(points.begin(), points.end(), [&](const core::GeoPoint& p) {
        if (!(p.lat >= seen.south && p.lat <= seen.north)) return false;
        const double lon = p.lon + round_half_up((ask.centre - p.lon) / 360) * 360;
        return lon >= seen.west && lon <= seen.east;
    });

    // The points of the area widened by a quarter on every side (all of them
    // across the antimeridian), grouped by cell in id order.
    const core::Bounds& v = ask.area;
    const bool everywhere = !(v.west <= v.east);
    const double dh = (v.north - v.south) / 4, dw = (v.east - v.west) / 4;
    const double south = std::max(-90.0, v.south - dh), north = std::min(90.0, v.north + dh);
    const double west = std::max(-180.0, v.west - dw), east = std::min(180.0, v.east + dw);
    const double size = zoom_size(ask.zoom);
    struct Group {
        MapPin pin;
        double lat_sum = 0, lon_sum = 0;
    };
    std::vector<Group> groups;
    Cells cells;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const core::GeoPoint& p = points[i];
        if (!everywhere && !(p.lat >= south && p.lat <= north && p.lon >= west && p.lon <= east)) continue;
        const auto [at, fresh] =
            cells.find(std::floor(placed.u[i] * size / kCell), std::floor(placed.t[i] * size / kCell));
        if (fresh) {
            Group g;
            g.pin.id = p.id;
            g.pin.box = {p.lat, p.lon, p.lat, p.lon};
            groups.push_back(g);
        }
        Group& g = groups[at];
        ++g.pin.count;
        g.lat_sum += p.lat;
        g.lon_sum += p.lon;
        core::Bounds& b = g.pin.box;
        b.south = lower(b.south, p.lat);
        b.north = higher(b.north, p.lat);
        b.west = lower(b.west, p.lon);
        b.east = higher(b.east, p.lon);
    }
    out.pins.reserve(groups.size());
    for (auto& g : groups) {
        MapPin& pin = g.pin;
        pin.lat = g.lat_sum / double(pin.count);
        pin.lon = g.lon_sum / double(pin.count);
        if (pin.count > 1) {
            pin.id.reset();
            const MapPixel a = map_project(pin.box.north, pin.box.west, 19);
            const MapPixel b = map_project(pin.box.south, pin.box.east, 19);
            pin.stacked = std::abs(b.x - a.x) < kCell && std::abs(b.y - a.y) < kCell;
        }
        out.pins.push_back(pin);
    }
    return out;
}

}  // namespace vexlo::index
