// PlaceService: reverse geocoding (a position to a landmark and a locality) and
// place search (a name to places with their areas), over the shared fetcher and
// the place cache.
//
// Thread-safety: every member may be called from any number of threads at once
// (the blocking pool runs them). All network work is serialised by the request
// lock, so at most one geocoder request is in flight and each starts at least
// the spacing (1.1 s) after the previous one ended. The request lock is always
// taken before the cache lock, and the cache lock is never held during a
// request, so cached answers are served while another caller waits at the
// network.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/geo/area.hpp"
#include "vexlo/geo/cache.hpp"
#include "vexlo/geo/clock.hpp"
#include "vexlo/geo/fetch.hpp"
#include "vexlo/geo/place.hpp"

namespace vexlo::geo {

// Where the outside services are: base URLs without a trailing slash.
struct PlaceEndpoints {
    static constexpr const char* kDefaultGeocoder = "https://nominatim.openstreetmap.org";
    // "{lang}" is replaced by the edition's code (Lang::code).
    static constexpr const char* kDefaultWiki = "https://{lang}.wikipedia.org";
    std::string geocoder = kDefaultGeocoder;
    std::string wiki = kDefaultWiki;
};

// A text for a URL query: its UTF-8 bytes, with every byte other than ASCII
// letters, digits and "-._~" written as "%XX" (upper-case hexadecimal).
std::string percent_encode(std::string_view text);

class PlaceService {
public:
    static constexpr std::chrono::milliseconds kSpacing{1100};

    PlaceService(std::shared_ptr<Fetcher> fetcher, PlaceCache cache, PlaceEndpoints endpoints,
                 std::shared_ptr<const Clock> clock = steady_clock(), Duration spacing = kSpacing);

    // An interactive lookup: a newer interactive lookup that starts while this
    // one waits for the network makes it fail with Superseded. No place for an
    // invalid position (nothing fetched or stored) or where nothing is known.
    GeoResult<std::optional<Place>> place_for(std::string_view lang, double lat, double lon);
    // The same, never superseded (trip titles, mail subjects need every answer).
    GeoResult<std::optional<Place>> place_for_background(std::string_view lang, double lat, double lon);

    // At most 8 places of that name, most important first; none for a blank
    // query. A search is never superseded.
    GeoResult<std::vector<PlaceChoice>> search(std::string_view query, std::string_view lang);

    // How many interactive lookups have started.
    std::uint64_t generation() const { return generation_.load(); }

private:
    GeoResult<std::optional<Place>> lookup(std::string_view lang, double lat, double lon, bool supersedable);
    GeoResult<std::optional<PlaceCache::Hit>> cached_place(const std::string& key);
    GeoResult<std::optional<Bytes>> cached_search(const std::string& key);
    // Sleeps out the spacing; the caller holds the request lock.
    void wait_for_turn();
    std::string wiki_base(const std::string& code) const;

    std::shared_ptr<Fetcher> fetcher_;
    PlaceEndpoints endpoints_;
    std::shared_ptr<const Clock> clock_;
    Duration spacing_;

    std::mutex request_mu_;
    std::optional<Instant> last_request_;  // guarded by request_mu_: when the last geocoder request ended

    std::mutex cache_mu_;
    PlaceCache cache_;  // guarded by cache_mu_

    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace vexlo::geo
