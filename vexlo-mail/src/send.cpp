/*
 * Sends photos or a test message by email and turns failures into sentences for the user. Sending
 * goes from cheap to costly: counts, texts, the saved password and recorded sizes are checked
 * first, then files are read, the message is built and the mailer gets it. The first failure ends
 * the call.
 */
#include "vexlo/mail/send.hpp"

#include <fmt/format.h>

#include "vexlo/core/mail.hpp"
#include "vexlo/mail/message.hpp"
#include "vexlo/mail/providers.hpp"
#include "vexlo/mail/text.hpp"

namespace vexlo::mail {

namespace {

// The sentence of any failure, as the user is shown it.
std::unexpected<core::VexloError> failure(std::string sentence) {
    return core::fail(core::VexloError::invalid(std::move(sentence)));
}
std::unexpected<core::VexloError> failure(const core::VexloError& e) { return failure(e.user_message()); }

std::string hint_for(const core::mail::MailAccount& account) {
    // An account whose provider id has no preset gets the general hint below.
    if (const auto* p = providers::provider(account.provider)) return std::string(p->hint);
    return "Check the password in Email settings.";
}

SendResult<void> deliver(const Mailer& mailer, const core::mail::MailAccount& account, const std::string& secret,
                         const BuiltMessage& message) {
    // The mailer returns an error or nothing, so a filled optional here means the send failed.
    if (auto failed = mailer.send(account, secret, message)) return failure(user_message(*failed, hint_for(account)));
    return {};
}

}  // namespace

SendResult<std::string> password(const SecretStore& secrets, const std::string& email) {
    auto stored = secrets.get(email);
    // A store that fails, a missing entry and an empty password all lead to the same sentence.
    if (stored && *stored && !(*stored)->empty()) return **stored;
    return failure("No password is saved for your email account. Open Email settings and enter it.");
}

SendResult<std::vector<std::string>> send_photos(const Mailer& mailer, const SecretStore& secrets,
                                                 const core::mail::MailAccount& account, const SendRequest& request,
                                                 const std::function<void(const Progress&)>& progress) {
    const std::size_t n = request.items.size();
    if (n == 0) return failure("Select at least one photo or video to send.");
    if (n > kMaxItems) return failure(fmt::format("You can send at most {} items in one email.", kMaxItems));
    auto subject = text::check_subject(request.subject);
    if (!subject) return failure(subject.error());
    auto body = text::check_body(request.body);
    if (!body) return failure(body.error());
    auto secret = password(secrets, account.email);
    if (!secret) return std::unexpected(secret.error());
    // Before any file is read: photos that will shrink are not counted.
    std::uint64_t recorded = 0;
    // A size of zero or less adds nothing; cast to unsigned, a negative one would become a huge
    // total.
    for (const auto& item : request.items)
        if (request.size == SizeChoice::Original || item.meta.kind == core::MediaKind::Video)
            recorded += item.size > 0 ? static_cast<std::uint64_t>(item.size) : 0;
    if (auto st = text::check_limit(recorded, account.limit_mb); !st) return failure(st.error());
    // Progress runs n + 1 times on success, from 0 to n, and the callback must not be empty.
    progress(Progress{0, n});
    // One set serves the whole email, so that two items with the same file name can be told apart.
    std::set<std::string> used;
    std::vector<Attachment> attachments;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The folder list may be shorter than the item list; items past its end get an empty
        // folder.
        const core::LibraryPath file(i < request.folders.size() ? request.folders[i] : std::string(),
                                     request.items[i].path);
        auto a = prepare_attachment(request.items[i], file, request.size, used);
        if (!a) return failure(a.error());
        bytes += a->content.size();
        attachments.push_back(std::move(*a));
        progress(Progress{i + 1, n});
    }
    // This second check uses the bytes really read, which covers shrunk photos and files whose
    // recorded size was out of date.
    if (auto st = text::check_limit(bytes, account.limit_mb); !st) return failure(st.error());
    auto built = message::build_message(account, request.recipients, *subject, *body, attachments);
    if (!built) return failure(built.error());
    // The built message owns its text, so the raw contents can be released before the slow network
    // step.
    attachments.clear();
    if (auto sent = deliver(mailer, account, *secret, *built); !sent) return std::unexpected(sent.error());
    std::vector<std::string> out;
    for (const auto& r : request.recipients) out.push_back(r.address);
    return out;
}

SendResult<void> send_test(const Mailer& mailer, const SecretStore& secrets, const core::mail::MailAccount& account) {
    auto secret = password(secrets, account.email);
    if (!secret) return std::unexpected(secret.error());
    // The account writes to itself, through the same build and delivery steps as a photo email.
    auto built = message::build_message(
        account, {Resolved{account.email, std::nullopt}}, kTestSubject,
        "This is a test message from Vexlo. If you can read it, sending photos by email will work.", {});
    if (!built) return failure(built.error());
    return deliver(mailer, account, *secret, *built);
}

}  // namespace vexlo::mail
