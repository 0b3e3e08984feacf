/*
 * Keeps the mail account and the contacts, and sends photos by mail from the program itself. The
 * account lives in the database while its password lives in the secret store under the account's
 * address, so a change of account has to keep the two in step. Sending reads the account, finds
 * the selected photos again from the view and their positions, resolves the recipients, and only
 * then calls the mailer. Progress goes to the activity feed and to the page while the mailer
 * works.
 */
#include "vexlo/app/mail/mail_commands.hpp"

#include <fmt/format.h>

#include "vexlo/app/shell/activity_feed.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/mail/mail_records.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/mail_store.hpp"
#include "vexlo/mail/providers.hpp"
#include "vexlo/mail/send.hpp"

namespace vexlo::app {

namespace {

namespace cm = core::mail;
using core::VexloError;

std::vector<ProviderInfo> list_providers() {
    std::vector<ProviderInfo> out;
    for (const auto& p : mail::providers::presets())
        out.push_back({std::string(p.id), std::string(p.label), std::string(p.host), p.port, p.security, p.limit_mb,
                       std::string(p.hint)});
    return out;
}

// No account is a normal answer, with has_password false. Only whether a password is stored is
// returned, and an empty one counts as none.
core::Result<MailInfo> get_mail_account(const AppState& state) {
    auto account = index::MailStore(state.db).get_mail_account();
    if (!account) return core::fail(account.error());
    MailInfo info{*account, false};
    if (*account) {
        // An unusable store counts as no password; the text never leaves here.
        auto secret = state.secrets->get((*account)->email);
        info.has_password = secret && *secret && !(*secret)->empty();
    }
    return info;
}

// Saves the account first and then brings the secret store in line with it. A failure in a later
// step returns an error, but the account stays saved.
core::Status save_mail_account(const AppState& state, const cm::MailAccount& account,
                               const std::optional<std::string>& password) {
    // Read before the save, which would otherwise leave no way to know under which address the old
    // secret is filed.
    auto old = index::MailStore(state.db).get_mail_account();
    if (!old) return core::fail(old.error());
    if (auto saved = index::MailStore(state.db).save_mail_account(account); !saved) return saved;
    // Read back because the secret must be filed under the address as stored, which need not be
    // spelled like the one passed in.
    auto stored = index::MailStore(state.db).get_mail_account();
    if (!stored) return core::fail(stored.error());
    if (!*stored) return core::fail(VexloError::not_found("account"));
    const std::string& address = (*stored)->email;
    // An absent or empty password means "no change", so the page can save other fields without
    // sending it again.
    if (password && !password->empty())
        if (auto set = state.secrets->set(address, *password); !set) return set;
    if (*old && (*old)->email != address) {
        // A different address does not inherit the old password. Without a new one given, the
        // account has none after this.
        if (!cm::ascii_iequal((*old)->email, address)) return state.secrets->remove((*old)->email);
        // The same address in other letter case: the secret follows the new spelling.
        if (!password || password->empty()) {
            // A new password was already filed under the new spelling above, so the old one is
            // copied over only when none was given.
            auto kept = state.secrets->get((*old)->email);
            if (!kept) return core::fail(kept.error());
            if (*kept)
                if (auto moved = state.secrets->set(address, **kept); !moved) return moved;
        }
        // Comes last, so a copy that fails leaves the old secret in place.
        return state.secrets->remove((*old)->email);
    }
    return {};
}

core::Status delete_mail_account(const AppState& state) {
    auto account = index::MailStore(state.db).get_mail_account();
    if (!account) return core::fail(account.error());
    // The secret goes before the account. If it cannot be removed, the account stays, and with it
    // the address needed to try again.
    if (*account)
        if (auto removed = state.secrets->remove((*account)->email); !removed) return removed;
    return index::MailStore(state.db).delete_mail_account();
}

core::Result<cm::Contact> save_contact(const AppState& state, const cm::NewContact& contact) {
    // A contact that carries an id is a change to a stored one; without an id it is new. The label
    // is made before the change runs.
    const std::string label =
        fmt::format("{} the contact {}", contact.id ? "Changed" : "Added", cm::trim_white(contact.nickname));
    return state.db.undoable(label, false, [&] { return index::MailStore(state.db).save_contact(contact); });
}

core::Status delete_contact(const AppState& state, std::int64_t id) {
    // The nickname for the undo label has to be read before the contact is deleted. An unknown id
    // gives an empty name, and the delete is still passed on to the store.
    auto stored = index::MailStore(state.db).get_contact(id);
    if (!stored) return core::fail(stored.error());
    const std::string label = fmt::format("Deleted the contact {}", *stored ? (*stored)->nickname : std::string());
    return state.db.undoable(label, false, [&] { return index::MailStore(state.db).delete_contact(id); });
}

// For commands that cannot work without an account: a missing one becomes an error that tells the
// user what to do.
core::Result<cm::MailAccount> stored_account(const AppState& state) {
    auto account = index::MailStore(state.db).get_mail_account();
    if (!account) return core::fail(account.error());
    if (!*account) return core::fail(VexloError::invalid("Set up your email account first."));
    return std::move(**account);
}

VexloError changed_selection() {
    return VexloError::invalid("Your selection changed. Please select the photos again.");
}

// The page sends positions in a view, not photos, and the library may have changed since it was
// drawn. So the view is built again, the photos are read from it, and any sign of a difference
// stops the sending before the mailer is called.
core::Result<std::vector<std::string>> send_email(App& app, const AppState& state, const SendEmailRequest& request) {
    auto account = stored_account(state);
    if (!account) return core::fail(account.error());
    std::vector<std::int64_t> positions = request.indexes;
    // unique() drops only neighbours that are equal, hence the sort: {4, 2, 4} becomes {2, 4}.
    // Without this, a repeated position would upset the count below.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    index::ViewFilter view;
    // These fields must describe the same view the page showed, or the positions would point at
    // other photos. Without an order the newest come first.
    view.order = request.order.value_or(core::SortOrder::Newest);
    view.folder_id = request.folder_id;
    view.kind = request.kind;
    view.bounds = request.bounds;
    view.max_id = request.max_id;
    view.since = request.since;
    view.until = request.until;
    view.search = request.search.value_or(false);
    auto items = index::BrowseStore(state.db).photos_at(view, positions);
    if (!items) return core::fail(items.error());
    // Fewer photos than positions means that some positions no longer exist in the view.
    if (items->size() < positions.size()) return core::fail(changed_selection());
    // The count cannot show that another photo has moved into a position, and the ids can. Both
    // lists are sorted, so only which photos they name matters, not their order: {7, 3} matches
    // {3, 7}, but {3, 8} does not.
    if (request.ids) {
        // The ids the page saw, in its order; the re-read must name the same items.
        std::vector<std::int64_t> seen = *request.ids, read;
        for (const auto& p : *items) read.push_back(p.id);
        std::sort(seen.begin(), seen.end());
        seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
        std::sort(read.begin(), read.end());
        if (seen != read) return core::fail(changed_selection());
    }
    auto contacts = index::MailStore(state.db).list_contacts();
    if (!contacts) return core::fail(contacts.error());
    auto recipients = mail::resolve_recipients(request.to, *contacts);
    if (!recipients) return core::fail(recipients.error());
    auto activity = state.activity;
    const auto progress = [&app, activity](const mail::Progress& p) {
        core::TaskUpdate u;
        u.kind = core::TaskKind::Email;
        // 3 of 5 is still running, 5 of 5 is done.
        u.state = p.done < p.total ? core::RunState::Running : core::RunState::Done;
        u.done = p.done;
        u.total = p.total;
        // The activity feed is optional, while the event to the page is sent either way.
        if (activity) activity_feed::apply(*activity, {u});
        app.emit("mail-progress", core::json::write(MailProgressEvent{p.done, p.total}));
    };
    // Each file is read beneath its library folder.
    std::vector<std::string> folders;
    // Must run before the items are moved into the send call. The folders are added in item order,
    // so folders[i] belongs to the i-th photo.
    index::FolderPaths paths(state.db);
    for (const auto& p : *items) {
        auto file = paths.of(p);
        if (!file) return core::fail(file.error());
        folders.push_back(file->folder);
    }
    auto sent = mail::send_photos(
        *state.mailer, *state.secrets, *account,
        {std::move(*items), std::move(*recipients), request.subject, request.message, request.size, std::move(folders)},
        progress);
    // Runs before the result is looked at, so a failed sending does not leave the task running in
    // the feed.
    if (activity) activity->finish(core::TaskKind::Email);
    if (!sent) return core::fail(std::move(sent.error()));
    return std::move(*sent);
}

// Uses the stored account and password, so it tests what was last saved, not what is typed on the
// page.
core::Status send_test_email(const AppState& state) {
    auto account = stored_account(state);
    if (!account) return core::fail(account.error());
    auto sent = mail::send_test(*state.mailer, *state.secrets, *account);
    if (!sent) return core::fail(std::move(sent.error()));
    return {};
}

}  // namespace

void register_mail_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"list_providers">&) { return list_providers(); });
    t.on([](const In<"get_mail_account">& in) { return get_mail_account(in.state()); });
    t.on([](const In<"save_mail_account">& in) {
        return save_mail_account(in.state(), in.get<"account">(), in.get<"password">());
    });
    t.on([](const In<"delete_mail_account">& in) { return delete_mail_account(in.state()); });
    t.on([](const In<"list_contacts">& in) { return index::MailStore(in.state().db).list_contacts(); });
    t.on([](const In<"save_contact">& in) { return save_contact(in.state(), in.get<"contact">()); });
    t.on([](const In<"delete_contact">& in) { return delete_contact(in.state(), in.get<"id">()); });
    t.on([](const In<"send_email">& in) { return send_email(in.app(), in.state(), in.get<"request">()); });
    t.on([](const In<"send_test_email">& in) { return send_test_email(in.state()); });
}

}  // namespace vexlo::app
