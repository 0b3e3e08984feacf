/*
 * Turns raw camera text into a vendor name or a tidy display name. Both paths split text at
 * Unicode white space through for_each_word; camera_vendor then looks up a prefix, while
 * normalize_camera passes the word list through clean-up steps whose order matters. The tables are
 * constant, so calls do not affect each other.
 */
#include "vexlo/core/camera.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "text_case.hpp"

namespace vexlo::core {
namespace {

// First matching prefix of the lower-cased text wins, so order matters.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kVendors{{
    {"iphone", "Apple"},
    {"ipad", "Apple"},
    {"apple", "Apple"},
    {"pixel", "Google"},
    {"google", "Google"},
    {"canon", "Canon"},
    {"nikon", "Nikon"},
    {"coolpix", "Nikon"},
    {"samsung", "Samsung"},
    {"sm-", "Samsung"},
    {"gt-", "Samsung"},
    {"sony", "Sony"},
    {"ilce-", "Sony"},
    {"ilca-", "Sony"},
    {"dsc-", "Sony"},
    {"slt-", "Sony"},
    {"nex-", "Sony"},
    {"panasonic", "Panasonic"},
    {"dmc-", "Panasonic"},
    {"lumix", "Panasonic"},
    {"olympus", "Olympus"},
    {"fujifilm", "Fujifilm"},
    {"finepix", "Fujifilm"},
    {"kodak", "Kodak"},
    {"casio", "Casio"},
    {"pentax", "Pentax"},
    {"ricoh", "Ricoh"},
    {"leica", "Leica"},
    {"sigma", "Sigma"},
    {"minolta", "Minolta"},
    {"gopro", "GoPro"},
    {"dji", "DJI"},
    {"lg-", "LG"},
    {"lg ", "LG"},
    {"motorola", "Motorola"},
    {"huawei", "Huawei"},
    {"oneplus", "OnePlus"},
    {"xiaomi", "Xiaomi"},
    {"htc", "HTC"},
    {"nokia", "Nokia"},
    {"blackberry", "BlackBerry"},
}};

// Compared with whole lower-cased words, punctuation included, which is why the forms with a full
// stop are listed too.
constexpr std::array<std::string_view, 11> kCompanyWords{"co",   "co.",   "ltd",     "ltd.",    "inc",        "inc.",
                                                         "corp", "corp.", "company", "imaging", "corporation"};

// Brand words that are written in capitals on purpose.
constexpr std::array<std::string_view, 5> kKeepCapitals{"IXUS", "LUMIX", "EXILIM", "COOLPIX", "FINEPIX"};

// True for empty text, so callers check the length as well. One digit or hyphen makes it false, as
// in "D750".
bool all_ascii_capitals(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Folds only A to Z; other bytes must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Calls fn(begin, end) for each run of non-white-space code points.
template <class Fn>
void for_each_word(std::string_view text, Fn fn) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto len = static_cast<int32_t>(text.size());
    int32_t i = 0;
    int32_t start = -1;
    while (i < len) {
        const int32_t at = i;
        UChar32 c = 0;
        // Moves i past the whole sequence, so the word boundary is taken from the saved start.
        // Invalid bytes give a negative c and count as part of a word.
        U8_NEXT(s, i, len, c);
        const bool space = c >= 0 && detail::is_white_space(static_cast<char32_t>(c));
        if (space) {
            if (start >= 0) fn(static_cast<std::size_t>(start), static_cast<std::size_t>(at));
            start = -1;
        } else if (start < 0) {
            start = at;
        }
    }
    // The last word has no white space after it to close it.
    if (start >= 0) fn(static_cast<std::size_t>(start), static_cast<std::size_t>(len));
}

// Answers a view into the caller's text, which must outlive it. With no words, first stays at the
// size and last at 0, giving an empty view.
std::string_view trim_to_words(std::string_view text) {
    std::size_t first = text.size();
    std::size_t last = 0;
    for_each_word(text, [&](std::size_t b, std::size_t e) {
        first = std::min(first, b);
        last = std::max(last, e);
    });
    return first >= last ? std::string_view{} : text.substr(first, last - first);
}

}  // namespace

// Splits after the first code point, not the first byte, so a multi-byte first letter is mapped
// whole.
std::string title_case(std::string_view text) {
    if (text.empty()) return {};
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    (void)c;
    const auto split = static_cast<std::size_t>(i);
    return detail::upper_case(text.substr(0, split)) + detail::lower_case(text.substr(split));
}

// Trimming comes first because the prefix must sit at the very start: " SM-G991B" becomes
// "sm-g991b" and gives Samsung. The view answered points at constant text and stays valid.
std::optional<std::string_view> camera_vendor(std::string_view text) {
    const std::string lower = detail::lower_case(trim_to_words(text));
    for (const auto& [prefix, vendor] : kVendors) {
        if (std::string_view(lower).starts_with(prefix)) return vendor;
    }
    return std::nullopt;
}

std::string normalize_camera(std::string_view text) {
    std::string spaced(text);
    // Underscores become blanks before splitting, so "Canon_EOS" gives two words.
    std::replace(spaced.begin(), spaced.end(), '_', ' ');

    std::vector<std::string> words;
    for_each_word(spaced, [&](std::size_t b, std::size_t e) { words.emplace_back(spaced.substr(b, e - b)); });

    // "NIKON-D750" style: a capitalised maker glued to the model by its first hyphen.
    if (words.size() == 1) {
        const std::string word = words[0];
        const auto dash = word.find('-');
        // At least four capitals must precede the hyphen: "NIKON-D750" splits into "Nikon" and
        // "D750", while "DSC-W80" stays whole.
        if (dash != std::string::npos && dash >= 4 && all_ascii_capitals(std::string_view(word).substr(0, dash))) {
            words = {title_case(word.substr(0, dash)), word.substr(dash + 1)};
        }
    }

    // Must run before the duplicate check: "NIKON CORPORATION NIKON D70" brings the two maker
    // names together only once "CORPORATION" is gone, and ends as "Nikon D70".
    std::erase_if(words, [](const std::string& w) {
        const std::string lower = detail::lower_case(w);
        return std::find(kCompanyWords.begin(), kCompanyWords.end(), lower) != kCompanyWords.end();
    });

    if (words.size() >= 2 && equals_ignoring_ascii_case(words[0], words[1])) words.erase(words.begin() + 1);

    // The maker goes only when something follows it: "Apple iPhone 12" becomes "iPhone 12", but
    // "Apple" alone stays.
    if (words.size() >= 2) {
        const std::string first = detail::lower_case(words[0]);
        if (first == "google" || first == "apple") words.erase(words.begin());
    }

    if (!words.empty()) {
        const std::string& first = words[0];
        // Names of up to three letters, such as "DJI", keep their capitals; "CANON" becomes
        // "Canon".
        if (first.size() > 3 && all_ascii_capitals(first) &&
            std::find(kKeepCapitals.begin(), kKeepCapitals.end(), first) == kKeepCapitals.end()) {
            words[0] = title_case(first);
        }
    }

    // Text that held only white space or company words comes out empty.
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace vexlo::core
