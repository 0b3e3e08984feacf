// The mail records (the outgoing account and the saved contacts) and the
// checks every entered value goes through before it is stored or sent.
// Checks trim Unicode white space first and answer the cleaned text, or an
// Invalid error carrying the sentence shown to the user.
// Plain values and pure functions: safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::json {
class Value;
class Writer;
}  // namespace vexlo::core::json

namespace vexlo::core::mail {

enum class MailSecurity : std::uint8_t { Starttls = 0, Ssl = 1 };

struct Contact {
    std::int64_t id = 0;
    std::string nickname;
    std::optional<std::string> name;
    std::string email;
    bool operator==(const Contact&) const = default;
};

struct NewContact {
    std::optional<std::int64_t> id;  // none: a new contact
    std::string nickname;
    std::optional<std::string> name;
    std::string email;
};

// No password field: the password lives only in the secret store.
struct MailAccount {
    std::optional<std::string> display_name;
    std::string email;
    std::string provider;
    std::string host;
    std::uint16_t port = 587;
    MailSecurity security = MailSecurity::Starttls;
    std::uint32_t limit_mb = 20;
    bool operator==(const MailAccount&) const = default;
};

Result<std::string> validate_nickname(std::string_view text);
Result<std::string> validate_email(std::string_view text);
Result<std::string> validate_host(std::string_view text);
// "The {what} is too long or contains line breaks." past max_chars or with a control character.
Result<std::string> validate_header_text(std::string_view text, std::size_t max_chars, std::string_view what);
// The account with every field cleaned, or the first failing check's sentence.
Result<MailAccount> validate_account(const MailAccount& account);

// Text helpers shared with the sending code.
std::string trim_white(std::string_view text);  // Unicode white space at both ends
std::size_t char_count(std::string_view text);  // Unicode scalar values
// Below U+0020, or U+007F to U+009F.
bool is_control(char32_t c);
bool has_control(std::string_view text);
// ASCII-only case-insensitive equality.
bool ascii_iequal(std::string_view a, std::string_view b);

Status read_json(const json::Value& v, Contact& out);
Status read_json(const json::Value& v, NewContact& out);
Status read_json(const json::Value& v, MailAccount& out);
void write_json(json::Writer& w, const Contact& v);
void write_json(json::Writer& w, const MailAccount& v);

}  // namespace vexlo::core::mail

namespace vexlo::core {
template <>
struct EnumWords<mail::MailSecurity> {
    static constexpr std::array<std::string_view, 2> words{"starttls", "ssl"};
};
}  // namespace vexlo::core
