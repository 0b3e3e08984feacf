// Places found by name and where they are: the choices of a place search, their
// areas (a bounding box and, where the geocoder has one, an outline) and the
// point test that the search narrowing runs on every located photo.
// Pure functions and plain values: safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::geo {

// A ring is a list of (longitude, latitude) points, used as given (the first
// point need not repeat at the end).
using Ring = std::vector<std::pair<double, double>>;
// The first ring is the outer boundary, every further ring a hole.
using Polygon = std::vector<Ring>;

struct Area {
    std::vector<Polygon> polygons;  // may be empty: then the box alone decides
    double south = 0, north = 0;
    double west = 0, east = 0;  // west > east: the box crosses the 180th meridian

    // In the box, and inside some polygon's outer ring and none of its holes
    // (even-odd rule).
    bool contains(double lat, double lon) const;
    bool operator==(const Area&) const = default;
};

struct PlaceChoice {
    std::string key;      // "{osm_type}/{osm_id}", unique within one answer
    std::string name;     // the place's own name
    std::string display;  // the full descriptive name, or empty
    std::string kind;     // "city", "administrative area", ...
    Area area;
    double importance = 0;
    bool operator==(const PlaceChoice&) const = default;
};

// The choices of a search answer, most important first (a stable sort); an
// unreadable answer gives none.
std::vector<PlaceChoice> parse_search(std::string_view body);

// The label an option is compared by: trimmed, in Unicode lower case.
std::string label_key(std::string_view label);

// Of the pairs whose options carry one label, the one with the most photos
// stays, at the position where the label first appeared; of equal counts the
// first. Option needs `label` (text) and `photos` (a count).
template <class Option>
std::vector<std::pair<Option, Area>> merge_same_label(std::vector<std::pair<Option, Area>> pairs) {
    std::vector<std::pair<Option, Area>> out;
    std::vector<std::string> keys;
    for (auto& pair : pairs) {
        std::string key = label_key(pair.first.label);
        std::size_t at = 0;
        while (at < keys.size() && keys[at] != key) ++at;
        if (at == keys.size()) {
            keys.push_back(std::move(key));
            out.push_back(std::move(pair));
        } else if (pair.first.photos > out[at].first.photos) {
            out[at] = std::move(pair);
        }
    }
    return out;
}

}  // namespace vexlo::geo
