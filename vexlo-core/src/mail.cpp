/*
 * Checks and tidies the user's mail settings and nicknames before they are used. Each validator
 * trims the text, tests it and returns the tidied copy or an error meant for display, so callers
 * must go on with the returned text and not with their input. Lengths of names are counted in code
 * points through decode_at, while addresses and hosts are limited to ASCII and counted in bytes.
 * validate_account combines the single checks and stops at the first failure.
 */
#include "vexlo/core/mail.hpp"

#include <vector>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/user_tags.hpp"

namespace vexlo::core::mail {

namespace {

// One code point and its byte length; an invalid byte counts as U+FFFD of length 1.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    // The lead byte gives the length; 0x80 to 0xBF are continuation bytes and cannot start a
    // character. The size test keeps a sequence cut off by the end of the text from being read
    // past it.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    // Keeps the payload bits of the lead byte. For C3 A9 the length is 2 and the mask 0x1F, which
    // leaves 3; adding the next six bits gives 0xE9.
    char32_t c = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // One byte is consumed here, not the whole length, so the byte that broke the sequence is
        // decoded afresh and a control character there is still found.
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        c = (c << 6) | (b & 0x3F);
    }
    return {c, len};
}

VexloError bad_address() { return VexloError::invalid("That email address is not valid."); }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Bytes cannot be tested singly: 0x85 is the second byte of "Å" (C3 85), yet U+0085 is a
        // control character.
        auto [c, n] = decode_at(text, i);
        if (is_control(c)) return true;
        i += n;
    }
    return false;
}

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += decode_at(text, i).second;
    return n;
}

std::string trim_white(std::string_view text) { return std::string(trim_white_space(text)); }

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds ASCII letters alone, independent of the locale; other bytes must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

Result<std::string> validate_nickname(std::string_view text) {
    std::string t = trim_white(text);
    const std::size_t n = char_count(t);
    // Counted after trimming and in code points, so 40 accented letters pass although they take 80
    // bytes.
    if (n < 1 || n > 40) return fail(VexloError::invalid("A nickname must be 1 to 40 characters."));
    if (has_control(t) || t.find_first_of(",;\"<>") != std::string::npos)
        return fail(VexloError::invalid(
            "A nickname cannot contain commas, semicolons, quotes, angle brackets or line breaks."));
    return t;
}

Result<std::string> validate_email(std::string_view text) {
    std::string t = trim_white(text);
    if (t.empty() || t.size() > 254) return fail(bad_address());
    for (char c : t)
        if (!ascii_alnum(c) && std::string_view("._%+-@").find(c) == std::string_view::npos) return fail(bad_address());
    // Splits at the first @. A second one ends up in the domain, where it is refused below.
    const auto at = t.find('@');
    if (at == std::string::npos) return fail(bad_address());
    const std::string_view local = std::string_view(t).substr(0, at);
    const std::string_view domain = std::string_view(t).substr(at + 1);
    if (local.empty() || local.size() > 64) return fail(bad_address());
    if (domain.empty() || domain.size() >= 254 || domain.find('.') == std::string_view::npos)
        return fail(bad_address());
    if (domain.front() == '-' || domain.front() == '.' || domain.back() == '-' || domain.back() == '.')
        return fail(bad_address());
    // The first loop admits %, + and _ for the part before the @; the domain may not have them.
    if (domain.find("..") != std::string_view::npos || domain.find_first_of("@%+_") != std::string_view::npos)
        return fail(bad_address());
    return t;
}

Result<std::string> validate_host(std::string_view text) {
    std::string t = trim_white(text);
    for (auto& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto bad = [] { return fail(VexloError::invalid("The mail server name is not valid.")); };
    if (t.empty() || t.size() > 253) return bad();
    for (char c : t)
        if (!ascii_alnum(c) && c != '-' && c != '.') return bad();
    // Unlike an email domain, a host needs no dot, so "localhost" passes.
    if (t.front() == '-' || t.front() == '.' || t.find("..") != std::string::npos) return bad();
    return t;
}

// Empty text passes, so a caller that needs some must check for it; what is the field's name in
// the error text.
Result<std::string> validate_header_text(std::string_view text, std::size_t max_chars, std::string_view what) {
    std::string t = trim_white(text);
    if (char_count(t) > max_chars || has_control(t))
        return fail(VexloError::invalid("The " + std::string(what) + " is too long or contains line breaks."));
    return t;
}

Result<MailAccount> validate_account(const MailAccount& account) {
    // Starting from a copy carries over the fields that are not checked here.
    MailAccount out = account;
    auto email = validate_email(account.email);
    if (!email) return fail(email.error());
    out.email = std::move(*email);
    auto host = validate_host(account.host);
    if (!host) return fail(host.error());
    out.host = std::move(*host);
    // A blank display name is treated as none, not as an error.
    out.display_name.reset();
    if (account.display_name && !trim_white(*account.display_name).empty()) {
        auto name = validate_header_text(*account.display_name, 100, "name");
        if (!name) return fail(name.error());
        out.display_name = std::move(*name);
    }
    if (account.port == 0) return fail(VexloError::invalid("The port must be between 1 and 65535."));
    if (account.limit_mb < 1 || account.limit_mb > 100)
        return fail(VexloError::invalid("The size limit must be between 1 and 100 MB."));
    auto provider = validate_header_text(account.provider, 20, "provider");
    if (!provider) return fail(provider.error());
    out.provider = std::move(*provider);
    return out;
}

}  // namespace vexlo::core::mail
