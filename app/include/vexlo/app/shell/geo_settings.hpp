// Where the place library's outside services are: the stored settings
// "geo.geocoder", "geo.wiki" (with "{lang}" for the edition), "geo.tiles" and
// "geo.contact" (the user agent's contact reference), each with a built-in
// default, and each of the first three replaced by the test host's endpoint
// of the same name ("geocoder", "wiki", "tiles").
#pragma once

#include <map>
#include <string>

#include "vexlo/geo/service.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

struct GeoSettings {
    geo::PlaceEndpoints places;
    std::string tiles;
    std::string contact;
};

GeoSettings geo_settings(const index::Db& db, const std::map<std::string, std::string>& endpoints);

}  // namespace vexlo::app
