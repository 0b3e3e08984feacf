/*
 * Chooses the geocoder, wiki and tile servers and the contact text. For each one, pick() tries the
 * caller's endpoints map first, then the stored setting, then the built-in default, so every field
 * gets a value even when the settings cannot be read.
 */
#include "vexlo/app/shell/geo_settings.hpp"

#include <cstdio>

#include "vexlo/geo/tiles.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {
namespace {

std::string pick(const index::Db& db, const char* key, const std::map<std::string, std::string>& endpoints,
                 const char* endpoint, std::string fallback) {
    // The contact passes a null endpoint, so the map cannot override it.
    if (endpoint)
        if (auto it = endpoints.find(endpoint); it != endpoints.end()) return it->second;
    auto stored = index::SettingStore(db).get_setting(key);
    if (!stored) {
        std::fprintf(stderr, "[places] setting %s: %s\n", key, stored.error().log_form().c_str());
        return fallback;
    }
    // An empty stored string counts as unset and gives the fallback.
    if (*stored && !(*stored)->empty()) return **stored;
    return fallback;
}

}  // namespace

GeoSettings geo_settings(const index::Db& db, const std::map<std::string, std::string>& endpoints) {
    GeoSettings s;
    s.places.geocoder = pick(db, "geo.geocoder", endpoints, "geocoder", geo::PlaceEndpoints::kDefaultGeocoder);
    s.places.wiki = pick(db, "geo.wiki", endpoints, "wiki", geo::PlaceEndpoints::kDefaultWiki);
    s.tiles = pick(db, "geo.tiles", endpoints, "tiles", geo::TileService::kDefaultServer);
    s.contact = pick(db, "geo.contact", endpoints, nullptr, geo::kDefaultContact);
    return s;
}

}  // namespace vexlo::app
