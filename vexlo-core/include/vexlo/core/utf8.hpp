// UTF-8 checks for text that came from outside (paths met on disk, tags read
// from files), which may hold any bytes. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vexlo::core {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of the text, each byte that does not start a valid
// sequence read as U+FFFD.
std::u32string code_points(std::string_view bytes);

// At most the first `max_bytes` of an outside value for an error or log text,
// cut before a whole UTF-8 sequence and followed by "…" when anything was cut,
// so a huge value never comes back whole.
inline constexpr std::size_t kQuotedPrefixBytes = 48;
std::string quoted_prefix(std::string_view text, std::size_t max_bytes = kQuotedPrefixBytes);

}  // namespace vexlo::core
