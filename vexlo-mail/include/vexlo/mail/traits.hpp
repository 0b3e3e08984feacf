// The two services a send needs from outside: the password store and the
// mail transport. The application holds one of each, shared by every send.
//
// Thread-safety: implementations are safe to call from several threads at
// once and keep no per-call state between calls.
#pragma once

#include <optional>
#include <string>

#include "vexlo/core/error.hpp"
#include "vexlo/mail/error.hpp"

namespace vexlo::core::mail {
struct MailAccount;
}

namespace vexlo::mail {

struct BuiltMessage;

// Passwords keyed by the account's e-mail address, exactly as given.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual core::Result<std::optional<std::string>> get(const std::string& account) const = 0;
    virtual core::Status set(const std::string& account, const std::string& secret) const = 0;
    // No entry is no error.
    virtual core::Status remove(const std::string& account) const = 0;
    // Whether an entry exists; a store that can tell without reading the secret does.
    virtual core::Result<bool> contains(const std::string& account) const {
        auto found = get(account);
        if (!found) return core::fail(found.error());
        return found->has_value();
    }
};

class Mailer {
public:
    virtual ~Mailer() = default;
    // None when the server took the message, else the class of the failure.
    virtual std::optional<MailError> send(const core::mail::MailAccount& account, const std::string& password,
                                          const BuiltMessage& message) const = 0;
};

}  // namespace vexlo::mail
