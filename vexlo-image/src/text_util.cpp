/*
 * Trims ASCII and Unicode white space from UTF-8 text by matching whole byte sequences, first at
 * the front, then at the back. The result is a view into the caller's text, which must outlive it.
 */
#include "text_util.hpp"

namespace vexlo::image::detail {

namespace {

bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        len = 1;
        return true;
    }
    // U+0085, U+00A0, U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000
    static const std::string_view kSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto sp : kSpaces)
        if (s.substr(i, sp.size()) == sp) {
            len = sp.size();
            return true;
        }
    return false;
}

}  // namespace

std::string_view trim(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && is_space_at(s, 0, len)) s.remove_prefix(len);
    for (;;) {
        bool cut = false;
        for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
            // A space must reach exactly to the end to be cut. In "x ab" the look 3 bytes back
            // finds a space of length 1, so "ab" stays.
            if (is_space_at(s, s.size() - back, len) && len == back) {
                s.remove_suffix(back);
                cut = true;
                break;
            }
        }
        if (!cut) break;
    }
    return s;
}

}  // namespace vexlo::image::detail
