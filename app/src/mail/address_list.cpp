/*
 * Turns the text of a recipient field into a list of addresses, or into one error. The text is cut
 * into pieces first, then each piece is checked, and a piece that passes joins the list unless it
 * is there already. The first bad piece ends the work, so no partial list comes out; text without
 * pieces gives an empty list and no error.
 */
#include "vexlo/app/mail/address_list.hpp"

#include "vexlo/core/mail.hpp"
#include "vexlo/core/text_case.hpp"

namespace vexlo::app::address_list {

namespace {

bool is_address(std::string_view p) {
    if (p.size() > 254) return false;
    for (char c : p) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || std::string_view("\"(),:;<>[\\]").find(c) != std::string_view::npos) return false;
    }
    const auto at = p.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = p.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return false;
    // The dot is looked for first: a domain with nothing in it fails there, before front() would
    // read from it. The domain example.org passes, localhost does not.
    return domain.find('.') != std::string_view::npos && domain.front() != '.' && p.back() != '.';
}

// Splits at ",", ";" and Unicode white space.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is taken one byte at a time.
        if (i + n > text.size()) n = 1;
        const std::string_view ch = text.substr(i, n);
        const bool sep = ch == "," || ch == ";" || core::mail::trim_white(ch).empty();
        if (sep) {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has no promised content, so it is emptied by hand.
            cur.clear();
        } else {
            cur += ch;
        }
        i += n;
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace

core::Result<std::vector<std::string>> clean_to(std::string_view text) {
    std::vector<std::string> out;
    for (auto& p : pieces(text)) {
        if (!is_address(p))
            return core::fail(core::VexloError::invalid("\u201c" + p + "\u201d is not an email address."));
        bool seen = false;
        // ASCII letter case is ignored, and the spelling given first is the one kept.
        for (const auto& q : out) seen = seen || core::mail::ascii_iequal(p, q);
        if (!seen) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vexlo::app::address_list
