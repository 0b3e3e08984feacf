// The password stores: the system keyring (libsecret's Secret Service, the
// item's service attribute "Vexlo mail" and account attribute the address as
// given; the cloud drive's refresh token under a service of its own), and an in-memory store for tests and the test host, which must
// never reach the user's keyring. There is no plain-text fallback.
//
// Thread-safety: both are safe to share; every keyring call opens the item
// afresh, and the memory store holds a mutex.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "vexlo/mail/traits.hpp"

namespace vexlo::mail::keystore {

class OsSecrets final : public SecretStore {
public:
    // `service` names the item group ("Vexlo mail" for the mail password).
    explicit OsSecrets(std::string service = "Vexlo mail");
    core::Result<std::optional<std::string>> get(const std::string& account) const override;
    core::Status set(const std::string& account, const std::string& secret) const override;
    core::Status remove(const std::string& account) const override;
    // Searches the items without loading (or unlocking) their secrets.
    core::Result<bool> contains(const std::string& account) const override;

private:
    std::string service_;
};

class MemorySecrets final : public SecretStore {
public:
    core::Result<std::optional<std::string>> get(const std::string& account) const override;
    core::Status set(const std::string& account, const std::string& secret) const override;
    core::Status remove(const std::string& account) const override;
    // Makes every later call fail as an unusable keyring does.
    void break_store() const;

private:
    mutable std::mutex mu_;
    mutable std::map<std::string, std::string> items_;
    mutable bool broken_ = false;
};

}  // namespace vexlo::mail::keystore
