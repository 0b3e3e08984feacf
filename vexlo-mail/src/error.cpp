/*
 * Reduces the facts of a failed SMTP exchange to one class and words that class for the user.
 * classify picks the class, user_message turns it into a sentence, and debug_form prints the
 * unreduced facts.
 */
#include "vexlo/mail/error.hpp"

#include <fmt/format.h>

namespace vexlo::mail {

MailError classify(const SmtpFailure& f) {
    // The order of the tests decides when several fields are set: code 535 together with
    // connection gives Password, but the same code together with timeout gives Timeout.
    if (f.timeout) return MailError::Timeout;
    if (f.tls) return MailError::Tls;
    if (f.code) {
        switch (*f.code) {
            case 530:
            case 534:
            case 535:
            case 538: return MailError::Password;
            case 501:
            case 550:
            case 551:
            case 553: return MailError::Recipient;
            case 552:
            case 554: return MailError::TooBig;
            default: return MailError::Other;
        }
    }
    if (f.connection) return MailError::Connection;
    return MailError::Other;
}

std::string user_message(MailError e, std::string_view hint) {
    switch (e) {
        case MailError::Password: return fmt::format("Your mail provider did not accept the password. {}", hint);
        case MailError::Connection:
            return "Vexlo could not reach the mail server. Check your internet connection and the server name and port "
                   "in Email settings.";
        case MailError::Tls:
            return "Vexlo could not make a secure connection to the mail server. Check the server name, port and "
                   "security setting in Email settings.";
        case MailError::Timeout: return "The mail server took too long to answer. Please try again.";
        case MailError::TooBig:
            return "The mail server says this email is too big. Choose a smaller size or fewer items.";
        case MailError::Recipient:
            return "The mail server rejected one of the recipient addresses. Check the address and try again.";
        // Leaves the switch for the general sentence below, which also covers a value outside the
        // enumeration.
        case MailError::Other: break;
    }
    return "The email could not be sent. Please try again.";
}

std::string debug_form(const SmtpFailure& f) {
    // Doubled braces are fmt's escape for a single one. The optional code is made into text first,
    // so 550 prints as Some(550) and an absent code as None.
    return fmt::format("SmtpFailure {{ code: {}, timeout: {}, tls: {}, connection: {} }}",
                       f.code ? fmt::format("Some({})", *f.code) : std::string("None"), f.timeout, f.tls, f.connection);
}

}  // namespace vexlo::mail
