// http::Door: the small HTTP/1.1 server behind both loopback doors (the
// desktop host's video door and the test host).
//
// One thread accepts every connection and holds it, without a thread of its
// own, until its first request head is complete. A connection whose head is
// not complete within the head time of its accept is closed, so connections
// that trickle bytes cost a socket each for that long and never a session. A
// complete head goes to admit(): a refusal is answered from that thread and
// the connection ends; an admitted connection gets a session thread of its own
// (at most max_sessions at once; beyond, 503) that serves it request after
// request, each head again through admit(). Every accepted socket sends
// without delay (TCP_NODELAY).
//
// A body is read only when serve() asks for it, framed by its Content-Length
// or chunked, and cut at the caller's limit as it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::app::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Header names compared without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The longest request line and headers taken.
inline constexpr std::size_t kHeadLimit = 16 * 1024;

struct Head {
    std::string method;
    std::string target;
    std::string version;
    Headers headers;

    // Every value of that header.
    std::vector<std::string_view> all(std::string_view name) const;
    // Its first value, if any.
    std::optional<std::string_view> first(std::string_view name) const;
    // The target before its '?', and what follows the '?'.
    std::string_view path() const;
    std::optional<std::string_view> query() const;
    // HTTP/1.1 without "Connection: close".
    bool keeps_alive() const;
    // A Content-Length above 0 or any Transfer-Encoding.
    bool has_body() const;
};

// The request line and headers ending in an empty line; none when they do not
// read as HTTP/1.x (a folded line or a name with blanks among them).
std::optional<Head> parse_head(std::string_view text);

const char* reason(int status);

// %XX decoded; a '%' not followed by two hex digits stays as it is.
std::string decode_percent(std::string_view text);

struct Answer {
    int status = 200;
    Headers headers;
    std::string body;
};

// The status line and headers, with Content-Length when the length is known
// (else the body runs to the end of the connection, which then closes) and
// Connection. A Content-Length, Connection or Transfer-Encoding among the
// headers given is left out.
std::string head_text(int status, const Headers& headers, std::optional<std::uint64_t> length, bool keep);

struct Settings {
    // The log tag of a session that fails, and the name of its thread.
    std::string tag = "shell";
    std::string thread_name = "vexlo-http";
    std::size_t max_sessions = 16;
    // Connections with no complete head yet; beyond, the oldest is closed.
    std::size_t max_waiting = 512;
    // From a connection's accept (later: from a request's first byte) to
    // the end of its head.
    std::chrono::milliseconds head_time{2000};
    // Between two requests of a session.
    std::chrono::milliseconds idle{30000};
    // The longest silence inside a body, or while the client takes no more
    // of an answer.
    std::chrono::milliseconds silence{30000};
};

// One admitted connection, on its session thread.
class Connection {
public:
    Connection(core::UniqueFd fd, std::string buffered, const Settings& settings, std::stop_token stop);

    enum class Body { Read, TooLarge, Broken };
    // The request's body into `out`, at most `limit` bytes of it: TooLarge
    // as soon as it is known to be longer (body_length() then tells how long
    // it said it was, or how much it had reached), Broken when it does not
    // read or the client goes silent. After either, finish() the connection.
    Body read_body(const Head& head, std::size_t limit, std::string& out);
    std::uint64_t body_length() const { return body_length_; }

    // Sends all of it; false when the client goes, stays silent or the door
    // stops.
    bool send(std::string_view data);
    // One whole answer (only its head for a HEAD request).
    bool answer(const Answer& answer, bool head_only, bool keep);
    // Ends the connection after a last answer: no more is sent, and what the
    // client still sends for a moment is read and dropped, so the answer is
    // not lost to a reset.
    void finish();

    bool stopping() const { return stop_.stop_requested(); }

    // The next request's head, or none when the client closed, stayed idle,
    // or was too slow with it (a head too long or unreadable is answered
    // first).
    std::optional<Head> next_head();

private:
    bool wait(short events, std::chrono::steady_clock::time_point until) const;
    bool fill(std::chrono::steady_clock::time_point until);
    bool read_line(std::string& line, std::size_t most);

    core::UniqueFd fd_;
    std::string buffer_;
    Settings settings_;
    std::stop_token stop_;
    std::uint64_t body_length_ = 0;
};

class Door {
public:
    // Refuses a request with its answer, or lets it through.
    using Admit = std::function<std::optional<Answer>(const Head&)>;
    // Answers one admitted request; true when the connection may carry
    // another.
    using Serve = std::function<bool(Connection&, const Head&)>;

    // Listens on 127.0.0.1:port (0: a free port the system picks); nothing
    // is accepted before start().
    static core::Result<std::unique_ptr<Door>> bind(std::uint16_t port, Settings settings);
    core::Status start(Admit admit, Serve serve);

    ~Door();
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    std::uint16_t port() const;
    // Ends every connection and joins every thread; nothing is accepted after.
    void stop();

    struct Impl;

private:
    explicit Door(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexlo::app::http
