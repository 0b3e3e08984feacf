/*
 * Sends a question or a piece of feedback as JSON to a relay over HTTP and hands back a status
 * with the reply text. The address is settled first, from an override base, an environment
 * variable or the built-in address, and each candidate goes through the same check for https or
 * loopback http. The feedback address is cut from the ask address, so both go to the same host. In
 * the answer, -1 means there was no address to send to, 0 that no HTTP status came back, and 400
 * may come from the checks made here before sending.
 */
#include "vexlo/app/search/ask.hpp"

#include <cstdlib>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/geo/http.hpp"

namespace vexlo::app::ask {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view t) {
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// Tests the form only, one to five decimal digits. Empty text fails, which is how "localhost:"
// with nothing after the colon gets refused.
bool digits(std::string_view t) {
    if (t.empty() || t.size() > 5) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// "host[:port]" of a plain http address: only this machine, by name or number.
bool local_authority(std::string_view authority) {
    // Text before '@' is user info and not the host, so an authority such as "me@localhost" is
    // refused whole.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay on the host so that it can equal "[::1]" at the end. This form has to
        // be handled before the search for a colon, which would otherwise stop at a colon inside
        // the address.
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            has_port = true;
            port = authority.substr(close + 2);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        has_port = true;
        port = authority.substr(colon + 1);
    }
    if (has_port && !digits(port)) return false;
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Accepts 36 hex digits or dashes, the length of a UUID in text form, without checking where the
// dashes stand. The id is pasted into a header line by post, so a line break in it must not pass.
bool valid_install_id(std::string_view id) {
    if (id.size() != 36) return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

// The test host's relay base; the desktop program has none.
std::optional<std::string_view> override_of(const App& app) {
    auto it = app.endpoints().find("ask");
    if (it == app.endpoints().end()) return std::nullopt;
    return std::string_view(it->second);
}

}  // namespace

// Gives back the trimmed address, or nothing when it is missing or refused. The scheme is compared
// by exact case, so "HTTPS" is not accepted. Plain http to localhost:8080 passes, and plain http
// to another host does not.
std::optional<std::string> endpoint(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view url = trim(*text);
    // Read as unsigned, since bytes of 0x80 and above could be negative as plain char and would
    // then count as control characters.
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f) return std::nullopt;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = url.substr(0, scheme_end);
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    if (scheme == "https") return std::string(url);
    if (scheme == "http" && local_authority(authority)) return std::string(url);
    return std::nullopt;
}

// An override that is present keeps the environment variable from being read, even when the
// override is then refused. A refused candidate falls back to the built-in address, which goes
// through the same check.
std::optional<std::string> configured_endpoint(std::optional<std::string_view> override_base) {
    std::optional<std::string> chosen;
    if (override_base) {
        std::string base(trim(*override_base));
        while (!base.empty() && base.back() == '/') base.pop_back();
        chosen = endpoint(base + "/v1/ask");
    } else if (const char* env = std::getenv("VEXLO_ASK_URL")) {
        chosen = endpoint(std::string_view(env));
    }
    if (chosen) return chosen;
    return endpoint(std::string_view(kBuiltInEndpoint));
}

std::optional<std::string> feedback_endpoint(std::optional<std::string_view> ask_url) {
    // The 7 cut off below is the length of "/v1/ask". An ask address with another ending, a query
    // string included, has no feedback address, and feedback then answers -1.
    if (!ask_url || !ask_url->ends_with("/v1/ask")) return std::nullopt;
    return std::string(ask_url->substr(0, ask_url->size() - 7)) + "/v1/feedback";
}

Answer post(const std::string& url, std::string_view install_id, std::string_view body) {
    // Checked before a request is built, so a bad id or an oversized body costs no traffic. The
    // same byte limit is set on the reply further down.
    if (!valid_install_id(install_id) || body.size() > kMaxBodyBytes) return {400, {}};
    geo::http::Request request;
    request.url = url;
    request.post_body = std::string(body);
    request.headers = {"Content-Type: application/json", "X-Install-Id: " + std::string(install_id)};
    request.total_limit = std::chrono::seconds(60);
    request.max_body = kMaxBodyBytes;
    auto response = geo::http::perform_once(request);
    // A status of zero or less is folded into 0, which keeps it apart from the -1 that ask and
    // feedback use.
    if (response.status <= 0) return {0, {}};
    Answer answer{static_cast<std::int32_t>(response.status), {}};
    // A body that broke off, or whose cut split a character, is left out.
    if (!response.failure && core::valid_utf8(response.body)) answer.body = std::move(response.body);
    return answer;
}

Answer ask(std::optional<std::string_view> override_base, std::string_view install_id, std::string_view body) {
    auto url = configured_endpoint(override_base);
    if (!url) return {-1, {}};
    return post(*url, install_id, body);
}

Answer feedback(std::optional<std::string_view> override_base, std::string_view install_id, std::string_view body) {
    auto url = feedback_endpoint(configured_endpoint(override_base));
    if (!url) return {-1, {}};
    return post(*url, install_id, body);
}

void register_ask_commands(CommandTable& t) {
    using commands::search::In;
    t.on([](const In<"ask_vexlo">& in) { return ask(override_of(in.app()), in.get<"installId">(), in.get<"body">()); });
    t.on([](const In<"ask_feedback">& in) {
        return feedback(override_of(in.app()), in.get<"installId">(), in.get<"body">());
    });
}

}  // namespace vexlo::app::ask
