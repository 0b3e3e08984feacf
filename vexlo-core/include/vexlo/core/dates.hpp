// The user's rules for implausible capture dates (clock-epoch new years, dates
// too early to be true) and the one function that turns a file's embedded
// capture time and modification time into the capture time the library shows.
// Every place that stores a capture time goes through effective().
// Plain values and pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core {
namespace dates {

struct DateRules {
    std::vector<std::int32_t> odd_years{1904, 1970, 1980, 2000};  // their 1 January is implausible
    std::optional<std::int32_t> before_year = 1980;               // earlier times are implausible
    bool file_when_none = true;                                   // no embedded date: use the file time
    bool file_when_odd = true;                                    // implausible embedded date: use the file time

    static DateRules defaults() { return {}; }

    // Whether a Unix time (seconds, UTC) is implausible under these rules.
    bool is_odd(std::int64_t t) const;
    // The capture time to store, or none for undated. file_time is the
    // modification time in whole seconds (ms / 1000, truncated toward zero).
    std::optional<std::int64_t> effective(std::optional<std::int64_t> taken, std::int64_t file_time) const;

    bool operator==(const DateRules&) const = default;
};
VEXLO_RECORD_WITH(DateRules, "DateRules", (record::Options{.defaulted = true, .array_form = true}), odd_years,
                  before_year, file_when_none, file_when_odd)

// Counts shown by the date check (computed by the library database).
struct DateSummary {
    std::int64_t total = 0;
    std::int64_t odd = 0;
    std::int64_t none_inside = 0;
    std::int64_t from_file = 0;
    std::int64_t undated = 0;
    bool operator==(const DateSummary&) const = default;
};
VEXLO_RECORD(DateSummary, "DateSummary", total, odd, none_inside, from_file, undated)

// Unix time of y-01-01 00:00:00 UTC (proleptic Gregorian).
std::int64_t year_start(std::int32_t year);

// Every key may be missing (its default is used); an array gives the fields in
// order with missing trailing ones defaulted.

}  // namespace dates
}  // namespace vexlo::core
