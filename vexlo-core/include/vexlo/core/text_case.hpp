// Unicode case mapping of UTF-8 text (full mappings, root locale). Invalid
// UTF-8 sequences come out as U+FFFD. Pure functions: thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::core {

std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace vexlo::core
