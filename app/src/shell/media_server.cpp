#include "vexlo/app/shell/media_server.hpp"

#include <charconv>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vexlo/app/shell/http_door.hpp"
#include "vexlo/app/shell/loopback_door.hpp"

namespace vexlo::app {

namespace {

using namespace std::chrono_literals;

// Connections that showed the token; others never take their places.
constexpr std::size_t kMaxSessions = 16;
// From a connection's accept, or a request's first byte, to the end of its head.
constexpr auto kHeadTime = 2s;
// How often a waiting thread looks whether the server is stopping.
constexpr auto kTick = 200ms;
// A player's connection silent for this long between requests is closed.
constexpr auto kIdle = 30s;

std::optional<std::uint64_t> decimal(std::string_view s) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

struct Span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// The span of a route answer, from its "bytes FIRST-LAST/TOTAL".
std::optional<Span> content_range(const SchemeResponse& r) {
    for (const auto& [k, v] : r.headers) {
        if (k != "Content-Range") continue;
        std::string_view t = v;
        if (!t.starts_with("bytes ")) return std::nullopt;
        t.remove_prefix(6);
        auto dash = t.find('-'), slash = t.find('/');
        if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
        auto first = decimal(t.substr(0, dash)), last = decimal(t.substr(dash + 1, slash - dash - 1)),
             total = decimal(t.substr(slash + 1));
        if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
        return Span{*first, *last, *total};
    }
    return std::nullopt;
}

// The last byte a request asks for: the end of "bytes=A-B" when it is in the
// file, else the file's last byte (open and suffix ranges, and every form
// the route reads as no range at all).
std::uint64_t asked_last(const std::optional<std::string>& range, std::uint64_t total) {
    if (range && range->starts_with("bytes=")) {
        std::string_view r = std::string_view(*range).substr(6);
        auto dash = r.find('-');
        if (dash != std::string_view::npos && dash > 0)
            if (auto last = decimal(r.substr(dash + 1)); last && decimal(r.substr(0, dash)))
                return std::min(*last, total - 1);
    }
    return total - 1;
}

}  // namespace

struct MediaServer::Impl {
    std::unique_ptr<http::Door> door;
    std::string token;
    std::string host;  // the one Host a request may name
    std::string page_origin;
    Forward forward;

    ~Impl() { stop(); }

    void stop() {
        if (door) door->stop();
    }

    // The video request behind the door, or the status it is refused with.
    std::variant<SchemeRequest, SchemeResponse> admitted(const http::Head& head) const {
        auto hosts = head.all("Host");
        if (hosts.size() != 1 || hosts[0] != host) return status_response(403);
        auto origins = head.all("Origin");
        if (origins.size() > 1 || (origins.size() == 1 && origins[0] != page_origin)) return status_response(403);
        std::string_view target = head.target;
        std::optional<std::string> query;
        if (auto q = target.find('?'); q != std::string_view::npos) {
            query = std::string(target.substr(q + 1));
            target = target.substr(0, q);
        }
        if (!target.starts_with('/')) return status_response(400);
        target.remove_prefix(1);
        auto slash = target.find('/');
        if (slash == std::string_view::npos || !same_secret(target.substr(0, slash), token))
            return status_response(403);
        if (head.method != "GET" && head.method != "HEAD") {
            SchemeResponse r = status_response(405);
            r.headers.emplace_back("Allow", "GET, HEAD");
            return r;
        }
        // No request here has a body; one that says it has is not read.
        if (head.has_body()) return status_response(400);
        std::string_view rest = target.substr(slash);
        if (SchemeRouter::first_segment(rest) != "video") return status_response(404);
        SchemeRequest request;
        request.path = std::string(rest);
        request.query = std::move(query);
        request.headers = head.headers;
        return request;
    }

    std::optional<http::Answer> admit(const http::Head& head) const {
        auto checked = admitted(head);
        auto* refused = std::get_if<SchemeResponse>(&checked);
        if (!refused) return std::nullopt;
        http::Answer a{refused->status, std::move(refused->headers), std::move(refused->body)};
        a.headers.emplace_back("Access-Control-Allow-Origin", page_origin);
        return a;
    }

    // One answer of the video route; 503 when the server stops first.
    SchemeResponse routed(SchemeRequest request, const http::Connection& c) {
        auto answered = std::make_shared<std::promise<SchemeResponse>>();
        auto once = std::make_shared<std::once_flag>();
        auto future = answered->get_future();
        forward(std::move(request), [answered, once](SchemeResponse r) {
            std::call_once(*once, [&] { answered->set_value(std::move(r)); });
        });
        while (future.wait_for(kTick) != std::future_status::ready)
            if (c.stopping()) return status_response(503);
        return future.get();
    }

    // The route answers at most a few MiB at a time; a player that asks for
    // the rest of a file reads it as one answer, so the door sends the whole
    // span it asked for, one route answer after another.
    bool serve(http::Connection& c, const http::Head& head) {
        const bool keep = head.keeps_alive();
        auto checked = admitted(head);
        SchemeRequest request = std::get<SchemeRequest>(std::move(checked));
        SchemeResponse first = routed(request, c);
        auto span = first.status == 206 ? content_range(first) : std::nullopt;
        if (!span || first.body.empty())
            return c.send(head_of(first, first.body.size(), keep) +
                          (head.method == "HEAD" ? std::string() : first.body)) &&
                   keep;
        const auto range = request.header("Range");
        const std::uint64_t last = asked_last(range, span->total);
        std::vector<std::pair<std::string, std::string>> headers;
        for (auto& [k, v] : first.headers)
            if (k != "Content-Range") headers.emplace_back(k, v);
        SchemeResponse whole{range ? 206 : 200, std::move(headers), {}};
        if (range)
            whole.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", span->first, last, span->total));
        if (!c.send(head_of(whole, last - span->first + 1, keep))) return false;
        if (head.method == "HEAD") return keep;
        std::uint64_t next = span->first;
        SchemeResponse piece = std::move(first);
        for (;;) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(piece.body.size(), last - next + 1));
            if (!c.send(std::string_view(piece.body).substr(0, take))) return false;
            next += take;
            if (next > last) return keep;
            SchemeRequest more = request;
            std::erase_if(more.headers, [](const auto& h) { return http::same_name(h.first, "Range"); });
            more.headers.emplace_back("Range", fmt::format("bytes={}-{}", next, last));
            piece = routed(std::move(more), c);
            auto got = piece.status == 206 ? content_range(piece) : std::nullopt;
            // The file changed or went: the promised length cannot be kept.
            if (!got || got->first != next || piece.body.empty()) return false;
        }
    }

    std::string head_of(const SchemeResponse& r, std::uint64_t length, bool keep) const {
        http::Headers headers;
        for (const auto& [k, v] : r.headers)
            if (k != "Access-Control-Allow-Origin") headers.emplace_back(k, v);
        headers.emplace_back("Access-Control-Allow-Origin", page_origin);
        return http::head_text(r.status, headers, length, keep);
    }
};

core::Result<std::unique_ptr<MediaServer>> MediaServer::start(std::string page_origin, Forward forward) {
    auto impl = std::make_unique<Impl>();
    auto token = random_token();
    if (!token) return core::fail(token.error());
    impl->token = std::move(*token);
    impl->page_origin = std::move(page_origin);
    impl->forward = std::move(forward);
    http::Settings settings;
    settings.tag = "shell";
    settings.thread_name = "vexlo-media";
    settings.max_sessions = kMaxSessions;
    settings.head_time = kHeadTime;
    settings.idle = kIdle;
    settings.silence = kIdle;
    auto door = http::Door::bind(0, std::move(settings));  // the system picks a free port
    if (!door) return core::fail(door.error());
    impl->door = std::move(*door);
    impl->host = fmt::format("127.0.0.1:{}", impl->door->port());
    Impl* raw = impl.get();
    auto started =
        impl->door->start([raw](const http::Head& head) { return raw->admit(head); },
                          [raw](http::Connection& c, const http::Head& head) { return raw->serve(c, head); });
    if (!started) return core::fail(started.error());
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() { stop(); }

void MediaServer::stop() { impl_->stop(); }

std::uint16_t MediaServer::port() const { return impl_->door->port(); }

std::string MediaServer::origin() const { return "http://" + impl_->host; }

std::string MediaServer::base() const { return origin() + "/" + impl_->token; }

}  // namespace vexlo::app
