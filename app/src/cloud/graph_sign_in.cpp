// The device-code sign-in, the stored refresh token, the access-token cache
// and the account summary.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/mail/traits.hpp"

namespace vexlo::app::graph {

namespace {

using core::VexloError;
using core::json::Value;
using namespace std::chrono_literals;

// offline_access is what makes the service hand out a refresh token; without it the user would
// have to sign in again whenever the access token ran out.
constexpr std::string_view kScope = "Files.ReadWrite offline_access";
// The secret store's item of the refresh token.
constexpr std::string_view kTokenItem = "refresh token";
// The wait between polls is cut into slices of this length, so a stop is noticed soon and not
// after the full interval.
constexpr auto kSlice = 200ms;
constexpr auto kSlowDown = 5s;
// A cached token is given up this long before its end, so a request started late doesn't carry one
// that expires on the way.
constexpr auto kEarly = 120s;

VexloError sign_in_said(std::string_view text) { return VexloError::invalid(std::string(text)); }

// OAuth error codes are recognised by searching the error's text, so form_post has to leave the
// code in it.
bool contains(const VexloError& e, std::string_view word) { return e.text().find(word) != std::string::npos; }

// A non-negative JSON integer, else none.
std::optional<std::uint64_t> count_of(const Value* v) {
    if (!v || !v->is_integer()) return std::nullopt;
    if (v->type() == Value::Type::UInt) return v->as_uint();
    if (v->as_int() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v->as_int());
}

// Follows the keys down nested objects and gives null at the first one missing. The result points
// into `v`, which must outlive it.
const Value* at(const Value& v, std::initializer_list<std::string_view> keys) {
    const Value* cur = &v;
    for (auto k : keys) {
        cur = cur->find(k);
        if (!cur) return nullptr;
    }
    return cur;
}

std::string text_at(const Value& v, std::initializer_list<std::string_view> keys) {
    const Value* found = at(v, keys);
    return found && found->is_string() ? found->as_string() : std::string();
}

std::uint64_t count_at(const Value& v, std::initializer_list<std::string_view> keys) {
    return count_of(at(v, keys)).value_or(0);
}

std::chrono::seconds seconds_of(std::uint64_t n) {
    // The cap of 31,622,400 s keeps a huge count from turning negative in the cast or overflowing
    // when added to a time.
    constexpr std::uint64_t kYear = 366ull * 24 * 3600;  // past any lifetime a server means
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(n, kYear)));
}

}  // namespace

// Blocks its caller until the user has accepted or the sign-in fails, expires or is stopped.
// `shown` is called once, before the first poll, with the user's code and the page to enter it on;
// the device code stays in here.
core::Status Connection::sign_in(const std::function<void(const Code&)>& shown) {
    stop_sign_in_.store(false);
    if (settings_.client_id.empty())
        return core::fail(
            sign_in_said("This copy of Vexlo was built without a OneDrive registration, so it cannot connect "
                         "to OneDrive."));
    auto started = form_post(settings_.login_root + "/devicecode",
                             {{"client_id", settings_.client_id}, {"scope", std::string(kScope)}});
    if (!started) return core::fail(started.error());
    const Value* user_code = started->find("user_code");
    const Value* device_code = started->find("device_code");
    if (!user_code || !user_code->is_string() || !device_code || !device_code->is_string())
        return core::fail(sign_in_said("Microsoft sent no sign-in code."));
    const Value* uri = started->find("verification_uri");
    const std::string url = uri && uri->is_string() ? uri->as_string() : settings_.default_verification;
    std::chrono::milliseconds interval = 5s;
    // At least 1 s, since an interval of 0 would poll without a pause. Without a usable value the
    // 5 s above stay.
    if (auto n = count_of(started->find("interval")))
        interval = std::max<std::chrono::milliseconds>(seconds_of(*n), 1s);
    const auto lifetime = seconds_of(count_of(started->find("expires_in")).value_or(900));
    const auto deadline = clock_->now() + lifetime;

    shown(Code{user_code->as_string(), url});

    for (;;) {
        if (clock_->now() >= deadline) return core::fail(sign_in_said("The code ran out of time. Try again."));
        // The wait also comes before the first poll, when the user can't have entered the code
        // yet.
        const auto wake = clock_->now() + interval;
        for (auto now = clock_->now(); now < wake; now = clock_->now()) {
            if (stop_sign_in_.load()) return core::fail(sign_in_said("Sign-in stopped."));
            // Rounded up: with 0.4 ms left, rounding down would sleep 0 ms and spin until `wake`.
            clock_->sleep(
                std::min<std::chrono::milliseconds>(kSlice, std::chrono::ceil<std::chrono::milliseconds>(wake - now)));
        }
        auto polled =
            form_post(settings_.login_root + "/token", {{"client_id", settings_.client_id},
                                                        {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                                        {"device_code", device_code->as_string()}});
        if (polled) {
            auto taken = take_tokens(*polled);
            if (!taken) return core::fail(taken.error());
            return {};
        }
        if (contains(polled.error(), "authorization_pending")) continue;
        // The longer interval stays for the rest of the sign-in: a first slow_down turns 5 s into
        // 10 s, a second into 15 s.
        if (contains(polled.error(), "slow_down")) {
            interval += kSlowDown;
            continue;
        }
        if (contains(polled.error(), "authorization_declined"))
            return core::fail(sign_in_said("The sign-in was declined."));
        return core::fail(polled.error());
    }
}

// Takes in the reply of a sign-in or a refresh alike: stores the refresh token, caches the access
// token and returns it.
core::Result<std::string> Connection::take_tokens(const Value& reply) {
    const Value* access = reply.find("access_token");
    if (!access || !access->is_string()) return core::fail(sign_in_said("Microsoft sent no access token."));
    // A reply without a new refresh token leaves the stored one in place.
    if (const Value* refresh = reply.find("refresh_token"); refresh && refresh->is_string()) {
        // Not answered: the cached token serves until it expires.
        if (auto stored = tokens_->set(std::string(kTokenItem), refresh->as_string()); !stored)
            std::fprintf(stderr, "[onedrive] the sign-in could not be kept: %s\n", stored.error().log_form().c_str());
    }
    std::chrono::seconds lifetime = 2880s;
    // With 3600 s the token is cached for 3480 s. With 100 s the result is 0, so the next caller
    // refreshes, while this one still gets the token returned.
    if (auto n = count_of(reply.find("expires_in"))) lifetime = std::max(seconds_of(*n) - kEarly, 0s);
    {
        std::lock_guard lock(access_mu_);
        access_ = std::pair{access->as_string(), clock_->now() + lifetime};
    }
    return access->as_string();
}

core::Result<std::string> Connection::access_token() {
    {
        // The lock ends with this block, because take_tokens and sign_out lock access_mu_
        // themselves, and the store and network calls below may be slow.
        std::lock_guard lock(access_mu_);
        if (access_ && access_->second > clock_->now()) return access_->first;
    }
    auto stored = tokens_->get(std::string(kTokenItem));
    // A store error, no token, an empty token and an unset client id get the same answer, as
    // connecting is the user's next step.
    if (!stored || !*stored || (*stored)->empty() || settings_.client_id.empty())
        return core::fail(sign_in_said(kConnectFirst));
    auto refreshed = form_post(settings_.login_root + "/token", {{"client_id", settings_.client_id},
                                                                 {"grant_type", "refresh_token"},
                                                                 {"refresh_token", **stored},
                                                                 {"scope", std::string(kScope)}});
    if (!refreshed) {
        // The refresh token has expired or was revoked and won't work again, so it is dropped.
        // Other errors, such as a lost network, keep it for the next try.
        if (contains(refreshed.error(), "invalid_grant")) {
            sign_out();
            return core::fail(sign_in_said(kConnectFirst));
        }
        return core::fail(refreshed.error());
    }
    return take_tokens(*refreshed);
}

// Looks only in the store and asks no server, so a revoked token counts as connected until a
// refresh fails. A store error counts as not connected.
bool Connection::connected() const {
    auto held = tokens_->contains(std::string(kTokenItem));
    return held && *held;
}

void Connection::sign_out() {
    // Signing out goes on whatever the store answers.
    if (auto removed = tokens_->remove(std::string(kTokenItem)); !removed)
        std::fprintf(stderr, "[onedrive] the sign-in could not be removed: %s\n", removed.error().log_form().c_str());
    // Cleared even when the store failed, or access_token would go on handing out the cached
    // token.
    std::lock_guard lock(access_mu_);
    access_.reset();
}

core::Result<Account> Connection::account() {
    auto token = access_token();
    if (!token) return core::fail(token.error());
    auto drive = call("GET", settings_.graph_root + "/me/drive?$select=owner,quota", *token);
    if (!drive) return core::fail(drive.error());
    auto shared = call(
        "GET", fmt::format("{}/me/drive/root:/{}?$select=size,folder", settings_.graph_root, drive_path(kShareFolder)),
        *token);
    // Stays empty when the share folder's lookup answers 404, which is normal before the first
    // upload; its count and size then read as 0.
    Value folder;
    if (shared)
        folder = std::move(*shared);
    else if (!shared.error().text().starts_with("404"))
        return core::fail(shared.error());
    // Fields that the reply lacks come out as empty text or 0 and don't fail the call.
    Account a;
    a.name = text_at(*drive, {"owner", "user", "displayName"});
    a.email = text_at(*drive, {"owner", "user", "email"});
    a.used = count_at(*drive, {"quota", "used"});
    a.total = count_at(*drive, {"quota", "total"});
    a.shared_items = count_at(folder, {"folder", "childCount"});
    a.shared_bytes = count_at(folder, {"size"});
    return a;
}

}  // namespace vexlo::app::graph
