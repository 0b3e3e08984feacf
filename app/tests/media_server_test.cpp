// The desktop host's video door over real sockets, in front of the real
// router, video route and library file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/app/shell/media_server.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::app;

namespace {

// The origin that SetUp hands to MediaServer::start as the page allowed to ask. The span test
// sends it as Origin and expects it back in Access-Control-Allow-Origin, while another origin gets
// 403.
constexpr const char* kPage = "vexlo-app://localhost";

// One connection; what is sent is the test's own bytes, so any request form
// can be tried.
class Client {
public:
    // The result of connect is kept in connected_ and not asserted here, because
    // StopEndsIdleConnectionsAndJoins tries a port whose server has stopped. The 20 second receive
    // timeout turns a silent server into a failed recv, so a test ends with a failure and does not
    // hang.
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { ::close(fd_); }
    bool connected() const { return connected_; }
    // ASSERT_EQ returns only from this function, so a failed send marks the test as failed but the
    // caller goes on. MSG_NOSIGNAL is needed because writing to a closed connection would
    // otherwise raise SIGPIPE and end the whole test program.
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }
    // A send that may fail, once the server closed the connection.
    void poke(std::string_view text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT); }
    // True when the server closes the connection within the time.
    bool closed_within(std::chrono::milliseconds within) {
        // The deadline is fixed once, so bytes that arrive inside the loop use up the time and do
        // not extend it.
        const auto until = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            // A reset counts as a close: a socket closed while it still holds unread bytes usually
            // sends one. Bytes received before that are dropped and never reach buffer_, so read()
            // cannot be used for them afterwards.
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
        }
    }

    // When the connection ends before a whole head has arrived, closed is true and status stays 0.
    // A body that is cut short does not set closed; it shows only as a body smaller than its
    // Content-Length.
    struct Answer {
        int status = 0;
        std::string head;
        std::string body;
        bool closed = false;
        // Finds the first header of that name, matching case exactly, and gives "" when there is
        // none. The 4 covers the leading CRLF and the ": ". For "\r\nContent-Length: 10\r\n" the
        // value starts 14 + 4 = 18 characters after the match and ends at the next CRLF.
        std::string header(const std::string& name) const {
            auto at = head.find("\r\n" + name + ": ");
            if (at == std::string::npos) return "";
            at += name.size() + 4;
            return head.substr(at, head.find("\r\n", at) - at);
        }
    };
    // One answer; the body is read by its Content-Length (none for HEAD).
    Answer read(bool head_only = false) {
        Answer a;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!more()) {
                a.closed = true;
                return a;
            }
        // The CRLF of the last header line stays in head, since header() needs one to find the end
        // of a value. The blank line is erased along with the head.
        a.head = buffer_.substr(0, end + 2);
        buffer_.erase(0, end + 4);
        // In "HTTP/1.1 206 ..." the three digits start at offset 9.
        a.status = std::stoi(a.head.substr(9, 3));
        // Without a Content-Length, std::stoul throws on the empty string and the test fails, so
        // every answer read here must carry one, refusals included. For HEAD the length announces
        // a body that is not sent, and waiting for it would last until the timeout.
        std::size_t length = head_only ? 0 : std::stoul(a.header("Content-Length"));
        while (buffer_.size() < length)
            if (!more()) break;
        a.body = buffer_.substr(0, length);
        // Only this answer's bytes are removed. What follows belongs to the next answer on the
        // same connection and must stay for the next read().
        buffer_.erase(0, std::min(length, buffer_.size()));
        return a;
    }
    // True when the server closed the connection with nothing more to say.
    bool at_end() { return buffer_.empty() && !more(); }

private:
    // False stands for an orderly close, an error or the receive timeout alike; callers cannot
    // tell them apart.
    bool more() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, std::size_t(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    // Bytes received but not yet handed out by read(). It lives as long as the connection, because
    // one recv may bring the end of one answer and the start of the next.
    std::string buffer_;
};

// Each test gets its own directory, library and server. The handler given to the server notes
// every path before passing it to the router, so a test can tell a refusal at the door from an
// answer of the route.
class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-media-server-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db);
        state = std::make_shared<AppState>(*db);
        managed.manage(state);
        register_media_routes(router);
        auto folder = index::FolderStore(state->db).add_folder(dir.string());
        ASSERT_TRUE(folder);
        folder_id = *folder;
        data = std::string(1000, '\0');
        // Byte 0 is 3, byte 1 is 10, and the values repeat only after 256 bytes, because 7 and 256
        // share no factor. A span that starts a few bytes off therefore does not compare equal.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before anything reads it.
        std::ofstream(dir / "clip.mp4", std::ios::binary) << data;
        std::ofstream(dir / "still.jpg", std::ios::binary) << "not read";
        core::PhotoMeta meta;
        meta.kind = core::MediaKind::Video;
        video = *index::PhotoStore(state->db).upsert_photo(*folder, (dir / "clip.mp4").string(), 1000, 1, meta);
        meta.kind = core::MediaKind::Photo;
        photo = *index::PhotoStore(state->db).upsert_photo(*folder, (dir / "still.jpg").string(), 8, 1, meta);
        auto started = MediaServer::start(kPage, [this](SchemeRequest r, Responder respond) {
            {
                // The lock covers only the note in forwarded and is released before the router
                // runs, so one slow answer does not hold up the noting of another request.
                std::lock_guard lock(mu);
                forwarded.push_back(r.path);
            }
            router.handle(r, std::move(respond));
        });
        ASSERT_TRUE(started) << started.error().log_form();
        server = std::move(*started);
        host = "127.0.0.1:" + std::to_string(server->port());
        token = server->base().substr(server->origin().size() + 1);
    }
    void TearDown() override {
        // The server goes first: its handler uses this fixture's router and list, and its route
        // reads files in the directory removed next. The error code keeps a failed removal from
        // throwing.
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Each line in extra must bring its own CRLF, because the last "\r\n" here is the blank line
    // that ends the head. Text appended to the result is sent as a body.
    std::string request(const std::string& method, const std::string& target, const std::string& extra = "") {
        return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    // Every call opens a fresh connection, so a request that makes the server hang up cannot
    // disturb the next one.
    Client::Answer ask(const std::string& text, bool head_only = false) {
        Client c(server->port());
        EXPECT_TRUE(c.connected());
        c.send(text);
        return c.read(head_only);
    }
    // The two numbers in v are those SetUp stored with the clip, 1 and 1000.
    std::string clip() const { return "/" + token + "/video/" + std::to_string(video) + "?v=1-1000"; }

    fs::path dir;
    std::shared_ptr<AppState> state;
    ManagedState managed;
    // Built from managed, which must therefore stay declared before it.
    SchemeRouter router{managed};
    std::string data;
    std::int64_t folder_id = 0, video = 0, photo = 0;
    std::mutex mu;
    std::vector<std::string> forwarded;
    std::unique_ptr<MediaServer> server;
    std::string host, token;
};

TEST_F(MediaServerTest, ServesTheVideoRouteInSpansToTheTokenOnly) {
    EXPECT_EQ(server->origin(), "http://" + host);
    EXPECT_EQ(token.size(), 32u);

    // Both ends of a byte range are included, so 100-199 is 100 bytes.
    auto span = ask(request("GET", clip(), "Range: bytes=100-199\r\nOrigin: " + std::string(kPage) + "\r\n"));
    ASSERT_EQ(span.status, 206) << span.head;
    EXPECT_EQ(span.header("Content-Range"), "bytes 100-199/1000");
    EXPECT_EQ(span.header("Content-Type"), "video/mp4");
    EXPECT_EQ(span.header("Access-Control-Allow-Origin"), kPage);
    // The first and last match are the same, so the header appears once. Browsers reject an answer
    // that carries it twice.
    EXPECT_EQ(span.head.find("Access-Control-Allow-Origin"), span.head.rfind("Access-Control-Allow-Origin"));
    // Comparing inside EXPECT_TRUE keeps a thousand binary bytes out of the failure message.
    EXPECT_TRUE(span.body == data.substr(100, 100));

    auto whole = ask(request("GET", clip()));
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Range"), "");
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_TRUE(whole.body == data);

    auto beyond = ask(request("GET", clip(), "Range: bytes=1000-\r\n"));
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */1000");
    EXPECT_EQ(beyond.header("Content-Length"), "0");

    auto head = ask(request("HEAD", clip(), "Range: bytes=0-9\r\n"), true);
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.header("Content-Length"), "10");

    // A player's requests one after another on one connection.
    Client c(server->port());
    // Both requests go out in one send, so the server has to keep the bytes behind the first head
    // and answer in order. The open range 998- covers the last two bytes.
    c.send(request("GET", clip(), "Range: bytes=0-1\r\n") + request("GET", clip(), "Range: bytes=998-\r\n"));
    EXPECT_TRUE(c.read().body == data.substr(0, 2));
    EXPECT_TRUE(c.read().body == data.substr(998));
    c.send(request("GET", clip(), "Connection: close\r\n"));
    EXPECT_EQ(c.read().status, 200);
    // at_end also needs an empty buffer, so stray bytes after the last body would fail here.
    EXPECT_TRUE(c.at_end());
}

TEST_F(MediaServerTest, ASpanLongerThanOneRouteAnswerIsSentWhole) {
    // Players ask for the rest of a camera file whose index is at its end.
    std::string big(9 * 1024 * 1024 + 5, '\0');
    // The second term moves the pattern on with each block: byte 0 is 0 and byte 4096 is 1, where
    // i * 13 alone would give 0 for both.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 13 + i / 4096);
    std::ofstream(dir / "long.mov", std::ios::binary) << big;
    core::PhotoMeta meta;
    meta.kind = core::MediaKind::Video;
    const auto id = *index::PhotoStore(state->db).upsert_photo(folder_id, (dir / "long.mov").string(),
                                                               std::int64_t(big.size()), 2, meta);
    const std::string target = "/" + token + "/video/" + std::to_string(id);
    const std::string total = std::to_string(big.size());
    // A null range sends no Range header. The span from 4194000 crosses the 4 MiB offset 4194304,
    // with 304 bytes before it and 696 from it on. "-10" asks for the last ten bytes, and an end
    // past the file is cut to the last byte, 9437188. The fields first and length give the slice
    // of big that must come back.
    const struct {
        const char* range;
        int status;
        std::string content_range;
        std::size_t first, length;
    } cases[] = {
        {nullptr, 200, "", 0, big.size()},
        {"bytes=100-", 206, "bytes 100-" + std::to_string(big.size() - 1) + "/" + total, 100, big.size() - 100},
        {"bytes=4194000-4194999", 206, "bytes 4194000-4194999/" + total, 4194000, 1000},
        {"bytes=-10", 206,
         "bytes " + std::to_string(big.size() - 10) + "-" + std::to_string(big.size() - 1) + "/" + total,
         big.size() - 10, 10},
        {"bytes=0-99999999", 206, "bytes 0-" + std::to_string(big.size() - 1) + "/" + total, 0, big.size()},
    };
    for (const auto& k : cases) {
        const std::string extra = k.range ? std::string("Range: ") + k.range + "\r\n" : "";
        auto a = ask(request("GET", target, extra));
        EXPECT_EQ(a.status, k.status) << (k.range ? k.range : "-");
        EXPECT_EQ(a.header("Content-Range"), k.content_range);
        EXPECT_EQ(a.header("Content-Type"), "video/quicktime");
        EXPECT_TRUE(a.body == big.substr(k.first, k.length)) << (k.range ? k.range : "-") << " " << a.body.size();
    }
    auto head = ask(request("HEAD", target), true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), total);
}

TEST_F(MediaServerTest, RefusesOtherTokensHostsOriginsRoutesAndForms) {
    const std::string id = std::to_string(video);
    std::string other = token;
    // Same length and only the last character changed, so the server has to compare the whole
    // token.
    other.back() = other.back() == '0' ? '1' : '0';
    // A wrong token, host or origin gives 403, a path that leads to no video 404, another method
    // 405 and a malformed or body-carrying request 400. The Host must be the numeric address:
    // localhost with the right port is refused, and so is the correct Host sent twice.
    const struct {
        const char* what;
        std::string text;
        int status;
    } cases[] = {
        {"no token", request("GET", "/video/" + id), 403},
        {"another token", request("GET", "/" + other + "/video/" + id), 403},
        {"a shortened token", request("GET", "/" + token.substr(0, 31) + "/video/" + id), 403},
        {"the token as a query", request("GET", "/video/" + id + "?t=" + token), 403},
        {"another host",
         "GET " + clip() + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server->port()) + "\r\n\r\n", 403},
        {"no host", "GET " + clip() + " HTTP/1.1\r\n\r\n", 403},
        {"two hosts", request("GET", clip(), "Host: " + host + "\r\n"), 403},
        {"another page", request("GET", clip(), "Origin: http://example.net\r\n"), 403},
        {"a thumbnail", request("GET", "/" + token + "/grid/" + id), 404},
        {"a photo", request("GET", "/" + token + "/video/" + std::to_string(photo)), 404},
        {"no such item", request("GET", "/" + token + "/video/987654"), 404},
        {"a path above", request("GET", "/" + token + "/video/../../etc/passwd"), 404},
        {"a command", request("POST", clip(), "Content-Length: 0\r\n"), 405},
        {"a body", request("GET", clip(), "Content-Length: 5\r\n") + "hello", 400},
        {"a chunked body", request("GET", clip(), "Transfer-Encoding: chunked\r\n") + "0\r\n\r\n", 400},
        {"a folded header", request("GET", clip(), "X-A: 1\r\n  folded\r\n"), 400},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"HTTP/2 text", "GET " + clip() + " HTTP/2\r\nHost: " + host + "\r\n\r\n", 400},
    };
    for (const auto& k : cases) {
        auto a = ask(k.text);
        EXPECT_EQ(a.status, k.status) << k.what << "\n" << a.head;
        EXPECT_TRUE(a.body.empty()) << k.what;
    }
    // Nothing refused at the door reached the library.
    {
        std::lock_guard lock(mu);
        for (const auto& path : forwarded) EXPECT_TRUE(path.starts_with("/video/")) << path;
        // The three are the photo, the unknown id and the path with "..", which the route itself
        // answers with 404. The thumbnail's 404 comes from the door. Paths arrive here without the
        // token.
        EXPECT_EQ(forwarded.size(), 3u);
    }

    // A head that never ends is cut off.
    Client big(server->port());
    // No blank line is ever sent, so the 431 has to come while the head is still incomplete.
    big.send("GET " + clip() + " HTTP/1.1\r\nX-Long: " + std::string(20000, 'a'));
    EXPECT_EQ(big.read().status, 431);
}

// Connections without the token that send a byte now and then are closed once
// their head is late, and never keep the page's video out meanwhile.
TEST_F(MediaServerTest, TricklingConnectionsWithoutTheTokenNeverKeepTheVideoOut) {
    // Both rounds use the same server; the first round's connections are checked to be closed
    // before the second begins.
    for (const int count : {16, 300}) {
        std::vector<std::unique_ptr<Client>> slow;
        for (int i = 0; i < count; ++i) {
            slow.push_back(std::make_unique<Client>(server->port()));
            slow.back()->poke("G");
        }
        std::atomic<bool> trickling{true};
        // The loop watches trickling and not the thread's stop token, so the flag must be false
        // before the jthread joins at the end of the round. It is declared after slow and
        // trickling and so is destroyed before them.
        std::jthread trickle([&] {
            while (trickling) {
                for (auto& s : slow) s->poke("E");
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        const auto asked = std::chrono::steady_clock::now();
        auto answer = ask(request("GET", clip(), "Range: bytes=0-9\r\n"));
        // The time is only printed. The limit on the wait is the client's receive timeout, after
        // which the status would be 0.
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(answer.status, 206) << count << " trickling connections";
        EXPECT_TRUE(answer.body == data.substr(0, 10)) << count;
        std::printf("[ measured ] with %d trickling connections the video %s after %lld ms\n", count,
                    answer.status == 206 ? "answered" : "got no answer", static_cast<long long>(took.count()));
        // The bytes keep coming until this loop is done, so the closing is tested against clients
        // that are still sending, not silent ones.
        for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(15))) << count << ": one is still open";
        trickling = false;
    }
}

TEST_F(MediaServerTest, StopEndsIdleConnectionsAndJoins) {
    Client idle(server->port());
    ASSERT_TRUE(idle.connected());
    idle.send("GET " + clip());  // half a request, never finished
    // TearDown later destroys this same server, so destruction after stop() is exercised too.
    server->stop();
    EXPECT_TRUE(idle.at_end());
    Client late(server->port());
    // Two outcomes pass: the connect is refused, or it succeeds and the connection ends without an
    // answer.
    if (late.connected()) {
        late.send(request("GET", clip()));
        EXPECT_TRUE(late.at_end());
    }
}

}  // namespace
