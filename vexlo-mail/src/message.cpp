/*
 * Checks the parts of an email and writes them out as one MIME text. build_message drives the
 * rest: it validates the subject, sender and recipients first, then appends the headers, the body
 * and each attachment to a single string, with the same boundary between the parts. Header values
 * pass through single_line or a syntax check before they are written, because they go in without
 * any later escaping of line ends. A failure at any step returns an error and drops the partly
 * built message.
 */
#include "vexlo/mail/message.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>

#include "vexlo/core/mail.hpp"

namespace vexlo::mail::message {

namespace {

core::VexloError unsendable() {
    return core::VexloError::invalid("The email contains characters that cannot be sent.");
}

bool plain_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string base64(std::string_view bytes) {
    // Every started group of 3 bytes becomes 4 characters, so 5 bytes need 8. EVP_EncodeBlock also
    // writes a closing NUL, which lands on the string's own terminator and is not counted in n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Encoded words of at most 45 source bytes each, cut between UTF-8 sequences.
std::string encoded_words(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // 45 bytes make 60 base64 characters, and with the 12 of the frame a word has 72, within
        // the 75 that RFC 2047 allows. If the cut falls on a UTF-8 continuation byte it moves
        // back: a two-byte character at offsets 44 and 45 ends the word at 44 and opens the next
        // one.
        std::size_t end = std::min(text.size(), i + 45);
        while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // Words are folded onto a new line that starts with a space. Readers drop the white space
        // between two encoded words, so the text joins up again without a gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?B?" + base64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

std::string quoted_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// local@domain with characters the message syntax allows unquoted.
bool address_syntax(std::string_view a) {
    const auto at = a.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= a.size()) return false;
    if (a.find('@', at + 1) != std::string_view::npos) return false;
    for (char c : a) {
        const auto b = static_cast<unsigned char>(c);
        // Spaces, control characters and bytes outside ASCII are refused along with the
        // punctuation that has a meaning in address headers.
        if (b <= 0x20 || b >= 0x7F || std::string_view("()<>[]:;\\,\"").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// A content type is type "/" subtype, both tokens.
bool content_type_syntax(std::string_view t) {
    const auto slash = t.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 >= t.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == slash) continue;
        const auto b = static_cast<unsigned char>(t[i]);
        // The semicolon is among the refused characters, so a type with parameters such as
        // "text/plain; charset=utf-8" does not pass, nor does a second slash.
        if (b <= 0x20 || b >= 0x7F || std::string_view("()<>@,;:\\\"/[]?=").find(t[i]) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Expects bare LF line ends; a CR already before the LF would be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string percent_2231(std::string_view s) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos)
            out += c;
        else
            out += fmt::format("%{:02X}", b);
    }
    return out;
}

std::string date_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // UTC is used so that the fixed +0000 in the format is true.
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

std::string random_token() {
    unsigned char raw[18];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        // The boundary only needs to differ from the content; the clock does.
        return fmt::format("{:x}", static_cast<unsigned long long>(std::time(nullptr)));
    }
    std::string out;
    for (unsigned char b : raw) out += fmt::format("{:02x}", b);
    return out;
}

}  // namespace

std::string header_text(std::string_view text) { return plain_ascii(text) ? std::string(text) : encoded_words(text); }

std::string base64_lines(std::string_view bytes) {
    const std::string flat = base64(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    // A full line of 76 characters holds 57 source bytes. The last line gets its CR LF too, so a
    // boundary can follow directly; empty input gives no line at all.
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        out.append(flat, i, 76);
        out += "\r\n";
    }
    return out;
}

core::Status single_line(std::string_view text) {
    if (core::mail::has_control(text)) return core::fail(unsendable());
    return {};
}

core::Result<std::string> mailbox(const std::optional<std::string>& name, std::string_view address) {
    if (auto st = single_line(address); !st) return core::fail(st.error());
    if (name)
        if (auto st = single_line(*name); !st) return core::fail(st.error());
    // Tested after the control characters, which have an error of their own.
    if (!address_syntax(address)) return core::fail(core::VexloError::invalid("That email address is not valid."));
    if (!name || name->empty()) return std::string(address);
    // Encoded words must not stand inside quotes, so a name takes one form or the other.
    const std::string shown = plain_ascii(*name) ? quoted_string(*name) : encoded_words(*name);
    return fmt::format("{} <{}>", shown, address);
}

core::Result<BuiltMessage> build_message(const core::mail::MailAccount& account, const std::vector<Resolved>& to,
                                         std::string_view subject, std::string_view body,
                                         const std::vector<Attachment>& attachments) {
    if (auto st = single_line(subject); !st) return core::fail(st.error());
    auto from = mailbox(account.display_name, account.email);
    if (!from) return core::fail(from.error());
    BuiltMessage out;
    out.from = account.email;
    std::string to_header;
    for (const auto& r : to) {
        auto box = mailbox(r.name, r.address);
        if (!box) return core::fail(box.error());
        // Each further recipient goes on a folded line, which keeps a long list from making one
        // overlong header line.
        if (!to_header.empty()) to_header += ",\r\n ";
        to_header += *box;
        out.to.push_back(r.address);
    }
    if (out.to.empty()) return core::fail(core::VexloError::invalid("The email could not be put together."));
    const std::string boundary = "vexlo-" + random_token();
    // mailbox() has already accepted this address, so there is exactly one @ and substr(at) below
    // yields "@" and the domain for the Message-ID.
    const auto at = account.email.find('@');
    std::string& m = out.data;
    m += "From: " + *from + "\r\n";
    m += "To: " + to_header + "\r\n";
    m += "Subject: " + header_text(subject) + "\r\n";
    m += "Date: " + date_now() + "\r\n";
    m += "Message-ID: <" + random_token() + account.email.substr(at) + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\n";
    // The body goes out as it is only when it is ASCII and no line is longer than 900 bytes, since
    // SMTP limits a line to 998 without its CR LF. A line of 901 bytes switches the whole body to
    // base64.
    bool seven_bit = plain_ascii(body);
    std::size_t line = 0;
    for (char c : body) {
        line = c == '\n' ? 0 : line + 1;
        if (line > 900) seven_bit = false;
    }
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    if (seven_bit) {
        // The added CR LF puts the next boundary at the start of a line even if the body has no
        // final line end; base64_lines brings its own.
        m += "Content-Transfer-Encoding: 7bit\r\n\r\n" + crlf(body) + "\r\n";
    } else {
        m += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(crlf(body));
    }
    for (const auto& a : attachments) {
        if (auto st = single_line(a.file_name); !st) return core::fail(st.error());
        if (!content_type_syntax(a.mime_type))
            return core::fail(core::VexloError::invalid("An attachment has an unsupported type."));
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + a.mime_type + "\r\n";
        // A plain name fits a quoted parameter; others need the extended form with its charset
        // prefix, where the value stands unquoted.
        if (plain_ascii(a.file_name))
            m += "Content-Disposition: attachment; filename=" + quoted_string(a.file_name) + "\r\n";
        else
            m += "Content-Disposition: attachment;\r\n filename*=utf-8''" + percent_2231(a.file_name) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += base64_lines(a.content);
    }
    // The two trailing hyphens mark the end of the last part; without attachments this closes the
    // text part.
    m += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace vexlo::mail::message
