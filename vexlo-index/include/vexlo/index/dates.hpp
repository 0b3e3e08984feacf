// Date rules: which embedded capture times cannot be true, and the one
// function that turns a file's embedded time and modification time into the
// capture time the library shows. Plain values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index::dates {

struct DateRules {
    std::vector<std::int32_t> odd_years{1904, 1970, 1980, 2000};
    std::optional<std::int32_t> before_year = 1980;
    bool file_when_none = true;
    bool file_when_odd = true;

    bool is_odd(std::int64_t t) const;
    // `file_time` in whole seconds; none means undated.
    std::optional<std::int64_t> effective(std::optional<std::int64_t> taken, std::int64_t file_time) const;

    // {"odd_years":[...],"before_year":...,"file_when_none":...,"file_when_odd":...}
    std::string to_json() const;
    // Missing keys take their defaults; an array is read in field order.
    static core::Result<DateRules> from_json(std::string_view text);

    bool operator==(const DateRules&) const = default;
};

struct DateSummary {
    std::int64_t total = 0;
    std::int64_t odd = 0;
    std::int64_t none_inside = 0;
    std::int64_t from_file = 0;
    std::int64_t undated = 0;
    bool operator==(const DateSummary&) const = default;
};

// Unix time of y-01-01 00:00:00 UTC (proleptic Gregorian).
std::int64_t year_start(std::int32_t year);

}  // namespace vexlo::index::dates
