// The subject lines of e-mailed items: a date, a subject for several items
// and one for a single photo. The fixed words are English whatever the
// interface's language. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo::app::subject {

// "14 Nov 2023" from Unix seconds, no time-zone shift.
std::string short_date(std::int64_t seconds);
// "Photos: 12 items – 3 Mar 2024 to 9 Mar 2024"
std::string many_subject(std::uint64_t count, const std::vector<std::int64_t>& times);
// "Photo: Ann and Bob, Paris – 5 Mar 2024"
std::string email_subject(const std::vector<std::string>& names, const std::optional<std::string>& place,
                          std::optional<std::int64_t> taken_at, std::string_view file_name);

}  // namespace vexlo::app::subject
