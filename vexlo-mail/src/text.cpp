/*
 * Checks and prepares the texts of an email: subject, body, total size and attachment names. The
 * subject and body checks return the cleaned text, which is what should be sent. The size check
 * works on an estimate of the encoded email, and file names are made unique through a set the
 * caller keeps for the whole email.
 */
#include "vexlo/mail/text.hpp"

#include <fmt/format.h>

#include <limits>

#include "vexlo/core/mail.hpp"
#include "vexlo/core/text_case.hpp"

namespace vexlo::mail::text {

namespace cm = core::mail;

core::Result<std::string> check_subject(std::string_view subject) {
    auto checked = cm::validate_header_text(subject, 200, "subject");
    if (!checked) return core::fail(checked.error());
    if (checked->empty()) return core::fail(core::VexloError::invalid("Please give the email a subject."));
    return checked;
}

core::Result<std::string> check_body(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        // CR LF and a lone CR both become LF before the length is counted: "a\r\nb\rc" turns into
        // "a\nb\nc", 5 characters.
        if (body[i] == '\r') {
            out += '\n';
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            out += body[i];
        }
    }
    if (cm::char_count(out) > 5000)
        return core::fail(core::VexloError::invalid("The message is longer than 5,000 characters."));
    // Tab and line feed are the only control characters a message may hold.
    std::string probe = out;
    for (auto& c : probe)
        if (c == '\t' || c == '\n') c = ' ';
    if (cm::has_control(probe))
        return core::fail(core::VexloError::invalid("The message contains characters that cannot be sent."));
    return out;
}

// Base64 makes 4 bytes of 3, and a flat 2048 is added on top: 3,000,000 bytes give 4,002,048.
// Inputs too large to multiply give the maximum, so they fail the limit instead of wrapping round
// to a small number.
std::uint64_t estimate(std::uint64_t bytes) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (bytes > (kMax - 2048) / 4) return kMax;
    return bytes * 4 / 3 + 2048;
}

core::Status check_limit(std::uint64_t bytes, std::uint32_t limit_mb) {
    const std::uint64_t e = estimate(bytes);
    // An estimate equal to the limit passes; the limit is widened to 64 bits before multiplying.
    if (e <= std::uint64_t{limit_mb} * kMb) return {};
    return core::fail(core::VexloError::invalid(
        fmt::format("This email would be about {:.1f} MB, more than the {} MB your mail provider allows. Choose a "
                    "smaller size or fewer items.",
                    static_cast<double>(e) / static_cast<double>(kMb), limit_mb)));
}

namespace {

// Control characters and the characters file systems refuse become "_".
std::string replace_unsafe(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of a UTF-8 character. A stray continuation byte, or a
        // character cut off at the end, is handled as a single byte.
        std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (i + n > s.size()) n = 1;
        const std::string_view ch = s.substr(i, n);
        bool bad = false;
        if (n == 1)
            bad = b < 0x20 || b == 0x7F || std::string_view("\\/:*?\"<>|").find(s[i]) != std::string_view::npos;
        else if (n == 2) {
            // Control characters U+0080 to U+009F take two bytes: C2 85 decodes to 0x85 and
            // becomes "_".
            const unsigned cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            bad = cp >= 0x80 && cp <= 0x9F;
        }
        out += bad ? std::string_view("_") : ch;
        i += n;
    }
    return out;
}

// The first `n` characters (Unicode scalar values).
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return s.substr(0, i);
}

}  // namespace

std::string safe_filename(std::string_view name, std::optional<std::string_view> extension,
                          std::set<std::string>& used) {
    const auto slash = name.find_last_of("/\\");
    const std::string_view part = slash == std::string_view::npos ? name : name.substr(slash + 1);
    std::string_view stem_raw = part;
    std::string_view own_ext;
    const auto dot = part.rfind('.');
    // A dot in first place starts no extension: ".hidden" is all stem and ends up as "hidden".
    if (dot != std::string_view::npos && dot > 0) {
        stem_raw = part.substr(0, dot);
        own_ext = part.substr(dot + 1);
    }
    std::string stem = replace_unsafe(stem_raw);
    // Leading dots, then white space; again until neither is left, so dots and spaces alone leave nothing.
    for (std::string before; before != stem;) {
        before = stem;
        stem.erase(0, std::min(stem.size(), stem.find_first_not_of('.')));
        stem = cm::trim_white(stem);
    }
    if (stem.empty()) stem = "attachment";
    if (cm::char_count(stem) > 100) stem = first_chars(stem, 100);
    // A given extension replaces the name's own, even when it is empty.
    const std::string ext = replace_unsafe(extension ? *extension : own_ext);
    const auto form = [&](const std::string& s) { return ext.empty() ? s : s + "." + ext; };
    std::string out = form(stem);
    // The set holds lower-case names, so after "A.jpg" the name "a.jpg" becomes "a (2).jpg". The
    // counter is added after the cut to 100 characters.
    for (int counter = 2; !used.insert(core::lower_case(out)).second; ++counter)
        out = form(fmt::format("{} ({})", stem, counter));
    return out;
}

}  // namespace vexlo::mail::text
