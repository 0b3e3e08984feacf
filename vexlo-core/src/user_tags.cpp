/*
 * Turns raw text into tag names and maps tag filters to and from string keys. normalize_tag and
 * trim_white_space both walk the text by code point with ICU macros and share one test for white
 * space, but they treat ill-formed bytes differently: the first refuses the whole text, the second
 * just stops trimming there. UserTagFilter's parse and key use the same two spellings, "picked"
 * and "tag:" plus a name.
 */
#include "vexlo/core/user_tags.hpp"

#include <vector>

#include <unicode/utf8.h>

#include "text_case.hpp"

namespace vexlo::core {

std::optional<std::string> normalize_tag(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    // The ICU macros index with int32_t, so a size that does not survive the cast is refused
    // rather than walked with a wrong length.
    if (static_cast<std::size_t>(n) != text.size()) return std::nullopt;

    // Split into words at runs of Unicode white space, keeping each word's bytes.
    std::vector<std::string_view> words;
    std::size_t chars = 0;
    int32_t i = 0;
    int32_t word_start = -1;
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return std::nullopt;
        if (detail::is_white_space(static_cast<char32_t>(c))) {
            if (word_start >= 0) {
                words.push_back(text.substr(word_start, at - word_start));
                word_start = -1;
            }
        } else {
            if (word_start < 0) word_start = at;
            ++chars;
        }
    }
    if (word_start >= 0) words.push_back(text.substr(word_start));

    // Only one '#' is dropped, and it was counted in chars: " #red  car" counts 7, falls to 6, and
    // the joining blank makes it 7, the length of "red car".
    if (!words.empty() && words.front().starts_with('#')) {
        words.front().remove_prefix(1);
        --chars;
        // A lone "#" followed by white space leaves an empty first word.
        if (words.front().empty()) words.erase(words.begin());
    }
    if (words.empty()) return std::nullopt;
    chars += words.size() - 1;  // the joining blanks
    if (chars > kMaxTagChars) return std::nullopt;

    std::string out;
    for (std::size_t w = 0; w < words.size(); ++w) {
        if (w > 0) out += ' ';
        out += words[w];
    }
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    if (static_cast<std::size_t>(n) != text.size()) return text;
    int32_t start = 0;
    while (start < n) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0 || !detail::is_white_space(static_cast<char32_t>(c))) break;
        start = i;
    }
    int32_t end = n;
    // For all-white text start has already reached n, so this loop is skipped and the result is an
    // empty view.
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(p, start, i, c);
        if (c < 0 || !detail::is_white_space(static_cast<char32_t>(c))) break;
        end = i;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

const std::string* UserTagFilter::tag_name() const {
    const auto* t = std::get_if<Tag>(&value);
    return t ? &t->name : nullptr;
}

std::optional<UserTagFilter> UserTagFilter::parse(std::string_view key) {
    if (key == "picked") return picked();
    constexpr std::string_view prefix = "tag:";
    // A bare "tag:" is refused; the name is taken as it stands, without normalize_tag.
    if (key.size() > prefix.size() && key.starts_with(prefix)) return tag(std::string(key.substr(prefix.size())));
    return std::nullopt;
}

std::string UserTagFilter::key() const {
    if (const auto* name = tag_name()) return "tag:" + *name;
    return "picked";
}

}  // namespace vexlo::core
