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

#include "vexlo/core/describe.hpp"
#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::mail {

enum class MailSecurity : std::uint8_t { Starttls = 0, Ssl = 1 };

}  // namespace vexlo::core::mail

namespace vexlo::core {
template <>
struct EnumWords<mail::MailSecurity> {
    static constexpr std::array<std::string_view, 2> words{"starttls", "ssl"};
};
}  // namespace vexlo::core

namespace vexlo::core::mail {

struct Contact {
    std::int64_t id = 0;
    std::string nickname;
    std::optional<std::string> name;
    std::string email;
    bool operator==(const Contact&) const = default;
};
VEXLO_RECORD_WITH(Contact, "Contact", (record::Options{.array_form = true}), id, nickname, name, email)

struct NewContact {
    std::optional<std::int64_t> id;  // none: a new contact
    std::string nickname;
    std::optional<std::string> name;
    std::string email;
};
VEXLO_RECORD_WITH(NewContact, "NewContact", (record::Options{.array_form = true}), id, nickname, name, email)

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
VEXLO_RECORD_WITH(MailAccount, "MailAccount", (record::Options{.array_form = true}), display_name, email, provider,
                  host, port, security, limit_mb)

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

}  // namespace vexlo::core::mail
