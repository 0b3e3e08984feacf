/*
 * Listens on the loopback address and speaks HTTP/1.x, one thread per admitted connection. The
 * door's own thread accepts sockets and collects each first head without blocking. A head that
 * parses and passes admit while a session is free is handed, with any bytes read past it, to a new
 * thread; otherwise the socket gets a refusal and is drained briefly. The session thread then
 * loops over admit, serve and next_head until one side ends it. Bytes received but not yet used
 * stay in the connection's buffer, so reading the head, the body and the next head must happen in
 * that order.
 */
#include "vexlo/app/shell/http_door.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "vexlo/core/threads.hpp"

namespace vexlo::app::http {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a waiting thread looks whether the door is stopping.
constexpr auto kTick = 200ms;
// How long a refused connection is read and dropped before it closes.
constexpr auto kLinger = 1s;

std::string_view trim_field(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Takes digits only: "12a", "+5", an empty text and a number above 64 bits all give nullopt,
// because from_chars must succeed and stop exactly at the end.
std::optional<std::uint64_t> decimal(std::string_view s) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Taken { Complete, More, TooLarge, Bad };

// The head at the start of `buffer`, taken out of it when it is complete.
Taken take_head(std::string& buffer, Head& head) {
    const auto end = buffer.find("\r\n\r\n");
    // Without the blank line the head is still growing, so the size check here stops a client that
    // never ends it.
    if (end == std::string::npos) return buffer.size() > kHeadLimit ? Taken::TooLarge : Taken::More;
    // The 4 bytes of the blank line count toward the limit.
    if (end + 4 > kHeadLimit) return Taken::TooLarge;
    auto parsed = parse_head(std::string_view(buffer).substr(0, end + 4));
    if (!parsed) return Taken::Bad;
    // What follows the head stays in the buffer: it is the start of the body or of the next
    // request.
    buffer.erase(0, end + 4);
    head = std::move(*parsed);
    return Taken::Complete;
}

// Turns off the kernel's gathering of small writes, so a short answer leaves at once.
void no_delay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

// Compares without regard to case, as header names require. The casts matter: tolower is undefined
// for a negative char.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The views point into this Head's headers, so they last only as long as those stay unchanged.
std::vector<std::string_view> Head::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) out.push_back(v);
    return out;
}

std::optional<std::string_view> Head::first(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name)) return std::string_view(v);
    return std::nullopt;
}

// Without a '?', find gives npos and substr takes the whole target.
std::string_view Head::path() const { return std::string_view(target).substr(0, target.find('?')); }

// "/a?" gives an empty query, while "/a" gives nullopt; "/a?b=1" gives "b=1".
std::optional<std::string_view> Head::query() const {
    const auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    return std::string_view(target).substr(q + 1);
}

// An HTTP/1.0 request is closed after its answer, whatever its Connection header says.
bool Head::keeps_alive() const {
    if (version != "HTTP/1.1") return false;
    for (auto c : all("Connection"))
        if (c.find("close") != std::string_view::npos) return false;
    return true;
}

// Any Content-Length text other than "0" counts as a body, even one that read_body would find
// unreadable.
bool Head::has_body() const {
    if (!all("Transfer-Encoding").empty()) return true;
    for (auto length : all("Content-Length"))
        if (length != "0") return true;
    return false;
}

// Expects the text up to and including the blank line, as take_head cuts it. Any malformed line
// fails the whole head; none is skipped.
std::optional<Head> parse_head(std::string_view text) {
    Head h;
    auto line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed. In "GET /a HTTP/1.1" they are at 3 and 6, so the target is
    // the 2 characters from position 4.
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
        // Repeated names are kept as separate entries in the order received, which lets read_body
        // notice a doubled Content-Length.
        h.headers.emplace_back(std::string(name), std::string(trim_field(field.substr(colon + 1))));
    }
    return h;
}

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 416: return "Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// "%41" becomes "A". A '%' without two hex digits after it is copied as it stands, and '+' is not
// turned into a space.
std::string decode_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi, lo;
        if (text[i] == '%' && i + 2 < text.size() && (hi = hex_digit(text[i + 1])) >= 0 &&
            (lo = hex_digit(text[i + 2])) >= 0) {
            out += char(hi * 16 + lo);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string head_text(int status, const Headers& headers, std::optional<std::uint64_t> length, bool keep) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason(status));
    for (const auto& [k, v] : headers) {
        // These three are written below from the arguments, so a caller's own copies are dropped
        // rather than sent twice with different values.
        if (same_name(k, "Content-Length") || same_name(k, "Connection") || same_name(k, "Transfer-Encoding")) continue;
        out += k + ": " + v + "\r\n";
    }
    if (length) out += fmt::format("Content-Length: {}\r\n", *length);
    // Without a length only the end of the connection marks the end of the body, so keep is
    // overruled. A length of 0 is still a length and allows keep-alive.
    out += keep && length ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

// ---- one admitted connection ----

Connection::Connection(core::UniqueFd fd, std::string buffered, const Settings& settings, std::stop_token stop)
    : fd_(std::move(fd)), buffer_(std::move(buffered)), settings_(settings), stop_(std::move(stop)) {}

// Sleeps in slices of at most kTick, so a stop request is noticed within about 200 ms even when
// the deadline is far off. A true result can also mean a hang-up or socket error, which the
// following recv or send reports.
bool Connection::wait(short events, Clock::time_point until) const {
    while (!stop_.stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_.get(), events, 0};
        const int r = ::poll(&p, 1, int(std::min<std::chrono::milliseconds>(left, kTick).count()));
        if (r < 0 && errno != EINTR) return false;
        if (r > 0) return true;
    }
    return false;
}

// Adds at least one byte to the buffer or returns false: on the deadline, a stop, an error or the
// peer's close. Callers loop on it until they have enough.
bool Connection::fill(Clock::time_point until) {
    for (;;) {
        if (!wait(POLLIN, until)) return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, std::size_t(n));
            return true;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return false;
    }
}

// Takes one line out of the buffer without its CRLF. The silence limit starts anew with each fill,
// so it bounds the gap between arrivals, not the whole line.
bool Connection::read_line(std::string& line, std::size_t most) {
    for (;;) {
        if (auto end = buffer_.find("\r\n"); end != std::string::npos) {
            if (end > most) return false;
            line.assign(buffer_, 0, end);
            buffer_.erase(0, end + 2);
            return true;
        }
        if (buffer_.size() > most || !fill(Clock::now() + settings_.silence)) return false;
    }
}

std::optional<Head> Connection::next_head() {
    // The idle limit covers only the wait for the first byte. Bytes left from the previous read
    // skip it.
    if (buffer_.empty() && !fill(Clock::now() + settings_.idle)) return std::nullopt;
    // One deadline for the whole head, not renewed by each arrival, so sending it a byte at a time
    // does not prolong it.
    const auto until = Clock::now() + settings_.head_time;
    for (;;) {
        Head head;
        switch (take_head(buffer_, head)) {
            case Taken::Complete: return head;
            case Taken::TooLarge:
                answer({431, {}, {}}, false, false);
                finish();
                return std::nullopt;
            case Taken::Bad:
                answer({400, {}, {}}, false, false);
                finish();
                return std::nullopt;
            case Taken::More:
                if (!fill(until)) return std::nullopt;
        }
    }
}

// Leaves the body in out and whatever follows it in buffer_. After Broken or TooLarge the rest of
// the body may be unread, so the connection cannot go on to another head.
Connection::Body Connection::read_body(const Head& head, std::size_t limit, std::string& out) {
    out.clear();
    body_length_ = 0;
    const auto codings = head.all("Transfer-Encoding");
    const auto lengths = head.all("Content-Length");
    bool chunked = false;
    std::uint64_t length = 0;
    if (!codings.empty()) {
        // A body with both framings, or with several codings, has no single agreed end, so it is
        // refused.
        if (codings.size() != 1 || !same_name(codings[0], "chunked") || !lengths.empty()) return Body::Broken;
        chunked = true;
    } else if (lengths.size() > 1) {
        return Body::Broken;
    } else if (lengths.size() == 1) {
        auto n = decimal(lengths[0]);
        if (!n) return Body::Broken;
        length = body_length_ = *n;
        // Returned before the 100 Continue below, so a client that waits for it need not send the
        // body at all.
        if (length > limit) return Body::TooLarge;
    }
    if (chunked || length > 0)
        for (auto expect : head.all("Expect"))
            if (same_name(expect, "100-continue") && !send("HTTP/1.1 100 Continue\r\n\r\n")) return Body::Broken;
    if (!chunked) {
        while (buffer_.size() < length)
            if (!fill(Clock::now() + settings_.silence)) return Body::Broken;
        out.assign(buffer_, 0, std::size_t(length));
        buffer_.erase(0, std::size_t(length));
        return Body::Read;
    }
    std::string line;
    for (;;) {
        if (!read_line(line, 1024)) return Body::Broken;
        // A chunk size may carry an extension after ';': "1a;x=1" is read as hex 1a, 26 bytes.
        std::string_view size_text = std::string_view(line).substr(0, line.find(';'));
        size_text = trim_field(size_text);
        std::uint64_t size = 0;
        auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size()) return Body::Broken;
        if (size == 0) {
            // Trailers, up to the empty line; none of them is used.
            for (std::size_t total = 0;;) {
                if (!read_line(line, kHeadLimit)) return Body::Broken;
                if (line.empty()) return Body::Read;
                if ((total += line.size()) > kHeadLimit) return Body::Broken;
            }
        }
        // Each accepted chunk passed this check, so out never exceeds limit and the subtraction
        // cannot wrap. With limit 100 and 60 bytes read, a chunk of 41 is too large, and
        // body_length_ becomes 101.
        if (size > limit - out.size()) {
            body_length_ = out.size() + size;
            out.clear();
            return Body::TooLarge;
        }
        // The 2 extra bytes are the CRLF that closes the chunk's data; it is checked and dropped,
        // not added to out.
        while (buffer_.size() < size + 2)
            if (!fill(Clock::now() + settings_.silence)) return Body::Broken;
        if (buffer_.compare(std::size_t(size), 2, "\r\n") != 0) return Body::Broken;
        out.append(buffer_, 0, std::size_t(size));
        buffer_.erase(0, std::size_t(size) + 2);
        body_length_ = out.size();
    }
}

// Loops because the kernel may take only part of the data. A full socket buffer is waited on for
// up to the silence limit each time.
bool Connection::send(std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the process.
        const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && wait(POLLOUT, Clock::now() + settings_.silence)) continue;
        return false;
    }
    return true;
}

// For a HEAD request the Content-Length still gives the body's size, though the body is left out.
bool Connection::answer(const Answer& a, bool head_only, bool keep) {
    std::string out = head_text(a.status, a.headers, a.body.size(), keep);
    if (!head_only) out += a.body;
    return send(out);
}

// Ends the sending side, then reads and drops what still comes. Closing with unread input makes
// TCP reset the connection, and the client could lose the answer before reading it.
void Connection::finish() {
    ::shutdown(fd_.get(), SHUT_WR);
    // Fixed once, so a client that keeps sending is cut off after kLinger.
    const auto until = Clock::now() + kLinger;
    char drop[65536];
    while (wait(POLLIN, until)) {
        const ssize_t n = ::recv(fd_.get(), drop, sizeof drop, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

// ---- the door ----

struct Door::Impl {
    core::UniqueFd listener;
    std::uint16_t port = 0;
    Settings settings;
    Admit admit;
    Serve serve;
    // Raised by the door's thread in hand_off and lowered by the session threads, hence atomic.
    std::atomic<std::size_t> sessions{0};
    core::ThreadGroup threads;
    // Door::stop and both destructors lead to stop(), but the listener must be reset just once.
    std::once_flag closed;

    // threads is built from settings.tag, so settings must stay declared before it.
    explicit Impl(Settings s) : settings(std::move(s)), threads(settings.tag) {}
    ~Impl() { stop(); }

    // After the joins no thread reads the socket, so it can close.
    void stop() {
        threads.stop();
        std::call_once(closed, [this] { listener.reset(); });
    }

    // A connection without a session: its head still coming, or its
    // refusal sent and what it still sends being dropped.
    struct Waiting {
        core::UniqueFd fd;
        // First the deadline for the head; refuse() replaces it with the end of the linger.
        Clock::time_point until;
        std::string buffer;
        bool refused = false;
    };

    void run(const std::stop_token& stop) {
        std::deque<Waiting> waiting;  // the oldest first
        std::vector<pollfd> polled;
        while (!stop.stop_requested()) {
            // Slot 0 is the listener, and slot i + 1 belongs to waiting[i]. That pairing holds
            // only while waiting is unchanged, so erasing and accepting come after the readable
            // calls.
            polled.assign(1, pollfd{listener.get(), POLLIN, 0});
            auto next = Clock::now() + kTick;
            for (const auto& w : waiting) {
                polled.push_back(pollfd{w.fd.get(), POLLIN, 0});
                next = std::min(next, w.until);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            // The cast drops fractions of a millisecond, so 0.4 ms left would poll with 0 and
            // spin; adding 1 makes it wait 1 ms.
            if (::poll(polled.data(), polled.size(), int(std::max<std::int64_t>(0, wait.count()) + 1)) < 0 &&
                errno != EINTR)
                core::sleep_unless_stopped(stop, kTick);
            for (std::size_t i = 0; i < waiting.size(); ++i)
                if (polled[i + 1].revents != 0) readable(waiting[i]);
            const auto now = Clock::now();
            // An entry goes when its time is up or its fd is empty, which is how readable and
            // hand_off mark one as done.
            std::erase_if(waiting, [&](const Waiting& w) { return !w.fd || w.until <= now; });
            if (polled[0].revents & POLLIN) accept_all(waiting, stop);
        }
    }

    void accept_all(std::deque<Waiting>& waiting, const std::stop_token& stop) {
        for (;;) {
            core::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!conn) {
                // Out of descriptors: the oldest waiting connection makes room.
                if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
                    waiting.pop_front();
                    continue;
                }
                // With nothing to drop, the pending connection would wake poll again at once, so
                // pause instead of spinning.
                if (errno == EMFILE || errno == ENFILE) core::sleep_unless_stopped(stop, kTick);
                return;
            }
            no_delay(conn.get());
            // At the limit the oldest waiting connection is closed without an answer to make room
            // for the new one.
            if (waiting.size() >= settings.max_waiting) waiting.pop_front();
            waiting.push_back(Waiting{std::move(conn), Clock::now() + settings.head_time, {}, false});
        }
    }

    void readable(Waiting& w) {
        char chunk[8192];
        // A few reads at a time, so one busy client cannot hold this thread.
        for (int reads = 0; reads < 8; ++reads) {
            const ssize_t n = ::recv(w.fd.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                w.fd.reset();
                return;
            }
            // After a refusal the input is read only to empty the socket.
            if (w.refused) continue;
            w.buffer.append(chunk, std::size_t(n));
            if (w.buffer.size() > kHeadLimit + sizeof chunk) break;
        }
        if (w.refused) return;
        Head head;
        switch (take_head(w.buffer, head)) {
            case Taken::More: return;
            case Taken::TooLarge: return refuse(w, {431, {}, {}}, false);
            case Taken::Bad: return refuse(w, {400, {}, {}}, false);
            case Taken::Complete: break;
        }
        // Asked before the session limit, so a request that admit refuses gets its own answer even
        // when all sessions are taken.
        if (auto refusal = admit(head)) return refuse(w, *refusal, head.method == "HEAD");
        // Only this thread raises the count, so it cannot pass the limit between this check and
        // hand_off.
        if (sessions.load() >= settings.max_sessions) return refuse(w, {503, {{"Retry-After", "1"}}, {}}, false);
        hand_off(w, std::move(head));
    }

    // The answer goes in one send: it is small, and a socket just opened
    // has room for it.
    void refuse(Waiting& w, const Answer& a, bool head_only) {
        std::string out = head_text(a.status, a.headers, a.body.size(), false);
        if (!head_only) out += a.body;
        ::send(w.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
        ::shutdown(w.fd.get(), SHUT_WR);
        w.refused = true;
        w.buffer.clear();
        w.until = Clock::now() + kLinger;
    }

    void hand_off(Waiting& w, Head head) {
        // Counted before the thread starts, since a short session may end, and lower the count,
        // before start returns.
        ++sessions;
        auto started = threads.start(settings.thread_name, [this, fd = std::move(w.fd), buffered = std::move(w.buffer),
                                                            head = std::move(head)](std::stop_token s) mutable {
            // Declared before the Connection and so destroyed after it: the socket is closed by
            // the time the session stops counting.
            struct Ended {
                std::atomic<std::size_t>& count;
                ~Ended() { --count; }
            } ended{sessions};
            Connection c(std::move(fd), std::move(buffered), settings, std::move(s));
            session(c, std::move(head));
        });
        // The thread never ran, so its Ended guard did not either; the count is taken back here.
        if (!started) {
            --sessions;
            std::fprintf(stderr, "[%s] a connection was refused: %s\n", settings.tag.c_str(),
                         started.error().log_form().c_str());
        }
    }

    void session(Connection& c, Head head) {
        for (;;) {
            // Runs for each head on the connection, including the first one, which readable has
            // already put to admit.
            if (auto refusal = admit(head)) {
                c.answer(*refusal, head.method == "HEAD", false);
                c.finish();
                return;
            }
            // When serve returns true it must have read any body, because next_head takes the
            // bytes that follow as a new request.
            if (!serve(c, head) || !head.keeps_alive()) return;
            auto next = c.next_head();
            if (!next) return;
            head = std::move(*next);
        }
    }
};

core::Result<std::unique_ptr<Door>> Door::bind(std::uint16_t port, Settings settings) {
    auto impl = std::make_unique<Impl>(std::move(settings));
    impl->listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->listener) return core::fail(core::VexloError::from_errno(errno));
    const int on = 1;
    ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only: other machines cannot connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.get(), SOMAXCONN) != 0 ||
        ::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return core::fail(core::VexloError::from_errno(errno));
    // Port 0 lets the system choose one, so the real number is read back from the socket.
    impl->port = ntohs(addr.sin_port);
    return std::unique_ptr<Door>(new Door(std::move(impl)));
}

core::Status Door::start(Admit admit, Serve serve) {
    // Both callbacks are set before the thread starts, because run reads them without a lock.
    impl_->admit = std::move(admit);
    impl_->serve = std::move(serve);
    Impl* raw = impl_.get();
    return impl_->threads.start(impl_->settings.thread_name, [raw](std::stop_token s) { raw->run(s); });
}

Door::Door(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Door::~Door() { stop(); }

std::uint16_t Door::port() const { return impl_->port; }

void Door::stop() { impl_->stop(); }

}  // namespace vexlo::app::http
