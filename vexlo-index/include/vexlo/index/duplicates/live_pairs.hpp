// Live photos: a still and the short clip shot around it share a stem. The
// pair test and the name rules; DuplicateStore (duplicates/duplicate_store.hpp)
// pairs the rows. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo::index::live {

// One side of a pair test.
struct Side {
    std::optional<std::int64_t> taken_at;  // Unix seconds
    std::optional<std::string> camera;
};

// Same camera (ASCII case ignored; a missing or empty one matches any) and
// times a whole number of hours apart, 0 to 14, within one second: one side
// may carry local time and the other UTC.
bool is_pair(const Side& a, const Side& b);

// The file name without its last extension, lower-cased (full Unicode).
std::string stem_of(std::string_view path);

// The text with '%', '_' and '\' escaped for LIKE ... ESCAPE '\'.
std::string like_name(std::string_view text);

// Longest clip taken for a live photo, in milliseconds.
inline constexpr std::int64_t kLongestClipMs = 4000;

}  // namespace vexlo::index::live
