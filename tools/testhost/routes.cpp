/*
 * Answers the HTTP requests of the test host in two steps: admit() judges a request by its head
 * alone, and serve() then reads the body and picks a handler by method and decoded path. serve()
 * does not look at the token itself, so admit() has to come first. Commands and scheme requests
 * run on the main loop while the session thread waits on a future for the reply. The event stream
 * instead holds its session thread in a loop, fed through a queue by a subscription to the app's
 * events.
 */
#include "routes.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>

#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/loopback_door.hpp"
#include "vexlo/app/shell/shell_config.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::testhost {

namespace {

// Finds a cookie by comparing the name and the '=' right after it, so "vexlo_token2=x" does not
// match "vexlo_token". The first match wins, and a missing header reads as an empty one.
std::optional<std::string> cookie(const http::Head& req, std::string_view name) {
    const std::string_view all = req.first("Cookie").value_or("");
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(';', pos);
        if (end == std::string_view::npos) end = all.size();
        std::string_view part = all.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

// The value of a query parameter, decoded ('+' is a blank).
std::optional<std::string> query_value(const http::Head& req, std::string_view name) {
    const std::string_view query = req.query().value_or("");
    std::size_t pos = 0;
    // An empty query skips the loop. With "a=1&" the last pass runs at pos 4, the size of the
    // query, on an empty part, and then pos 5 ends it.
    while (pos <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(pos, end - pos);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && http::decode_percent(part.substr(0, eq)) == name) {
            std::string value(part.substr(eq + 1));
            // Blanks come before the percent decoding, so an encoded plus survives: "a+b%2Bc"
            // becomes "a b+c".
            std::replace(value.begin(), value.end(), '+', ' ');
            return http::decode_percent(value);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// Returns the reason for a refusal, or nothing when the request may pass. The Host, Origin and
// site checks come before the token, so a good token does not outweigh them.
std::optional<std::string_view> refusal_of(const http::Head& req, const Door& door) {
    const auto hosts = req.all("Host");
    if (hosts.size() != 1 || hosts[0] != door.host) return "wrong Host";
    if (auto origin = req.first("Origin"); origin && *origin != door.origin) return "another origin";
    // "none" is an address typed or opened by the user; anything but the page itself is another site.
    if (auto site = req.first("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none")
        return "another origin";
    // A wrong header token does not end the matter here, since a GET may still pass by its cookie.
    if (auto given = req.first("X-Vexlo-Token"); given && same_secret(*given, door.token)) return std::nullopt;
    // Must stay above the cookie check: below it, a POST carrying just the cookie would be let in.
    if (req.method == "POST") return "commands need the X-Vexlo-Token header";
    if (auto c = cookie(req, "vexlo_token"); c && same_secret(*c, door.token)) return std::nullopt;
    // The first opening of the page has no cookie yet, so its address may carry the token. This
    // holds for "/" alone; page() then sets the cookie that the following requests use.
    if (req.method == "GET" && req.path() == "/")
        if (auto given = query_value(req, "token"); given && same_secret(*given, door.token)) return std::nullopt;
    return "missing or wrong token";
}

// The page learns the token from itself: a meta element only a page of this
// origin can read, from which its client sends the header with each command.
std::string with_token(std::string html, const std::string& token) {
    return with_head_meta(std::move(html), "vexlo-token", token);
}

bool is_raw_call(const http::Head& req) {
    return req.first("Content-Type").value_or("").starts_with("application/octet-stream");
}

// The declared body length; a length that does not read counts as too long.
std::size_t declared_length(const http::Head& req) {
    const auto lengths = req.all("Content-Length");
    if (lengths.empty()) return 0;
    std::size_t n = 0;
    const std::string_view text = lengths.front();
    // from_chars stops at the first character that is no digit, hence the check of end: "12" gives
    // 12, while "12abc", an empty value, a number too big for size_t or a second Content-Length
    // header gives SIZE_MAX.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return lengths.size() == 1 && ec == std::errc() && end == text.data() + text.size() ? n : SIZE_MAX;
}

http::Answer json_answer(int status, std::string json) {
    return {status, {{"Content-Type", "application/json"}}, std::move(json)};
}

// events() writes the name unescaped into an "event: " line, so a line break or colon in it would
// change the stream's framing.
bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// admit() and serve() both choose the body limit by this test, on the undecoded path, so that one
// request is measured by the same limit twice.
bool raw_call(const http::Head& req) { return req.path().starts_with("/ipc/") && is_raw_call(req); }

}  // namespace

// The loop, app, dispatcher and streams are kept by reference and must outlive this object and the
// threads that run serve().
Routes::Routes(MainLoop& loop, App& app, Dispatcher& dispatcher, EventStreams& streams, Door door,
               std::string folder_choice, std::string file_choice)
    : loop_(loop),
      app_(app),
      dispatcher_(dispatcher),
      streams_(streams),
      door_(std::move(door)),
      folder_choice_(std::move(folder_choice)),
      file_choice_(std::move(file_choice)) {}

// An empty result lets the request go on to serve(). The token is checked before the length, so a
// POST without it gets 403 however long its body. Several threads can call this without a lock
// because it reads just the const door_.
std::optional<http::Answer> Routes::admit(const http::Head& req) const {
    if (auto refusal = refusal_of(req, door_))
        return http::Answer{403, {{"Content-Type", "text/plain"}}, std::string(*refusal) + "\n"};
    // Refused before the body is read: the connection goes with its unread body.
    if (req.method == "POST")
        if (auto refused = oversized_body(declared_length(req), raw_call(req)))
            return json_answer(413, json_string(*refused));
    return std::nullopt;
}

// Returns whether the connection may carry another request.
bool Routes::serve(http::Connection& c, const http::Head& req) {
    const bool raw = raw_call(req);
    std::string body;
    switch (c.read_body(req, body_limit(raw), body)) {
        case http::Connection::Body::Read: break;
        // What is left of the body could be taken for the next request, so this case and the
        // broken one answer without keep-alive and end the connection.
        case http::Connection::Body::TooLarge:
            c.answer(json_answer(413, json_string(oversized_body(std::size_t(c.body_length()), raw).value_or(""))),
                     false, false);
            c.finish();
            return false;
        case http::Connection::Body::Broken:
            c.answer({400, {}, {}}, false, false);
            c.finish();
            return false;
    }
    // Decoded before the routes are compared: "/ipc/a%2Fb" becomes "/ipc/a/b", whose second slash
    // keeps it from being a command name, and it ends in the 404.
    const std::string path = http::decode_percent(req.path());
    const bool head_only = req.method == "HEAD";
    const bool get = req.method == "GET" || head_only;
    const bool keep = req.keeps_alive();
    // Handled apart from the other routes because events() sends its own head and has no finished
    // Answer to return.
    if (get && path == "/events") return events(c);
    http::Answer a;
    if (req.method == "POST" && path.starts_with("/ipc/") && path.find('/', 5) == std::string::npos && path.size() > 5)
        a = ipc(req, path.substr(5), std::move(body));
    else if (get && (path == "/vexlo" || path.starts_with("/vexlo/")))
        a = scheme(req, path);
    else if (req.method == "POST" && path.starts_with("/emit/") && path.find('/', 6) == std::string::npos &&
             path.size() > 6)
        a = emit(path.substr(6), body);
    else if (req.method == "POST" && path.starts_with("/shell/"))
        a = shell(path.substr(7));
    else if (get)
        a = page(req, path);
    else
        a = {404, {}, {}};
    return c.answer(a, head_only, keep) && keep;
}

// Runs a command on the main loop and blocks the session thread until the reply is set, which may
// be after dispatch() has returned.
http::Answer Routes::ipc(const http::Head& req, std::string name, std::string body) {
    Call call;
    call.name = std::move(name);
    call.payload = std::move(body);
    call.raw = is_raw_call(req);
    // HTTP header names ignore case, so they are lower-cased for the command to find them under
    // one spelling. The cast matters because tolower() is undefined for negative char values.
    for (const auto& [k, v] : req.headers) {
        std::string lower = k;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        call.headers.emplace_back(std::move(lower), v);
    }
    auto reply = std::make_shared<std::promise<Reply>>();
    auto answer = reply->get_future();
    // Copied before the call is moved into the lambda, as the 404 text still needs the name.
    const std::string called = call.name;
    bool known = on_main<bool>(loop_, [this, call = std::move(call), reply]() mutable {
        return dispatcher_.dispatch(std::move(call), [reply](Reply r) { reply->set_value(std::move(r)); });
    });
    // Has to return before the wait below: this function still holds the promise, so with no one
    // to set it get() would block for good.
    if (!known) return json_answer(404, json_string("command " + vexlo::core::quoted_prefix(called) + " not found"));
    Reply r = answer.get();
    return json_answer(r.ok ? 200 : 400, std::move(r.json));
}

// The scheme plans byte ranges itself: its answer goes out as it is.
http::Answer Routes::scheme(const http::Head& req, const std::string& path) {
    SchemeRequest sreq;
    // "/vexlo/edit/7" becomes "/edit/7", and a bare "/vexlo" becomes "/".
    sreq.path = path.substr(std::strlen("/vexlo"));
    if (sreq.path.empty()) sreq.path = "/";
    if (auto q = req.query()) sreq.query = std::string(*q);
    sreq.headers = req.headers;
    auto done = std::make_shared<std::promise<SchemeResponse>>();
    auto answer = done->get_future();
    loop_.post_main([&app = app_, sreq, done] {
        // Setting a promise twice throws, so the flag lets the first response through and drops
        // later ones.
        auto once = std::make_shared<std::once_flag>();
        app.scheme().handle(
            sreq, [done, once](SchemeResponse r) { std::call_once(*once, [&] { done->set_value(std::move(r)); }); });
    });
    SchemeResponse r = answer.get();
    http::Answer a{r.status, {}, {}};
    std::string type = "application/octet-stream";
    for (auto& [k, v] : r.headers) {
        if (k == "Access-Control-Allow-Origin") continue;  // same origin here: no CORS at all
        if (k == "Content-Type")
            type = v;
        else
            a.headers.emplace_back(k, v);
    }
    // An error without a body goes out without a Content-Type, while an empty success keeps one.
    if (!r.body.empty() || r.status < 300) {
        a.headers.emplace_back("Content-Type", type);
        a.body = std::move(r.body);
    }
    return a;
}

// The stream runs until the client goes or the host ends; its length is
// that of the connection.
bool Routes::events(http::Connection& c) {
    auto queue = streams_.open();
    // Subscribed before the head is sent, so an event emitted after the client has seen the head
    // is already queued for it.
    auto id = app_.events().subscribe([queue](const std::string& name, const std::string& payload) {
        {
            std::lock_guard lock(queue->mu);
            queue->events.push_back({name, payload});
        }
        queue->cv.notify_one();
    });
    // Runs on each return below. Without it the callback would keep the queue alive and growing
    // after the client has gone.
    struct Unsubscribe {
        App& app;
        std::uint64_t id;
        ~Unsubscribe() { app.events().unsubscribe(id); }
    } unsubscribe{app_, id};
    if (!c.send(http::head_text(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}},
                                std::nullopt, false)))
        return false;
    for (;;) {
        std::unique_lock lock(queue->mu);
        // After 15 seconds without an event a comment line is sent, which event-stream clients
        // ignore; a failed send then shows that the client has gone.
        const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!queue->closing && queue->events.empty() && !c.stopping() &&
               std::chrono::steady_clock::now() < quiet_until)
            queue->cv.wait_for(lock, std::chrono::milliseconds(250));
        if (queue->closing || c.stopping()) return false;  // the host is ending: so is the stream
        std::string text;
        if (queue->events.empty()) {
            text = ": keep-alive\n\n";
        } else {
            Event e = std::move(queue->events.front());
            queue->events.pop_front();
            text = "event: " + e.name + "\ndata: " + e.payload + "\n\n";
        }
        // Released before the send, so a slow client does not hold up the threads that emit
        // events.
        lock.unlock();
        if (!c.send(text)) return false;
    }
}

// An empty body stands for the payload null. Parsing serves just as a check: what is emitted is
// the body's own text.
http::Answer Routes::emit(const std::string& name, const std::string& body) {
    auto payload = vexlo::core::json::parse(body.empty() ? "null" : body);
    if (!valid_event_name(name) || !payload)
        return json_answer(400, json_string("an event needs a lower-case name and a JSON payload"));
    app_.events().emit(name, body.empty() ? "null" : body);
    return json_answer(200, "null");
}

// The request's body is not passed in. An unset choice or an unknown folder answers 200 with null,
// which leaves 404 for names that are no shell command.
http::Answer Routes::shell(const std::string& what) {
    // No folder dialog without a desktop: the answer is the one given at
    // start, whatever title and start folder the page asks the dialog for.
    if (what == "choose_folder") return json_answer(200, folder_choice_.empty() ? "null" : json_string(folder_choice_));
    if (what == "choose_file") return json_answer(200, file_choice_.empty() ? "null" : json_string(file_choice_));
    // The Pictures and Documents folders of the host's own home, as the desktop host answers them.
    if (what == "pictures_folder" || what == "documents_folder") {
        const auto folder = vexlo::app::saved::user_folder(what, vexlo::app::drives::process_env());
        return json_answer(200, folder ? json_string(*folder) : "null");
    }
    return {404, {}, {}};
}

// Any status but 200 keeps its number and gets a plain "not found" body.
http::Answer Routes::page(const http::Head& req, const std::string& path) {
    PageResponse page = serve_page_file(embedded_assets(), path, door_.origin);
    http::Answer a{page.status, {}, {}};
    for (const auto& [k, v] : page.headers)
        if (k != "Content-Type") a.headers.emplace_back(k, v);
    // Sets the door's own token, not the text from the address. HttpOnly hides the cookie from
    // scripts, which is why the page gets the token in a meta element as well.
    if (path == "/" && query_value(req, "token"))
        a.headers.emplace_back("Set-Cookie", "vexlo_token=" + door_.token + "; Path=/; HttpOnly; SameSite=Strict");
    if (page.status == 200) {
        a.headers.emplace_back("Content-Type", page.content_type);
        a.body = page.content_type.starts_with("text/html") ? with_token(std::move(page.body), door_.token)
                                                            : std::move(page.body);
    } else {
        a.headers.emplace_back("Content-Type", "text/plain");
        a.body = "not found\n";
    }
    return a;
}

}  // namespace vexlo::testhost
