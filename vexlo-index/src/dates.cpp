/*
 * Decides which capture times are believable and when a file's own time stands in for one, and
 * stores those rules as JSON. is_odd marks times on the first UTC day of a listed year or before a
 * cut-off year, and effective uses it on both the capture time and the file time. to_json and
 * from_json carry the four settings in one fixed order, which the array form of the JSON relies
 * on.
 */
#include "vexlo/index/dates.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace vexlo::index::dates {

namespace {
// Days from 1970-01-01 to y-m-d (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so a leap day falls at the end of
    // the counted year. For 1970-01-01 that gives y 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and the sum comes to 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years; plain division would
    // round towards zero and make yoe negative.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

core::VexloError wrong_type() { return core::VexloError::invalid("invalid type, expected struct DateRules"); }

core::Result<std::int32_t> read_i32(const nlohmann::json& v) {
    if (!v.is_number_integer()) return core::fail(core::VexloError::invalid("invalid type, expected i32"));
    const auto n = v.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return core::fail(core::VexloError::invalid("invalid value, expected i32"));
    return static_cast<std::int32_t>(n);
}

// The index is a position in kKeys. Callers keep it below 4, so the default branch serves exactly
// 2 and 3.
core::Status read_field(DateRules& r, std::size_t index, const nlohmann::json& v) {
    switch (index) {
        case 0: {
            if (!v.is_array()) return core::fail(core::VexloError::invalid("invalid type, expected a sequence"));
            std::vector<std::int32_t> years;
            for (const auto& e : v) {
                auto y = read_i32(e);
                if (!y) return core::fail(y.error());
                years.push_back(*y);
            }
            r.odd_years = std::move(years);
            return {};
        }
        case 1: {
            // Null clears the cut-off year; the other three fields refuse null.
            if (v.is_null()) {
                r.before_year.reset();
                return {};
            }
            auto y = read_i32(v);
            if (!y) return core::fail(y.error());
            r.before_year = *y;
            return {};
        }
        default: {
            if (!v.is_boolean()) return core::fail(core::VexloError::invalid("invalid type, expected a boolean"));
            (index == 2 ? r.file_when_none : r.file_when_odd) = v.get<bool>();
            return {};
        }
    }
}

// The order must match the cases in read_field. It is also the meaning of each position in the
// array form, so reordering would change how such text reads.
constexpr const char* kKeys[] = {"odd_years", "before_year", "file_when_none", "file_when_odd"};
}  // namespace

std::int64_t year_start(std::int32_t year) { return days_from_civil(year, 1, 1) * 86400; }

// The day is half-open: with 2000 listed, 946684800 to 946771199 are odd and 946771200 is not.
bool DateRules::is_odd(std::int64_t t) const {
    for (const auto y : odd_years) {
        const std::int64_t s = year_start(y);
        if (s <= t && t < s + 86400) return true;
    }
    return before_year && t < year_start(*before_year);
}

std::optional<std::int64_t> DateRules::effective(std::optional<std::int64_t> taken, std::int64_t file_time) const {
    if (taken) {
        if (!is_odd(*taken)) return taken;
        if (!file_when_odd) return std::nullopt;
    } else if (!file_when_none) {
        return std::nullopt;
    }
    // The file time must pass the same test, so an odd date is not swapped for another odd one.
    if (is_odd(file_time)) return std::nullopt;
    return file_time;
}

std::string DateRules::to_json() const {
    nlohmann::ordered_json j;
    j["odd_years"] = odd_years;
    // An unset year is written as null, which read_field turns back into unset.
    j["before_year"] = before_year ? nlohmann::ordered_json(*before_year) : nlohmann::ordered_json(nullptr);
    j["file_when_none"] = file_when_none;
    j["file_when_odd"] = file_when_odd;
    return j.dump();
}

core::Result<DateRules> DateRules::from_json(std::string_view text) {
    // Keys given twice are refused, so the top-level object's keys are watched
    // while parsing (the parsed value keeps only one of them).
    std::optional<std::string> duplicate;
    // One set per open object, so the same key in two different objects is no duplicate.
    std::vector<std::set<std::string>> seen;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(
            text, [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
                if (ev == nlohmann::json::parse_event_t::object_start) seen.emplace_back();
                if (ev == nlohmann::json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
                if (ev == nlohmann::json::parse_event_t::key && !seen.empty() && depth >= 1) {
                    const auto key = parsed.get<std::string>();
                    if (!seen.back().insert(key).second && !duplicate) duplicate = key;
                }
                return true;
            });
    } catch (const std::exception& e) {
        return core::fail(core::VexloError::invalid(e.what()));
    }
    if (duplicate) return core::fail(core::VexloError::invalid("duplicate field `" + *duplicate + "`"));
    DateRules r;
    if (j.is_object()) {
        // Unknown keys are ignored, and absent ones keep the defaults of DateRules.
        for (std::size_t i = 0; i < 4; ++i) {
            if (auto it = j.find(kKeys[i]); it != j.end()) {
                if (auto st = read_field(r, i, *it); !st) return core::fail(st.error());
            }
        }
        return r;
    }
    if (j.is_array()) {
        // A shorter array is accepted: [[2000], 1990] sets the first two fields and leaves both
        // flags at their defaults.
        if (j.size() > 4) return core::fail(core::VexloError::invalid("invalid length, expected struct DateRules"));
        for (std::size_t i = 0; i < j.size(); ++i) {
            if (auto st = read_field(r, i, j[i]); !st) return core::fail(st.error());
        }
        return r;
    }
    return core::fail(wrong_type());
}

}  // namespace vexlo::index::dates
