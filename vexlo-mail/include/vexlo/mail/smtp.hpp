// The SMTP transport on libcurl: implicit TLS ("ssl") or a plain connection
// that must be upgraded with STARTTLS ("starttls"), PLAIN or LOGIN with the
// account's address as user name, 60 s for connecting and for each reply.
// Certificates are always verified; `ca_file` only adds a trust anchor (tests
// use a certificate of their own). A failure writes one line
// "[mail] send failed: SmtpFailure { ... }" to standard error, which never
// holds the password or the message.
//
// Thread-safety: stateless; every send makes a transport of its own.
#pragma once

#include <optional>
#include <string>

#include "vexlo/mail/traits.hpp"

namespace vexlo::mail {

class SmtpMailer final : public Mailer {
public:
    SmtpMailer() = default;
    explicit SmtpMailer(std::string ca_file) : ca_file_(std::move(ca_file)) {}
    std::optional<MailError> send(const core::mail::MailAccount& account, const std::string& password,
                                  const BuiltMessage& message) const override;

private:
    std::string ca_file_;
};

}  // namespace vexlo::mail
