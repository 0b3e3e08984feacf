// The one outgoing mail account (row 1 of mail_account) and the saved
// contacts. No column holds a password.
#include <string_view>

#include "storage/shared_queries.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/mail_store.hpp"

namespace vexlo::index {

namespace mail = core::mail;

namespace {

// Reads by position, so a query passed with this must select id, nickname, name, email in that
// order; only name may be NULL.
mail::Contact contact_of(sql::Statement& st) {
    return mail::Contact{st.int64(0), st.text(1), st.opt_text(2), st.text(3)};
}

}  // namespace

Result<std::optional<mail::Contact>> MailStore::get_contact(std::int64_t id) const {
    auto c = conn();
    return first_row(query(*c, "SELECT id, nickname, name, email FROM contacts WHERE id = ?1", id), contact_of);
}

Result<std::vector<mail::Contact>> MailStore::list_contacts() const {
    // NOCASE folds ASCII letters only: "bob" lists between "Alice" and "Carl" instead of after
    // both.
    auto c = conn();
    return all_rows(query(*c, "SELECT id, nickname, name, email FROM contacts ORDER BY nickname COLLATE NOCASE, id"),
                    contact_of);
}

// Adds a contact when it carries no id and updates that row otherwise, then returns the row as
// read back from the database. All text is checked before the connection is taken, so rejected
// input writes nothing.
Result<mail::Contact> MailStore::save_contact(const mail::NewContact& contact) const {
    auto nickname = mail::validate_nickname(contact.nickname);
    if (!nickname) return core::fail(nickname.error());
    auto email = mail::validate_email(contact.email);
    if (!email) return core::fail(email.error());
    std::optional<std::string> name;
    // A name that is absent or only white space is stored as NULL, not as an error.
    if (contact.name && !mail::trim_white(*contact.name).empty()) {
        auto checked = mail::validate_header_text(*contact.name, 100, "name");
        if (!checked) return core::fail(checked.error());
        name = std::move(*checked);
    }
    // Declared outside the block because the connection is held only within it; get_contact below
    // takes its own.
    std::int64_t id = 0;
    {
        auto c = conn();
        // Asked under the same hold as the write, so no other save slips in between.
        auto taken = first_row(query(*c, "SELECT id FROM contacts WHERE nickname = ?1 COLLATE NOCASE AND id IS NOT ?2",
                                     *nickname, contact.id),
                               col0);
        if (!taken) return core::fail(taken.error());
        // With no id, ?2 is NULL and every row is compared. When contact 7 is saved, row 7 is left
        // out, so changing its own "Bob" to "bob" is not a clash.
        if (*taken)
            return core::fail(core::VexloError::invalid("There is already a contact called \"" + *nickname + "\"."));
        if (contact.id) {
            if (auto st = run(*c, "UPDATE contacts SET nickname = ?1, name = ?2, email = ?3 WHERE id = ?4", *nickname,
                              name, *email, *contact.id);
                !st)
                return core::fail(st.error());
            id = *contact.id;
        } else {
            if (auto st = run(*c, "INSERT INTO contacts (nickname, name, email) VALUES (?1, ?2, ?3)", *nickname, name,
                              *email);
                !st)
                return core::fail(st.error());
            // The row id belongs to the connection's latest insert, so it is read before the hold
            // ends.
            id = (*c).last_insert_rowid();
        }
    }
    auto stored = get_contact(id);
    if (!stored) return core::fail(stored.error());
    // An UPDATE that matches no row still succeeds, so saving under an id that does not exist is
    // noticed here.
    if (!*stored) return core::fail(core::VexloError::not_found("contact"));
    return std::move(**stored);
}

// Deleting an id that does not exist also succeeds.
Status MailStore::delete_contact(std::int64_t id) const {
    auto c = conn();
    return run(*c, "DELETE FROM contacts WHERE id = ?1", id);
}

Result<std::optional<mail::MailAccount>> MailStore::get_mail_account() const {
    auto c = conn();
    auto st = query(*c,
                    "SELECT display_name, email, provider, host, port, security, limit_mb FROM mail_account "
                    "WHERE id = 1");
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    // No row means no account has been set up, which is an empty result and not an error.
    if (!*row) return std::optional<mail::MailAccount>{};
    auto port = st->strict_int64(4);
    if (!port) return core::fail(port.error());
    auto limit = st->strict_int64(6);
    if (!limit) return core::fail(limit.error());
    mail::MailAccount a;
    a.display_name = st->opt_text(0);
    a.email = st->text(1);
    a.provider = st->text(2);
    a.host = st->text(3);
    a.port = static_cast<std::uint16_t>(*port);
    // Any stored word other than "ssl" reads as Starttls.
    a.security = st->text(5) == "ssl" ? mail::MailSecurity::Ssl : mail::MailSecurity::Starttls;
    a.limit_mb = static_cast<std::uint32_t>(*limit);
    return std::optional<mail::MailAccount>{std::move(a)};
}

// Writes the validated copy, not the caller's account.
Status MailStore::save_mail_account(const mail::MailAccount& account) const {
    auto clean = mail::validate_account(account);
    if (!clean) return core::fail(clean.error());
    auto c = conn();
    // The fixed id 1 makes each save replace the whole previous row, so a column added to the
    // table must be listed here too or its old value is lost.
    return run(
        *c,
        "INSERT OR REPLACE INTO mail_account (id, display_name, email, provider, host, port, security, limit_mb) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        clean->display_name, clean->email, clean->provider, clean->host, std::int64_t{clean->port},
        std::string(core::word(clean->security)), std::int64_t{clean->limit_mb});
}

Status MailStore::delete_mail_account() const {
    auto c = conn();
    return run(*c, "DELETE FROM mail_account WHERE id = 1");
}

}  // namespace vexlo::index
