/*
 * Chooses between the time a picture was taken and its file's time, passing over odd ones: those
 * on 1 January of a listed year or before a set year. Times are seconds from 1970-01-01, built
 * from day counts.
 */
#include "vexlo/core/dates.hpp"

#include "vexlo/core/json.hpp"

namespace vexlo::core::dates {

namespace {

constexpr std::int64_t kDay = 86'400;

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, which puts the leap day last.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: -1 gives -400 / 400 = -1, leaving yoe at 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 1, 1) == 10957);
static_assert(days_from_civil(1904, 1, 1) == -24107);

}  // namespace

std::int64_t year_start(std::int32_t year) { return days_from_civil(year, 1, 1) * kDay; }

bool DateRules::is_odd(std::int64_t t) const {
    for (const std::int32_t y : odd_years) {
        const std::int64_t start = year_start(y);
        if (start <= t && t < start + kDay) return true;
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
    // The file's time must pass the same test, or there is no date.
    if (is_odd(file_time)) return std::nullopt;
    return file_time;
}

}  // namespace vexlo::core::dates
