/*
 * Prepares the language tags and cache key of a place lookup, and reads the landmark and the
 * locality out of the JSON answers. Broken JSON and missing fields give an empty result rather
 * than an exception, so a caller cannot tell a bad body from one that names no place. The
 * functions share no state.
 */
#include "vexlo/geo/place.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "vexlo/core/user_tags.hpp"

namespace vexlo::geo {
namespace {

using json = nlohmann::json;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accepted tags go into cache keys and URLs; the allowed characters leave out the "," and "|" that
// separate the parts there. "*" and one-letter tags are refused.
bool is_tag(std::string_view t) {
    if (t.size() < 2 || t.size() > 8 || !ascii_letter(t.front())) return false;
    for (char c : t)
        if (!ascii_letter(c) && !ascii_digit(c) && c != '-') return false;
    return true;
}

// -0.00001 rounds to "-0.0000"; with the sign left on, it would get another key than 0.
std::string four_decimals(double v) {
    std::string s = fixed_decimals(v, 4);
    if (s == "-0.0000") s.erase(0, 1);
    return s;
}

json parse_json(std::string_view body) { return json::parse(body.begin(), body.end(), nullptr, false); }

std::optional<std::string> trimmed_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string_view t = core::trim_white_space(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

// Reads the form of an Accept-Language header: "de-AT;q=0.9, en" gives accept "de-AT,en" and code
// "de". Weights are cut off and not compared, so the written order counts. The first three valid
// tags are used; with none, both fields are "en".
Lang Lang::parse(std::string_view text) {
    std::vector<std::string_view> tags;
    // The <= also admits the piece after a final comma. For the last piece comma equals the size,
    // so at then passes the end and the loop stops.
    for (std::size_t at = 0; at <= text.size() && tags.size() < 3;) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        std::string_view piece = text.substr(at, comma - at);
        piece = piece.substr(0, piece.find(';'));
        piece = core::trim_white_space(piece);
        if (is_tag(piece)) tags.push_back(piece);
        at = comma + 1;
    }
    Lang lang{"en", "en"};
    if (tags.empty()) return lang;
    lang.accept.clear();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i) lang.accept += ',';
        lang.accept += tags[i];
    }
    std::string_view first = tags[0].substr(0, tags[0].find('-'));
    // The code becomes part of the wiki's address. If the first part is longer than three
    // characters or holds a digit, code stays "en" while accept still has the tag.
    if (first.size() >= 2 && first.size() <= 3) {
        std::string code;
        for (char c : first) code += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // is_tag let digits through; the edition's name is letters only.
        bool letters = true;
        for (char c : first) letters = letters && ascii_letter(c);
        if (letters) lang.code = code;
    }
    return lang;
}

// to_chars ignores the locale, so the decimal mark is a point, as keys and URLs need. If the
// number does not fit the buffer, the result is empty.
std::string fixed_decimals(double v, int decimals) {
    char buf[400];  // room for the largest double in fixed form
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

// Four decimals of latitude are about 11 metres, so close positions share one key: 48.13743 and
// 11.57549 give "48.1374,11.5755".
std::string place_key(double lat, double lon) { return four_decimals(lat) + "," + four_decimals(lon); }

bool valid_position(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

std::optional<std::string> parse_landmark(std::string_view body) {
    const json doc = parse_json(body);
    if (!doc.is_object()) return std::nullopt;
    auto query = doc.find("query");
    if (query == doc.end() || !query->is_object()) return std::nullopt;
    auto list = query->find("geosearch");
    if (list == query->end() || !list->is_array()) return std::nullopt;

    std::optional<std::string> best;
    double best_dist = 0;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto dist = entry.find("dist");
        if (dist == entry.end() || !dist->is_number()) continue;
        const double d = dist->get<double>();
        // PlaceService asks for a radius of 200, but a title farther away than 150 is not taken as
        // the landmark.
        if (!(d <= 150)) continue;
        auto title = trimmed_text(entry, "title");
        if (!title) continue;
        if (best && !(d < best_dist)) continue;  // of equal distances the earliest stays
        best = std::move(title);
        best_dist = d;
    }
    if (!best) return std::nullopt;
    // Drops a closing qualifier: "Mercury (planet)" becomes "Mercury". rfind takes the last one
    // only, so "A (b) (c)" becomes "A (b)".
    if (best->ends_with(')')) {
        const auto open = best->rfind(" (");
        if (open != std::string::npos) {
            std::string_view before = core::trim_white_space(std::string_view(*best).substr(0, open));
            if (!before.empty()) return std::string(before);
        }
    }
    return best;
}

std::optional<std::string> parse_locality(std::string_view body) {
    const json doc = parse_json(body);
    if (!doc.is_object() || doc.contains("error")) return std::nullopt;
    auto address = doc.find("address");
    if (address == doc.end() || !address->is_object()) return std::nullopt;

    std::vector<std::string> parts;
    // The first filled key wins, so a suburb is named only when none of the keys before it is
    // there.
    for (const char* key : {"city", "town", "village", "municipality", "hamlet", "suburb"})
        if (auto place = trimmed_text(*address, key)) {
            parts.push_back(std::move(*place));
            break;
        }
    for (const char* key : {"state", "country"})
        if (auto part = trimmed_text(*address, key)) parts.push_back(std::move(*part));

    std::string locality;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // City "Berlin", state "Berlin" and country "Germany" give "Berlin, Germany". Only
        // neighbours are compared.
        if (i > 0 && parts[i] == parts[i - 1]) continue;
        if (!locality.empty()) locality += ", ";
        locality += parts[i];
    }
    if (locality.empty()) return std::nullopt;
    return locality;
}

}  // namespace vexlo::geo
