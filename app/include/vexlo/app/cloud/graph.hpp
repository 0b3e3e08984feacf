// The connection to the user's cloud drive (OneDrive through Microsoft Graph):
// the device-code sign-in with the identity platform, the refresh token in
// the secret store (never in a file, a log line or a reply), a cached access
// token, the one wrapper of Graph requests and its twin for the identity
// platform's form posts, drive paths, the look-up of an item by path and the
// account summary.
//
// Every failure is one sentence for the user: a VexloError::invalid whose
// text is the sentence. A failure that needs a new sign-in reads exactly
// "Connect OneDrive first.".
//
// Thread-safety: a Connection is shared by every command. The token cache is
// one mutex, held only to read or replace it, never across a request; the two
// stop flags are atomics. Two sign-ins, or two refreshes, may run at once: the
// later answer wins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::json {
class Value;
class Writer;
}  // namespace vexlo::core::json
namespace vexlo::geo::http {
class Agent;
}
namespace vexlo::mail {
class SecretStore;
}

namespace vexlo::app::graph {

inline constexpr std::string_view kConnectFirst = "Connect OneDrive first.";
inline constexpr std::string_view kShareFolder = "Vexlo shared";

// Where the services are and who the program is to them. Fixed for a build;
// the test host points them at fakes on 127.0.0.1.
struct Settings {
    std::string login_root;            // the identity platform's ".../consumers/oauth2/v2.0"
    std::string graph_root;            // Microsoft Graph's ".../v1.0"
    std::string client_id;             // empty: this build has no registration and never signs in
    std::string default_verification;  // when a device-code reply names no address
    // Plain-http upload addresses are taken only from a Graph fake on 127.0.0.1.
    bool loopback_uploads = false;
};

// The build's settings, with the test host's `graph` and `login` endpoints
// (http only on 127.0.0.1, else https) in place of the real hosts. A client
// id given here replaces the build's own (tests).
Settings standard_settings(const std::map<std::string, std::string>& endpoints,
                           std::optional<std::string> client_id = std::nullopt);

// The monotonic clock and the waits of polls and retries; tests hand in a
// clock whose waits only move its time on.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual void sleep(std::chrono::milliseconds d) const = 0;
};
std::shared_ptr<const Clock> system_clock();

// The payload of "onedrive-code".
struct Code {
    std::string code;
    std::string url;
};
VEXLO_RECORD(Code, "OnedriveCode", code, url)

// The reply of `onedrive_account`.
struct Account {
    std::string name;
    std::string email;
    std::uint64_t used = 0;
    std::uint64_t total = 0;
    std::uint64_t shared_items = 0;
    std::uint64_t shared_bytes = 0;
};
VEXLO_RECORD(Account, "GraphAccount", name, email, used, total, shared_items, shared_bytes)

// One HTTP exchange as the upload's retry rule needs it.
struct Exchange {
    long status = 0;  // 0: no response arrived
    std::string body;
    std::optional<std::string> failure;  // the client's description when no response arrived
};

// The percent-encoding of drive paths and mailto links: every byte but ASCII
// letters, digits and "-._~" as "%XX".
std::string enc(std::string_view text);
// The path's pieces between "/" (empty ones dropped), each encoded, joined by "/".
std::string drive_path(std::string_view path);
// The JSON of a successful body, or the reader's message.
core::Result<core::json::Value> json_of(const Exchange& response);

class Connection {
public:
    // `tokens` holds the refresh token alone, in an item used for nothing else.
    Connection(Settings settings, std::shared_ptr<const mail::SecretStore> tokens, std::shared_ptr<const Clock> clock);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Settings& settings() const { return settings_; }
    const Clock& clock() const { return *clock_; }

    // The device-code sign-in. `shown` gets the code as soon as it is known
    // (the command announces it and opens the address). Only a success
    // changes the stored sign-in and the cache.
    core::Status sign_in(const std::function<void(const Code&)>& shown);
    void stop_sign_in() { stop_sign_in_.store(true); }
    // Whether the secret store holds the refresh-token item; the token is not read.
    bool connected() const;
    // Forgets the refresh token and the cached access token; sends nothing.
    void sign_out();

    // A valid access token: the cached one, else one from the stored refresh token.
    core::Result<std::string> access_token();
    // Takes a token reply: stores a rotated refresh token, fills the cache.
    core::Result<std::string> take_tokens(const core::json::Value& reply);

    // A form post to the identity platform (30 s).
    core::Result<core::json::Value> form_post(const std::string& url,
                                              const std::vector<std::pair<std::string, std::string>>& pairs);
    // A Graph request with the bearer token (60 s); `json_body` is sent as application/json.
    core::Result<core::json::Value> call(std::string_view method, const std::string& url, const std::string& token,
                                         const std::optional<std::string>& json_body = std::nullopt);
    // The drive item at a path relative to the root: its id, or none when the drive has no such item.
    core::Result<std::optional<std::string>> item_at(const std::string& token, std::string_view path);
    core::Result<Account> account();

    // One raw exchange (uploads, which read status codes themselves).
    Exchange exchange(std::string_view method, const std::string& url, std::vector<std::string> headers,
                      std::optional<std::string> body, std::chrono::milliseconds limit);

    // The share-link jobs' stop flag: set at any time, cleared by each job's start.
    std::atomic<bool>& share_stop() { return share_stop_; }

private:
    Settings settings_;
    std::shared_ptr<const mail::SecretStore> tokens_;
    std::shared_ptr<const Clock> clock_;
    std::unique_ptr<geo::http::Agent> agent_;
    std::mutex access_mu_;
    std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> access_;
    std::atomic<bool> stop_sign_in_{false};
    std::atomic<bool> share_stop_{false};
};

}  // namespace vexlo::app::graph
