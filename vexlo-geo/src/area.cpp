/*
 * Turns the body of a geocoder search into a ranked list of places, and tells whether a position
 * lies in the area of one. parse_search hands each array element to read_choice, which gathers
 * key, box, name, kind and outline; an element without a usable key, box or name is dropped and
 * the rest go on. Area::contains tests the box first and the outline's rings only for positions
 * inside it.
 */
#include "vexlo/geo/area.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "vexlo/core/text_case.hpp"
#include "vexlo/core/user_tags.hpp"

namespace vexlo::geo {
namespace {

using json = nlohmann::json;

// A number, or a text holding a decimal number (the geocoder writes boxes as texts).
std::optional<double> number_of(const json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // from_chars stops at the first character it cannot use, so end must be the end of the text:
    // "12.5x" is refused. It also accepts "inf" and "nan", hence the isfinite test.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// One unreadable point gives up the whole ring, since leaving the point out would change the
// shape. Points are longitude first, as in GeoJSON; further numbers, such as a height, are
// ignored.
std::optional<Ring> read_ring(const json& points) {
    Ring ring;
    ring.reserve(points.size());
    for (const auto& p : points) {
        if (!p.is_array() || p.size() < 2) return std::nullopt;
        auto lon = number_of(p[0]);
        auto lat = number_of(p[1]);
        if (!lon || !lat) return std::nullopt;
        ring.emplace_back(*lon, *lat);
    }
    return ring;
}

void read_polygon(const json& rings, std::vector<Polygon>& out) {
    if (!rings.is_array()) return;
    Polygon polygon;
    for (const auto& r : rings)
        if (r.is_array())
            if (auto ring = read_ring(r)) polygon.push_back(std::move(*ring));
    if (!polygon.empty()) out.push_back(std::move(polygon));
}

// A MultiPolygon nests its rings one level deeper than a Polygon. Other types, such as a Point,
// give an empty list, and Area::contains then goes by the box alone.
std::vector<Polygon> read_polygons(const json& element) {
    std::vector<Polygon> out;
    auto geo = element.find("geojson");
    if (geo == element.end() || !geo->is_object()) return out;
    auto type = geo->find("type");
    auto coords = geo->find("coordinates");
    if (type == geo->end() || !type->is_string() || coords == geo->end()) return out;
    if (*type == "Polygon") {
        read_polygon(*coords, out);
    } else if (*type == "MultiPolygon" && coords->is_array()) {
        for (const auto& polygon : *coords) read_polygon(polygon, out);
    }
    return out;
}

std::optional<std::string> text_of(const json& element, const char* key) {
    auto it = element.find(key);
    if (it == element.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<PlaceChoice> read_choice(const json& e) {
    if (!e.is_object()) return std::nullopt;
    auto osm_type = text_of(e, "osm_type");
    auto osm_id = e.find("osm_id");
    if (!osm_type || osm_id == e.end() || !osm_id->is_number_integer()) return std::nullopt;
    // A larger id would turn negative in the signed conversion below and give a wrong key.
    if (osm_id->is_number_unsigned() && osm_id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;

    PlaceChoice c;
    c.key = *osm_type + "/" + std::to_string(osm_id->get<std::int64_t>());

    auto box = e.find("boundingbox");
    if (box == e.end() || !box->is_array() || box->size() != 4) return std::nullopt;
    // The order is south, north, west, east, not two corners: "48.1", "48.3", "11.4", "11.7" gives
    // latitudes 48.1 to 48.3 and longitudes 11.4 to 11.7.
    double edges[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = number_of((*box)[i]);
        if (!v) return std::nullopt;
        edges[i] = *v;
    }
    c.area.south = edges[0];
    c.area.north = edges[1];
    c.area.west = edges[2];
    c.area.east = edges[3];

    c.display = text_of(e, "display_name").value_or("");
    if (auto name = text_of(e, "name"); name && !name->empty()) {
        c.name = std::move(*name);
    } else {
        // "Berlin, Germany" gives "Berlin"; without a comma, find returns npos and substr takes
        // the whole text.
        c.name = std::string(core::trim_white_space(std::string_view(c.display).substr(0, c.display.find(','))));
        if (c.name.empty()) return std::nullopt;
    }
    c.kind = text_of(e, "addresstype").or_else([&] { return text_of(e, "type"); }).value_or("place");
    std::replace(c.kind.begin(), c.kind.end(), '_', ' ');
    if (auto imp = e.find("importance"); imp != e.end() && imp->is_number()) c.importance = imp->get<double>();
    c.area.polygons = read_polygons(e);
    return c;
}

// Even-odd rule with a ray towards growing longitude.
bool in_ring(const Ring& ring, double lat, double lon) {
    bool inside = false;
    const std::size_t n = ring.size();
    // j trails i and starts at the last point, so the edge that closes the ring is tested too. For
    // an empty ring n - 1 wraps round, but the loop does not run.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const auto [xi, yi] = ring[i];
        const auto [xj, yj] = ring[j];
        // The half-open latitude test counts a corner shared by two edges once and skips level
        // edges, so yj - yi is not zero in the division. For an edge from 0,0 to 10,10 and
        // latitude 4 the crossing is at longitude 4: a point at 3 flips, one at 5 does not.
        if ((yi > lat) != (yj > lat) && lon < xi + (lat - yi) * (xj - xi) / (yj - yi)) inside = !inside;
    }
    return inside;
}

}  // namespace

std::vector<PlaceChoice> parse_search(std::string_view body) {
    std::vector<PlaceChoice> out;
    // The last argument turns exceptions off: a broken body gives a discarded value, which is no
    // array.
    const json doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (!doc.is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& element : doc) {
        auto choice = read_choice(element);
        // Of elements with the same key the first one stays, whatever their importance.
        if (!choice || !seen.insert(choice->key).second) continue;
        out.push_back(std::move(*choice));
    }
    // strong_order ranks all doubles, NaN included, as the sort needs; equal importance keeps the
    // geocoder's order.
    std::stable_sort(out.begin(), out.end(), [](const PlaceChoice& a, const PlaceChoice& b) {
        return std::strong_order(a.importance, b.importance) > 0;
    });
    return out;
}

bool Area::contains(double lat, double lon) const {
    if (!(south <= lat && lat <= north)) return false;
    // A box with west above east crosses the 180th meridian: from 170 to -170, both 175 and -175
    // are inside and 0 is outside.
    if (west <= east ? !(west <= lon && lon <= east) : !(lon >= west || lon <= east)) return false;
    if (polygons.empty()) return true;
    // Ring 0 is the outer edge and later rings are holes. A position in one polygon's hole may
    // still lie in another polygon, so the search goes on.
    for (const auto& polygon : polygons) {
        if (polygon.empty() || !in_ring(polygon[0], lat, lon)) continue;
        bool in_hole = false;
        for (std::size_t h = 1; h < polygon.size() && !in_hole; ++h) in_hole = in_ring(polygon[h], lat, lon);
        if (!in_hole) return true;
    }
    return false;
}

std::string label_key(std::string_view label) { return core::lower_case(core::trim_white_space(label)); }

}  // namespace vexlo::geo
