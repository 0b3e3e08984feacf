// Building one multipart/mixed message in memory: the text part, then one
// base64 part per attachment; header text outside ASCII is encoded as
// RFC 2047 words, attachment names also as RFC 2231 parameters; CR LF line
// ends. Pure functions (the Date header reads the clock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/mail/recipients.hpp"

namespace vexlo::core::mail {
struct MailAccount;
}

namespace vexlo::mail {

struct Attachment {
    std::string file_name;
    std::string mime_type;
    std::string content;  // the bytes
};

// What the transport submits: the envelope and the formatted message.
struct BuiltMessage {
    std::string from;
    std::vector<std::string> to;
    std::string data;
};

namespace message {

core::Status single_line(std::string_view text);
// A mailbox for a header: "Name" <address>, or the address alone.
core::Result<std::string> mailbox(const std::optional<std::string>& name, std::string_view address);
core::Result<BuiltMessage> build_message(const core::mail::MailAccount& account, const std::vector<Resolved>& to,
                                         std::string_view subject, std::string_view body,
                                         const std::vector<Attachment>& attachments);
// An RFC 2047 form of a header text (the text itself when it is plain ASCII).
std::string header_text(std::string_view text);
std::string base64_lines(std::string_view bytes);

}  // namespace message
}  // namespace vexlo::mail
