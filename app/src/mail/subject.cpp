/*
 * Builds subject lines for mails that carry one photo or several. Both wordings take their dates
 * from short_date, which turns Unix seconds into a UTC day with the help of civil. Nothing is kept
 * between calls.
 */
#include "vexlo/app/mail/subject.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vexlo/core/mail.hpp"

namespace vexlo::app::subject {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 1 March of year 0, so a leap day ends its year. For z = 0 this leads to year
    // 1969, doy 306 and mp 10, which is 1 January; the last step makes it 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::string short_date(std::int64_t seconds) {
    std::int64_t day = seconds / 86400;
    // Division rounds towards zero, so second -1 would fall on day 0; this puts it on 31 Dec 1969.
    if (seconds % 86400 < 0) --day;
    std::int64_t y = 0;
    unsigned m = 1, d = 1;
    civil(day, y, m, d);
    return fmt::format("{} {} {}", d, kMonths[m - 1], y);
}

std::string many_subject(std::uint64_t count, const std::vector<std::int64_t>& times) {
    const std::string what = count == 1 ? std::string("1 item") : fmt::format("{} items", count);
    if (times.empty()) return "Photos: " + what;
    const auto [lo, hi] = std::minmax_element(times.begin(), times.end());
    const std::string first = short_date(*lo), last = short_date(*hi);
    // Compares the printed days, so photos taken hours apart on one day show a single date.
    if (first == last) return fmt::format("Photos: {} \u2013 {}", what, first);
    return fmt::format("Photos: {} \u2013 {} to {}", what, first, last);
}

std::string email_subject(const std::vector<std::string>& names, const std::optional<std::string>& place,
                          std::optional<std::int64_t> taken_at, std::string_view file_name) {
    std::vector<std::string> kept;
    for (const auto& n : names) {
        std::string t = core::mail::trim_white(n);
        // Blank names and repeats are dropped and the first order stays, so the "..." below stands
        // for further distinct names.
        if (!t.empty() && std::find(kept.begin(), kept.end(), t) == kept.end()) kept.push_back(std::move(t));
    }
    std::string people;
    if (kept.size() == 1)
        people = kept[0];
    else if (kept.size() == 2)
        people = kept[0] + " and " + kept[1];
    else if (kept.size() > 2)
        people = kept[0] + ", " + kept[1] + " ...";
    const std::string where = place ? core::mail::trim_white(*place) : std::string();
    std::string what = people;
    if (!where.empty()) what += (what.empty() ? "" : ", ") + where;
    if (taken_at) {
        if (what.empty()) return "Photo: " + short_date(*taken_at);
        return fmt::format("Photo: {} \u2013 {}", what, short_date(*taken_at));
    }
    // The file name appears only when there is no person, place or date.
    return "Photo: " + (what.empty() ? std::string(file_name) : what);
}

}  // namespace vexlo::app::subject
