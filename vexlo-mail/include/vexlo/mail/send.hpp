// The two send operations: library items as attachments to chosen
// recipients, and the fixed test message to the account's own address. Every
// failure ends as the one sentence shown to the user. Synchronous, on the
// calling thread; the progress callback runs on it too.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/mail/attach.hpp"
#include "vexlo/mail/recipients.hpp"
#include "vexlo/mail/traits.hpp"

namespace vexlo::core::mail {
struct MailAccount;
}

namespace vexlo::mail {

struct SendRequest {
    std::vector<core::Photo> items;
    std::vector<Resolved> recipients;
    std::string subject;
    std::string body;
    SizeChoice size = SizeChoice::Medium;
    // The library folder each item is read beneath, in the items' order; an
    // item without one is read by its path alone.
    std::vector<std::string> folders;
};

struct Progress {
    std::size_t done = 0;
    std::size_t total = 0;
};

// A sending's failure is Invalid and holds the sentence for the user.
template <class T>
using SendResult = core::Result<T>;

inline constexpr std::size_t kMaxItems = 50;
inline constexpr const char* kTestSubject = "Vexlo test email";

SendResult<std::string> password(const SecretStore& secrets, const std::string& email);
SendResult<std::vector<std::string>> send_photos(const Mailer& mailer, const SecretStore& secrets,
                                                 const core::mail::MailAccount& account, const SendRequest& request,
                                                 const std::function<void(const Progress&)>& progress);
SendResult<void> send_test(const Mailer& mailer, const SecretStore& secrets, const core::mail::MailAccount& account);

}  // namespace vexlo::mail
