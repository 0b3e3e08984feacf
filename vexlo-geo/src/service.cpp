/*
 * Finds the place at a position, or the places that match a name, in the cache or else from a
 * geocoder and a wiki. Both kinds of lookup read the cache, take request_mu_, read the cache
 * again, wait for their turn, fetch and store. request_mu_ is held through the fetches, so they
 * run one at a time, while cache_mu_ is held only for a single cache call and lets stored answers
 * out meanwhile. Where both are held, request_mu_ comes first.
 */
#include "vexlo/geo/service.hpp"

#include <cstdio>

#include "vexlo/core/text_case.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::geo {
namespace {

std::string five_decimals(double v) { return fixed_decimals(v, 5); }

// The request paths begin with a slash of their own, so one left here would be doubled.
std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// A fetched answer is still given when it cannot be kept: the next ask fetches again.
void log_unkept(const std::string& key, const GeoError& e) {
    std::fprintf(stderr, "[places] cannot keep %s: %s\n", key.c_str(), e.log_form().c_str());
}

}  // namespace

// Works byte by byte, so a UTF-8 "é" gives "%C3%A9" and a space "%20". The loop variable must be
// unsigned: a negative char would make c >> 4 a negative index.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

PlaceService::PlaceService(std::shared_ptr<Fetcher> fetcher, PlaceCache cache, PlaceEndpoints endpoints,
                           std::shared_ptr<const Clock> clock, Duration spacing)
    : fetcher_(std::move(fetcher)),
      endpoints_{without_trailing_slashes(std::move(endpoints.geocoder)),
                 without_trailing_slashes(std::move(endpoints.wiki))},
      clock_(std::move(clock)),
      spacing_(spacing),
      cache_(std::move(cache)) {}

// Makes earlier lookups of this kind that still wait for request_mu_ give up, and can itself be
// overtaken the same way.
GeoResult<std::optional<Place>> PlaceService::place_for(std::string_view lang, double lat, double lon) {
    return lookup(lang, lat, lon, true);
}

// Neither overtakes other lookups nor is overtaken, so it may wait behind them all.
GeoResult<std::optional<Place>> PlaceService::place_for_background(std::string_view lang, double lat, double lon) {
    return lookup(lang, lat, lon, false);
}

GeoResult<std::optional<PlaceCache::Hit>> PlaceService::cached_place(const std::string& key) {
    std::lock_guard lock(cache_mu_);
    return cache_.get(key);
}

GeoResult<std::optional<Bytes>> PlaceService::cached_search(const std::string& key) {
    std::lock_guard lock(cache_mu_);
    return cache_.get_search(key);
}

// The caller must hold request_mu_, which guards last_request_. With a spacing of 1000 ms and 300
// ms gone by, it sleeps 700 ms; the first request does not wait.
void PlaceService::wait_for_turn() {
    if (!last_request_) return;
    const Duration since = clock_->now() - *last_request_;
    if (since < spacing_) clock_->sleep_for(spacing_ - since);
}

// An address without "{lang}" is used as it stands for every language.
std::string PlaceService::wiki_base(const std::string& code) const {
    std::string base = endpoints_.wiki;
    if (auto at = base.find("{lang}"); at != std::string::npos) base.replace(at, 6, code);
    return base;
}

GeoResult<std::optional<Place>> PlaceService::lookup(std::string_view lang_text, double lat, double lon,
                                                     bool supersedable) {
    // An impossible position is answered with no place, not an error, and before generation_
    // changes, so it overtakes no other lookup.
    if (!valid_position(lat, lon)) return std::optional<Place>();
    const Lang lang = Lang::parse(lang_text);
    const std::string key = place_key(lat, lon) + "|" + lang.accept;
    // fetch_add returns the old value: with generation_ at 4, mine is 5. If another lookup raises
    // it to 6 while this one waits for the lock, the check below ends this one.
    const std::uint64_t mine = supersedable ? generation_.fetch_add(1) + 1 : 0;

    auto hit = cached_place(key);
    if (!hit) return geo_fail(hit.error());
    // The key is stored, but the Hit may be empty: a remembered "nothing here" is an answer too
    // and saves the requests.
    if (*hit) return **hit;

    std::lock_guard request(request_mu_);
    // Another lookup may have fetched this key while we waited.
    hit = cached_place(key);
    if (!hit) return geo_fail(hit.error());
    if (*hit) return **hit;
    // Tested after the cache, so an overtaken lookup still gets a stored answer. Once its requests
    // have begun, it runs to the end.
    if (supersedable && generation_.load() != mine) return geo_fail(geo::superseded());

    wait_for_turn();
    auto reverse = fetcher_->get(endpoints_.geocoder + "/reverse?format=jsonv2&lat=" + five_decimals(lat) +
                                 "&lon=" + five_decimals(lon) +
                                 "&zoom=14&addressdetails=1&accept-language=" + percent_encode(lang.accept));
    // Set before the error check, so a failed request counts too; the spacing runs from the end of
    // a request, not from its start.
    last_request_ = clock_->now();
    if (!reverse) return geo_fail(reverse.error());

    auto landmark_in = [&](const std::string& code) -> GeoResult<std::optional<std::string>> {
        auto body =
            fetcher_->get(wiki_base(code) + "/w/api.php?action=query&list=geosearch&gscoord=" + five_decimals(lat) +
                          "%7C" + five_decimals(lon) + "&gsradius=200&gslimit=10&format=json&formatversion=2");
        if (!body) return geo_fail(body.error());
        return parse_landmark(core::lossy_utf8(*body));
    };
    auto landmark = landmark_in(lang.code);
    // A failed wiki request ends the lookup before anything is stored, so a result without its
    // landmark is not remembered.
    if (!landmark) return geo_fail(landmark.error());
    // English is asked only when the first wiki answered without a landmark, not when it failed.
    if (!*landmark && lang.code != "en") {
        landmark = landmark_in("en");
        if (!landmark) return geo_fail(landmark.error());
    }
    auto locality = parse_locality(core::lossy_utf8(*reverse));

    // Either part alone makes a place. With neither, the empty result is stored as well, so the
    // position is not asked about again.
    PlaceCache::Hit result;
    if (*landmark || locality) result = Place{std::move(*landmark), std::move(locality)};
    {
        std::lock_guard lock(cache_mu_);
        if (auto kept = cache_.put(key, result); !kept) log_unkept(key, kept.error());
    }
    return result;
}

GeoResult<std::vector<PlaceChoice>> PlaceService::search(std::string_view query_text, std::string_view lang_text) {
    const std::string_view query = core::trim_white_space(query_text);
    if (query.empty()) return std::vector<PlaceChoice>();
    const Lang lang = Lang::parse(lang_text);
    // "Paris" and "paris" share a key, while the request below sends the text as typed apart from
    // the trimming.
    const std::string key = core::lower_case(query) + "|" + lang.accept;

    // The cache keeps the raw body, so stored and fetched answers are read by the same code. The
    // cut to eight comes after parse_search has sorted, so the most important remain.
    auto answer = [](const Bytes& body) {
        auto choices = parse_search(core::lossy_utf8(body));
        if (choices.size() > 8) choices.resize(8);
        return choices;
    };

    auto stored = cached_search(key);
    if (!stored) return geo_fail(stored.error());
    if (*stored) return answer(**stored);

    std::lock_guard request(request_mu_);
    stored = cached_search(key);
    if (!stored) return geo_fail(stored.error());
    if (*stored) return answer(**stored);

    wait_for_turn();
    auto body = fetcher_->get_slow(
        endpoints_.geocoder + "/search?format=jsonv2&q=" + percent_encode(query) +
        "&limit=8&polygon_geojson=1&polygon_threshold=0.0005&accept-language=" + percent_encode(lang.accept));
    last_request_ = clock_->now();
    if (!body) return geo_fail(body.error());
    auto choices = answer(*body);
    // An empty answer is not kept, so the name is asked again next time.
    if (!choices.empty()) {
        std::lock_guard lock(cache_mu_);
        if (auto kept = cache_.put_search(key, *body); !kept) log_unkept(key, kept.error());
    }
    return choices;
}

}  // namespace vexlo::geo
