// What reverse geocoding answers and the pure pieces it is made of: the
// language choice of a lookup, the cache key of a position, and the readers of
// the geocoder's and the landmark search's answers. Pure functions: thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::geo {

// A readable place: at least one of the two is set (a lookup that finds
// neither answers no Place at all).
struct Place {
    std::optional<std::string> landmark;  // the nearest landmark within 150 m
    std::optional<std::string> locality;  // "town, state, country"
    bool operator==(const Place&) const = default;
};
VEXLO_RECORD(Place, "Place", landmark, locality)

// The language of one lookup, from the page's accept-language text.
struct Lang {
    std::string accept;  // up to three tags joined by ","; "en" when none
    std::string code;    // 2 or 3 lower-case letters naming the landmark search's edition
    static Lang parse(std::string_view text);
    bool operator==(const Lang&) const = default;
};

// v with exactly `decimals` digits after a point, correctly rounded, whatever
// the process's locale (a desktop in a comma-decimal language sets one).
std::string fixed_decimals(double v, int decimals);

// "lat,lon" with four decimals each; a part that rounds to minus zero loses its sign.
std::string place_key(double lat, double lon);

// The valid positions: both finite, latitude in -90..90, longitude in -180..180.
bool valid_position(double lat, double lon);

// The nearest landmark within 150 m of a landmark-search answer, with a
// trailing parenthesised part dropped ("Eiffel Tower (Paris)" -> "Eiffel Tower").
std::optional<std::string> parse_landmark(std::string_view body);

// "place, state, country" of a reverse-geocoding answer, a part equal to the
// one before it named once.
std::optional<std::string> parse_locality(std::string_view body);

}  // namespace vexlo::geo
