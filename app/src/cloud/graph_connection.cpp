// Requests to the identity platform and to Graph, and what their answers mean.
#include <fmt/format.h>

#include <thread>

#include "vexlo/app/search/ask.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/geo/http.hpp"
#include "vexlo/mail/traits.hpp"

#ifndef VEXLO_ONEDRIVE_CLIENT_ID
#define VEXLO_ONEDRIVE_CLIENT_ID ""
#endif

namespace vexlo::app::graph {

namespace {

using core::VexloError;
using core::json::Value;

constexpr std::string_view kLoginHost = "https://login.microsoftonline.com";
constexpr std::string_view kGraphHost = "https://graph.microsoft.com";
constexpr std::string_view kLoginPath = "/consumers/oauth2/v2.0";
constexpr std::string_view kGraphPath = "/v1.0";
constexpr std::string_view kDefaultVerification = "https://microsoft.com/devicelogin";

constexpr std::chrono::seconds kFormLimit{30};
constexpr std::chrono::seconds kCallLimit{60};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

// A test host's base in place of a real host: https, or http on this machine.
std::optional<std::string> override_base(const std::map<std::string, std::string>& endpoints, const char* name) {
    auto it = endpoints.find(name);
    if (it == endpoints.end()) return std::nullopt;
    auto checked = ask::endpoint(it->second);
    // An address that ask::endpoint refuses counts as no override, so the real host is used.
    if (!checked) return std::nullopt;
    while (!checked->empty() && checked->back() == '/') checked->pop_back();
    // Slashes at the end go because kLoginPath and kGraphPath begin with one; a base ending in
    // "//" would otherwise join as "///v1.0".
    return checked;
}

// An answer of 400 or above reads "{status}: {body}"; a body that is not text counts as empty.
core::Result<Value> outcome(const Exchange& r, std::string_view transport) {
    // Status 0 is taken as no answer at all, so the text begins with transport and then gives the
    // reason.
    if (r.status == 0)
        return core::fail(VexloError::invalid(fmt::format("{}{}", transport, r.failure.value_or("no answer"))));
    if (r.status >= 400)
        return core::fail(
            VexloError::invalid(fmt::format("{}: {}", r.status, core::valid_utf8(r.body) ? r.body : std::string())));
    // A failure that came along with a status below 400 is still reported, by json_of.
    return json_of(r);
}

}  // namespace

Settings standard_settings(const std::map<std::string, std::string>& endpoints, std::optional<std::string> client_id) {
    Settings s;
    const auto login = override_base(endpoints, "login");
    const auto drive = override_base(endpoints, "graph");
    s.login_root = login.value_or(std::string(kLoginHost)) + std::string(kLoginPath);
    s.graph_root = drive.value_or(std::string(kGraphHost)) + std::string(kGraphPath);
    s.client_id = client_id.value_or(VEXLO_ONEDRIVE_CLIENT_ID);
    s.default_verification = std::string(kDefaultVerification);
    // True only when the graph override was accepted and is plain http; the default host leaves it
    // false.
    s.loopback_uploads = drive && drive->starts_with("http://");
    return s;
}

std::shared_ptr<const Clock> system_clock() {
    static const auto clock = std::make_shared<const SystemClock>();
    return clock;
}

// Percent-encodes byte by byte, keeping ASCII letters, digits and - . _ ~ as they are. A character
// of several UTF-8 bytes gives several escapes: é, bytes C3 A9, becomes %C3%A9.
std::string enc(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Unsigned, since a negative char would shift to a negative index into kHex.
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (keep) {
            out += c;
        } else {
            out += '%';
            // High four bits first: a slash is 0x2F, so the digits are 2 and F, giving %2F.
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

// Encodes each segment but keeps the slashes between them, and drops empty segments: "/Pictures//a
// b.jpg" gives "Pictures/a%20b.jpg".
std::string drive_path(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out += '/';
            out += enc(path.substr(start, end - start));
        }
        // After the last segment end equals path.size(), so start passes it and the loop ends. An
        // empty path takes one turn and gives an empty result.
        start = end + 1;
    }
    return out;
}

// Looks at the failure and the body, not at the status; outcome() turns away 400 and above before
// calling it.
core::Result<Value> json_of(const Exchange& response) {
    if (response.failure) return core::fail(VexloError::invalid(*response.failure));
    auto parsed = core::json::parse(response.body);
    if (!parsed) return core::fail(VexloError::invalid(parsed.error().text()));
    return std::move(*parsed);
}

Connection::Connection(Settings settings, std::shared_ptr<const mail::SecretStore> tokens,
                       std::shared_ptr<const Clock> clock)
    : settings_(std::move(settings)),
      tokens_(std::move(tokens)),
      clock_(std::move(clock)),
      agent_(std::make_unique<geo::http::Agent>()) {}

Connection::~Connection() = default;

Exchange Connection::exchange(std::string_view method, const std::string& url, std::vector<std::string> headers,
                              std::optional<std::string> body, std::chrono::milliseconds limit) {
    geo::http::Request request;
    request.url = url;
    // GET, and POST with a body, go out with an empty method, told apart by post_body alone. A
    // POST without a body keeps its name, or it would look like a GET.
    request.method = method == "GET" || (method == "POST" && body) ? std::string() : std::string(method);
    request.post_body = std::move(body);
    request.headers = std::move(headers);
    request.total_limit = limit;
    request.user_agent = "Vexlo";
    auto got = agent_->perform(request);
    Exchange r;
    r.status = got.status;
    r.body = std::move(got.body);
    r.failure = std::move(got.failure);
    return r;
}

core::Result<Value> Connection::form_post(const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string form;
    for (const auto& [name, value] : pairs) {
        if (!form.empty()) form += '&';
        // Names and values are both encoded, so an & or = inside a value cannot start a new pair:
        // a&b is sent as a%26b.
        form += enc(name) + '=' + enc(value);
    }
    return outcome(
        exchange("POST", url, {"Content-Type: application/x-www-form-urlencoded"}, std::move(form), kFormLimit),
        "Could not reach Microsoft: ");
}

core::Result<Value> Connection::call(std::string_view method, const std::string& url, const std::string& token,
                                     const std::optional<std::string>& json_body) {
    std::vector<std::string> headers = {"Authorization: Bearer " + token};
    if (json_body) headers.emplace_back("Content-Type: application/json");
    return outcome(exchange(method, url, std::move(headers), json_body, kCallLimit), "Could not reach OneDrive: ");
}

core::Result<std::optional<std::string>> Connection::item_at(const std::string& token, std::string_view path) {
    // Encoding through drive_path keeps a ? or # in a file name from ending the path part of the
    // URL.
    auto got =
        call("GET", fmt::format("{}/me/drive/root:/{}?$select=id,size", settings_.graph_root, drive_path(path)), token);
    if (!got) {
        // outcome() puts the status at the front of an error text, which is how a missing file is
        // told from other failures; changing that format would break this test. A missing file is
        // a success holding an empty optional.
        if (got.error().text().starts_with("404")) return std::optional<std::string>{};
        return core::fail(got.error());
    }
    const Value* id = got->find("id");
    if (id && id->is_string()) return std::optional<std::string>{id->as_string()};
    // An answer without a text id counts as not found.
    return std::optional<std::string>{};
}

}  // namespace vexlo::app::graph
