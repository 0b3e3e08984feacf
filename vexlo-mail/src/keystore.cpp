/*
 * Stores, finds and deletes account passwords, either through libsecret's blocking calls or in a
 * map guarded by a mutex. Both stores report trouble with the same error from unusable(), so a
 * caller cannot tell them apart by it. In OsSecrets the service and account attributes together
 * identify an item, and each call must pass the same pair to reach it.
 */
#include "vexlo/mail/keystore.hpp"

#include <libsecret/secret.h>

#include <cstring>

namespace vexlo::mail::keystore {

namespace {

// The schema is static because libsecret is handed a pointer to it on every call. With
// SECRET_SCHEMA_NONE the schema name takes part in matching too, so changing it would hide items
// already stored.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "app.vexlo.desktop.Password",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &kSchema;
}

core::VexloError unusable() { return core::VexloError::invalid("Vexlo could not use the system password store."); }

// The keyring's own reason goes nowhere: it may quote the item.
bool failed(GError*& error) {
    if (!error) return false;
    // The error is owned here once libsecret has set it. Clearing the caller's pointer keeps it
    // from being used after the free.
    g_error_free(error);
    error = nullptr;
    return true;
}

}  // namespace

OsSecrets::OsSecrets(std::string service) : service_(std::move(service)) {}

core::Result<std::optional<std::string>> OsSecrets::get(const std::string& account) const {
    GError* error = nullptr;
    // The attributes are C varargs: name and value pairs that must use the schema's names and end
    // with nullptr.
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                               account.c_str(), nullptr);
    // A null result means either an error or no such item, so the error has to be tested first;
    // only then does null become an empty optional.
    if (failed(error)) return core::fail(unusable());
    if (!found) return std::optional<std::string>{};
    std::string out(found);
    // The secret is copied before this call, which wipes and frees libsecret's own buffer.
    secret_password_free(found);
    return std::optional<std::string>{std::move(out)};
}

core::Status OsSecrets::set(const std::string& account, const std::string& secret) const {
    GError* error = nullptr;
    // The label is only what keyring programs display; lookups go by the attributes. Storing under
    // attributes already present replaces that item.
    const std::string label = service_ + ": " + account;
    const gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                   "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (failed(error) || !ok) return core::fail(unusable());
    return {};
}

core::Status OsSecrets::remove(const std::string& account) const {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
                               nullptr);
    // The call also returns false when nothing matched, so only the error counts as failure.
    if (failed(error)) return core::fail(unusable());
    return {};
}

core::Result<bool> OsSecrets::contains(const std::string& account) const {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service",
                                               service_.c_str(), "account", account.c_str(), nullptr);
    // One match is enough for the answer. The list and its references are released before the
    // error test so that both ways out free them; a null list is fine here.
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (failed(error)) return core::fail(unusable());
    return found;
}

core::Result<std::optional<std::string>> MemorySecrets::get(const std::string& account) const {
    std::lock_guard lock(mu_);
    // contains() is inherited and goes through get(), so the lock and the broken state hold for it
    // as well.
    if (broken_) return core::fail(unusable());
    auto it = items_.find(account);
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

core::Status MemorySecrets::set(const std::string& account, const std::string& secret) const {
    std::lock_guard lock(mu_);
    if (broken_) return core::fail(unusable());
    items_[account] = secret;
    return {};
}

core::Status MemorySecrets::remove(const std::string& account) const {
    std::lock_guard lock(mu_);
    if (broken_) return core::fail(unusable());
    items_.erase(account);
    return {};
}

void MemorySecrets::break_store() const {
    std::lock_guard lock(mu_);
    broken_ = true;
}

}  // namespace vexlo::mail::keystore
