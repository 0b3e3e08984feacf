// The checks of what the user typed for a message (subject, message text),
// the size estimate against the account's limit, and attachment file names.
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"

namespace vexlo::mail::text {

inline constexpr std::uint64_t kMb = 1048576;

core::Result<std::string> check_subject(std::string_view subject);
// CR LF and lone CR become LF; not trimmed.
core::Result<std::string> check_body(std::string_view body);
// (bytes × 4) ÷ 3 + 2,048: room for base64 and the headers.
std::uint64_t estimate(std::uint64_t bytes);
core::Status check_limit(std::uint64_t bytes, std::uint32_t limit_mb);
// A safe, unique attachment name; `used` holds the lower-case names given so far.
std::string safe_filename(std::string_view name, std::optional<std::string_view> extension,
                          std::set<std::string>& used);

}  // namespace vexlo::mail::text
