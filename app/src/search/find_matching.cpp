// Asked names to the library's people, and the records the matching answers.
#include <algorithm>

#include "vexlo/app/search/find.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/find.hpp"

namespace vexlo::app::find {

namespace {

// The code point at i and its length; a byte that starts no valid sequence
// counts as one code point that is not white space.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, n};
}

// The text split at Unicode white space, empty words left out.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, n] = code_point(s, i);
        if (core::is_white_space(c)) {
            if (i > start) out.push_back(s.substr(start, i - start));
            start = i + n;
        }
        i += n;
    }
    if (s.size() > start) out.push_back(s.substr(start));
    return out;
}

}  // namespace

PersonMatch match_person(const std::string& asked, const std::vector<index::NamedPerson>& people, bool exact) {
    PersonMatch m;
    m.asked = std::string(core::trim_white_space(asked));
    const std::string key = core::lower_case(m.asked);
    const auto option = [](const index::NamedPerson& p) { return PersonOption{p.id, p.name, p.photos}; };
    for (const auto& p : people)
        if (core::lower_case(core::trim_white_space(p.name)) == key) m.options.push_back(option(p));
    if (!m.options.empty() || exact || key.empty()) return m;
    for (const auto& p : people) {
        const std::string name = core::lower_case(p.name);
        const auto ws = words(name);
        if (std::any_of(ws.begin(), ws.end(), [&](std::string_view w) { return w.starts_with(key); }))
            m.options.push_back(option(p));
    }
    return m;
}

}  // namespace vexlo::app::find
