#include "vexlo/app/shell/media_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <variant>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vexlo/app/shell/loopback_door.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::app {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxConnections = 16;
constexpr std::size_t kHeadLimit = 16 * 1024;
// How often a waiting thread looks whether the server is stopping.
constexpr auto kTick = 200ms;
// A connection silent for this long between or inside requests is closed.
constexpr auto kIdle = 30s;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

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
            if (auto last = decimal(r.substr(dash + 1)); last && decimal(r.substr(0, dash))) return std::min(*last, total - 1);
    }
    return total - 1;
}

struct Head {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // Every value of that header, compared without regard to ASCII case.
    std::vector<std::string_view> all(std::string_view name) const {
        std::vector<std::string_view> out;
        for (const auto& [k, v] : headers)
            if (same_name(k, name)) out.push_back(v);
        return out;
    }
};

std::string_view trim_field(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The request line and headers; none when they do not read as HTTP/1.x.
std::optional<Head> parse_head(std::string_view text) {
    Head h;
    auto line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
    h.method = line.substr(0, sp1);
    h.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    h.version = line.substr(sp2 + 1);
    if (h.method.empty() || h.target.empty() || (h.version != "HTTP/1.1" && h.version != "HTTP/1.0"))
        return std::nullopt;
    std::size_t pos = line_end + 2;
    while (pos < text.size()) {
        auto end = text.find("\r\n", pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view field = text.substr(pos, end - pos);
        pos = end + 2;
        if (field.empty()) break;
        auto colon = field.find(':');
        // A folded line or a name with blanks is how requests get smuggled.
        if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' || field.front() == '\t')
            return std::nullopt;
        std::string_view name = field.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
        h.headers.emplace_back(std::string(name), std::string(trim_field(field.substr(colon + 1))));
    }
    return h;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Waits until the socket is ready for `events`; false on a stop, an error
// or the idle time.
bool wait_ready(int fd, short events, const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + kIdle;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, int(std::chrono::milliseconds(kTick).count()));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
    return false;
}

bool send_all(int fd, std::string_view data, const std::stop_token& stop) {
    while (!data.empty()) {
        if (!wait_ready(fd, POLLOUT, stop)) return false;
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

struct MediaServer::Impl {
    core::UniqueFd listener;
    std::uint16_t port = 0;
    std::string token;
    std::string host;  // the one Host a request may name
    std::string page_origin;
    Forward forward;
    std::atomic<int> connections{0};
    std::once_flag closed;
    core::ThreadGroup threads{"shell"};

    ~Impl() { stop(); }

    // After the joins no thread reads the socket, so it can close.
    void stop() {
        threads.stop();
        std::call_once(closed, [this] { listener.reset(); });
    }

    void accept_loop(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd p{listener.get(), POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kTick).count())) <= 0) continue;
            core::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn || connections.load() >= kMaxConnections) continue;  // a refused one closes as it goes
            ++connections;
            auto started = threads.start("vexlo-media", [this, conn = std::move(conn)](std::stop_token s) mutable {
                serve(conn.get(), s);
                conn.reset();
                --connections;
            });
            if (!started) {
                std::fprintf(stderr, "[shell] a video connection was refused: %s\n", started.error().log_form().c_str());
                --connections;
            }
        }
    }

    // One connection: requests one after another until either side closes.
    void serve(int fd, const std::stop_token& stop) {
        std::string buffer;
        while (!stop.stop_requested()) {
            std::size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > kHeadLimit) {
                    send_head(fd, stop, status_response(431), 0, false);
                    return;
                }
                if (!wait_ready(fd, POLLIN, stop)) return;
                char chunk[4096];
                ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) return;
                buffer.append(chunk, std::size_t(n));
            }
            if (end + 4 > kHeadLimit) {
                send_head(fd, stop, status_response(431), 0, false);
                return;
            }
            auto head = parse_head(std::string_view(buffer).substr(0, end + 4));
            buffer.erase(0, end + 4);
            if (!head) {
                send_head(fd, stop, status_response(400), 0, false);
                return;
            }
            // No request here has a body; one that says it has is not read.
            auto length = head->all("Content-Length");
            if (!head->all("Transfer-Encoding").empty() || length.size() > 1 || (length.size() == 1 && length[0] != "0")) {
                send_head(fd, stop, status_response(400), 0, false);
                return;
            }
            bool keep = head->version == "HTTP/1.1";
            for (auto c : head->all("Connection"))
                if (c.find("close") != std::string_view::npos) keep = false;
            if (!answer(fd, stop, *head, keep) || !keep) return;
        }
    }

    // The video request behind the door, or the status it is refused with.
    std::variant<SchemeRequest, SchemeResponse> admit(const Head& head) const {
        auto hosts = head.all("Host");
        if (hosts.size() != 1 || hosts[0] != host) return status_response(403);
        auto origins = head.all("Origin");
        if (origins.size() > 1 || (origins.size() == 1 && origins[0] != page_origin)) return status_response(403);
        if (head.method != "GET" && head.method != "HEAD") {
            SchemeResponse r = status_response(405);
            r.headers.emplace_back("Allow", "GET, HEAD");
            return r;
        }
        std::string_view target = head.target;
        std::optional<std::string> query;
        if (auto q = target.find('?'); q != std::string_view::npos) {
            query = std::string(target.substr(q + 1));
            target = target.substr(0, q);
        }
        if (!target.starts_with('/')) return status_response(400);
        target.remove_prefix(1);
        auto slash = target.find('/');
        if (slash == std::string_view::npos || !same_secret(target.substr(0, slash), token)) return status_response(403);
        std::string_view rest = target.substr(slash);
        if (SchemeRouter::first_segment(rest) != "video") return status_response(404);
        SchemeRequest request;
        request.path = std::string(rest);
        request.query = std::move(query);
        request.headers = head.headers;
        return request;
    }

    // One answer of the video route; 503 when the server stops first.
    SchemeResponse routed(SchemeRequest request, const std::stop_token& stop) {
        auto answered = std::make_shared<std::promise<SchemeResponse>>();
        auto once = std::make_shared<std::once_flag>();
        auto future = answered->get_future();
        forward(std::move(request), [answered, once](SchemeResponse r) {
            std::call_once(*once, [&] { answered->set_value(std::move(r)); });
        });
        while (future.wait_for(kTick) != std::future_status::ready)
            if (stop.stop_requested()) return status_response(503);
        return future.get();
    }

    // The route answers at most a few MiB at a time; a player that asks for
    // the rest of a file reads it as one answer, so the door sends the whole
    // span it asked for, one route answer after another.
    bool answer(int fd, const std::stop_token& stop, const Head& head, bool keep) {
        auto admitted = admit(head);
        if (auto* refused = std::get_if<SchemeResponse>(&admitted))
            return send_head(fd, stop, *refused, refused->body.size(), keep) &&
                   (head.method == "HEAD" || send_all(fd, refused->body, stop));
        SchemeRequest request = std::get<SchemeRequest>(std::move(admitted));
        SchemeResponse first = routed(request, stop);
        auto span = first.status == 206 ? content_range(first) : std::nullopt;
        if (!span || first.body.empty()) {
            return send_head(fd, stop, first, first.body.size(), keep) &&
                   (head.method == "HEAD" || send_all(fd, first.body, stop));
        }
        const auto range = request.header("Range");
        const std::uint64_t last = asked_last(range, span->total);
        std::vector<std::pair<std::string, std::string>> headers;
        for (auto& [k, v] : first.headers)
            if (k != "Content-Range") headers.emplace_back(k, v);
        SchemeResponse whole{range ? 206 : 200, std::move(headers), {}};
        if (range) whole.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", span->first, last, span->total));
        if (!send_head(fd, stop, whole, last - span->first + 1, keep)) return false;
        if (head.method == "HEAD") return true;
        std::uint64_t next = span->first;
        SchemeResponse piece = std::move(first);
        for (;;) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(piece.body.size(), last - next + 1));
            if (!send_all(fd, std::string_view(piece.body).substr(0, take), stop)) return false;
            next += take;
            if (next > last) return true;
            SchemeRequest more = request;
            std::erase_if(more.headers, [](const auto& h) { return same_name(h.first, "Range"); });
            more.headers.emplace_back("Range", fmt::format("bytes={}-{}", next, last));
            piece = routed(std::move(more), stop);
            auto got = piece.status == 206 ? content_range(piece) : std::nullopt;
            // The file changed or went: the promised length cannot be kept.
            if (!got || got->first != next || piece.body.empty()) return false;
        }
    }

    bool send_head(int fd, const std::stop_token& stop, const SchemeResponse& r, std::uint64_t length, bool keep) {
        std::string out = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason(r.status));
        for (const auto& [k, v] : r.headers) {
            if (k == "Access-Control-Allow-Origin" || k == "Content-Length" || k == "Connection") continue;
            out += k + ": " + v + "\r\n";
        }
        out += "Access-Control-Allow-Origin: " + page_origin + "\r\n";
        out += fmt::format("Content-Length: {}\r\n", length);
        out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        return send_all(fd, out, stop);
    }
};

core::Result<std::unique_ptr<MediaServer>> MediaServer::start(std::string page_origin, Forward forward) {
    auto impl = std::make_unique<Impl>();
    auto token = random_token();
    if (!token) return core::fail(token.error());
    impl->token = std::move(*token);
    impl->page_origin = std::move(page_origin);
    impl->forward = std::move(forward);
    impl->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return core::fail(core::VexloError::from_errno(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;  // the system picks a free port
    socklen_t len = sizeof addr;
    if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.get(), kMaxConnections) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return core::fail(core::VexloError::from_errno(errno));
    impl->port = ntohs(addr.sin_port);
    impl->host = fmt::format("127.0.0.1:{}", impl->port);
    Impl* raw = impl.get();
    if (auto st = impl->threads.start("vexlo-media", [raw](std::stop_token s) { raw->accept_loop(s); }); !st)
        return core::fail(st.error());
    return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaServer::~MediaServer() { stop(); }

void MediaServer::stop() { impl_->stop(); }

std::uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::origin() const { return "http://" + impl_->host; }

std::string MediaServer::base() const { return origin() + "/" + impl_->token; }

}  // namespace vexlo::app
