// Why a delivery failed: what the SMTP exchange showed (logged) and the class
// it falls into (shown to the user as one sentence). Pure values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexlo::mail {

enum class MailError : std::uint8_t { Password, Connection, Tls, Timeout, TooBig, Recipient, Other };

struct SmtpFailure {
    std::optional<std::uint16_t> code;  // a 4xx or 5xx reply of the server
    bool timeout = false;
    bool tls = false;
    bool connection = false;  // the client itself would not go on
};

MailError classify(const SmtpFailure& f);
// `hint` is used only by Password.
std::string user_message(MailError e, std::string_view hint);
// SmtpFailure { code: Some(535), timeout: false, tls: false, connection: false }
std::string debug_form(const SmtpFailure& f);

}  // namespace vexlo::mail
