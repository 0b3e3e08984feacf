/*
 * Changes the case of UTF-8 text with ICU, which works on UTF-16, so map_case() converts there,
 * maps and converts back. Each of the three steps calls ICU twice: once without a buffer to learn
 * the length, then again to fill a string of that size.
 */
#include "text_case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

namespace vexlo::core {
namespace {

std::u16string to_utf16(std::string_view text) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    std::u16string out(static_cast<std::size_t>(len), u'\0');
    // The measuring call leaves a buffer overflow error behind, and ICU functions do nothing when
    // entered with a failure code, so it must be cleared. Malformed input bytes become U+FFFD.
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), len, &len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    return out;
}

std::string to_utf8(const std::u16string& text) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8WithSub(nullptr, 0, &len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    std::string out(static_cast<std::size_t>(len), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return {};
    return out;
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
    if (text.empty()) return {};
    const std::u16string src = to_utf16(text);
    UErrorCode err = U_ZERO_ERROR;
    // The mapped text can differ in length from its source: upper-casing "ß" gives "SS", two units
    // from one.
    const int32_t len = fn(nullptr, 0, src.data(), static_cast<int32_t>(src.size()), "", &err);
    std::u16string out(static_cast<std::size_t>(len), u'\0');
    err = U_ZERO_ERROR;
    fn(out.data(), len, src.data(), static_cast<int32_t>(src.size()), "", &err);
    // If the mapping fails, the caller gets the text back unchanged.
    if (U_FAILURE(err)) return std::string(text);
    return to_utf8(out);
}

}  // namespace

std::string lower_case(std::string_view text) { return map_case(text, u_strToLower); }
std::string upper_case(std::string_view text) { return map_case(text, u_strToUpper); }

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace vexlo::core
