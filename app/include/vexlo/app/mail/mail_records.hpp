// The records of the mail commands: what get_mail_account and list_providers
// answer, the one argument of send_email and the "mail-progress" payload.
// Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/mail/attach.hpp"
#include "vexlo/mail/recipients.hpp"

namespace vexlo::core::json {
class Value;
class Writer;
}  // namespace vexlo::core::json

namespace vexlo::app {

struct MailInfo {
    std::optional<core::mail::MailAccount> account;
    bool has_password = false;
};
VEXLO_RECORD(MailInfo, "MailInfo", account, has_password)

struct ProviderInfo {
    std::string id;
    std::string label;
    std::string host;
    std::uint16_t port = 0;
    core::mail::MailSecurity security = core::mail::MailSecurity::Starttls;
    std::uint32_t limit_mb = 0;
    std::string hint;
};
VEXLO_RECORD(ProviderInfo, "ProviderInfo", id, label, host, port, security, limit_mb, hint)

struct SendEmailRequest {
    std::vector<std::int64_t> indexes;
    std::optional<core::SortOrder> order;
    std::optional<std::int64_t> folder_id;
    std::optional<core::MediaKind> kind;
    std::optional<core::Bounds> bounds;
    std::optional<std::int64_t> max_id;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    std::optional<bool> search;
    std::vector<mail::RecipientRef> to;
    std::string subject;
    std::string message;
    mail::SizeChoice size = mail::SizeChoice::Medium;
    // The ids the user saw at those positions; a re-read that differs is refused.
    std::optional<std::vector<std::int64_t>> ids;
};
VEXLO_RECORD_WITH(SendEmailRequest, "SendEmailRequest", (core::record::Options{.array_form = true}), indexes, order,
                  folder_id, kind, bounds, max_id, since, until, search, to, subject, message, size, (defaulted, ids))

struct MailProgressEvent {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
VEXLO_RECORD(MailProgressEvent, "MailProgress", done, total)

}  // namespace vexlo::app
