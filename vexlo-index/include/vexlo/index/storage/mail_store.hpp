// MailStore: the contacts of the mail feature and the one mail account (its
// server and sender; the password is kept in the system's secret store, never
// here) (storage/mail_store.cpp; records in core/mail.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core::mail {
struct Contact;
struct NewContact;
struct MailAccount;
}  // namespace vexlo::core::mail

namespace vexlo::index {

using core::Result;
using core::Status;

class MailStore : public Store {
public:
    using Store::Store;

    Result<std::optional<core::mail::Contact>> get_contact(std::int64_t id) const;
    Result<std::vector<core::mail::Contact>> list_contacts() const;  // by nickname, any letter case
    // Validates, inserts (no id) or updates, and reads the row back.
    Result<core::mail::Contact> save_contact(const core::mail::NewContact& contact) const;
    Status delete_contact(std::int64_t id) const;
    Result<std::optional<core::mail::MailAccount>> get_mail_account() const;
    Status save_mail_account(const core::mail::MailAccount& account) const;
    Status delete_mail_account() const;
};

}  // namespace vexlo::index
