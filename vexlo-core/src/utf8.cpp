/*
 * Checks, repairs, decodes and shortens UTF-8 text. The first three jobs walk the string through
 * sequence_length, which alone decides what is valid; a result of 0 makes valid_utf8 fail, while
 * lossy_utf8 and code_points put U+FFFD for that one byte and go on at the next. quoted_prefix
 * does no validation and looks only for continuation bytes.
 */
#include "vexlo/core/utf8.hpp"

#include <cstdint>

namespace vexlo::core {
namespace {

// Length of the valid sequence starting at i, or 0 when it is not valid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t c = b(i);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end on a cut-off
    // sequence.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k) {
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    }
    return len;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Steps one byte, not a whole sequence: a trailing E2 82 gives two replacement
            // characters.
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence_length(s, i);
        if (n == 0) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
        char32_t c = n == 1 ? b(i) : b(i) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (b(i + k) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

std::string quoted_prefix(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    // s[cut] is in range because s is longer than max_bytes. The ellipsis comes on top of the
    // limit, adding three bytes.
    std::size_t cut = max_bytes;
    // Back off over continuation bytes so a sequence is never split.
    while (cut > 0 && (static_cast<std::uint8_t>(s[cut]) & 0xC0) == 0x80) --cut;
    return std::string(s.substr(0, cut)) + "\xE2\x80\xA6";  // …
}

}  // namespace vexlo::core
