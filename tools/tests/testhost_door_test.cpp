// The test host's door: its start and stop, the token, origin and host checks,
// request bodies and slow sockets, the page, the event stream and the files it serves.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "sanitizers.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// A raw connection to the host, for requests no HTTP client would send.
struct RawSocket {
    int fd = -1;
    explicit RawSocket(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~RawSocket() {
        if (fd >= 0) ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool send(std::string_view text) const {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // True when the host closes the connection within the time (what it sends first is read and dropped).
    bool closed_within(std::chrono::milliseconds within) const {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }
    // One answer: its head and as much body as its Content-Length says; what
    // came when the time is up or the host closed the connection.
    std::string receive(std::chrono::milliseconds within) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (auto head_end = got.find("\r\n\r\n"); head_end != std::string::npos) {
                static const std::regex kLength("Content-Length: (\\d+)", std::regex::icase);
                std::smatch m;
                const std::string head = got.substr(0, head_end);
                const std::size_t body = std::regex_search(head, m, kLength) ? std::stoul(m[1]) : 0;
                if (got.size() >= head_end + 4 + body) break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }
};

TEST_F(TestHost, MakesTheDataFolderAndAnswersCommands) {
    const fs::path data = home / "app.vexlo.desktop";
    for (const char* name : {"vexlo.db", "places.db", "inbox"}) EXPECT_TRUE(fs::exists(data / name)) << name;
    struct stat st {};
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto effort = ipc("get_effort", "{}");
    ASSERT_TRUE(effort);
    EXPECT_EQ(effort->status, 200);
    EXPECT_EQ(effort->body, "2");
    EXPECT_EQ(effort->get_header_value("Access-Control-Allow-Origin"), "");

    // A failure is 400 with the error as a JSON string.
    auto refused = ipc("data_folder_path", "{}");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"This kind of file isn't supported yet.\"");

    auto unknown = ipc("get_efforts", "{}");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    auto viewer = ipc("open_viewer_window", "{}");  // async: answered from the worker
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->body, "null");

    // Nothing but the listening socket and this test's connections on loopback.
    auto peers = peers_of(host.pid);
    EXPECT_FALSE(peers.empty()) << "the listening socket is found";
    for (const auto& peer : peers) {
        bool loopback_or_listening =
            peer.find("-> 0100007F:") != std::string::npos || peer.find("-> 00000000:0000") != std::string::npos;
        EXPECT_TRUE(loopback_or_listening) << peer;
    }
}

TEST_F(TestHost, ServesAGridThumbnailAndThenItsFile) {
    // Paused, the analysis does not read the photo and write its grid picture
    // again after the test has put its own bytes in that file.
    ASSERT_EQ(ipc("analysis_set_paused", R"({"paused":true})")->body, "null");
    const fs::path data = home / "app.vexlo.desktop";
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    ASSERT_TRUE(db);
    fs::create_directories(home / "pics");
    auto folder = vexlo::index::FolderStore(*db).add_folder((home / "pics").string());
    ASSERT_TRUE(folder);
    vexlo::image::Picture pic{800, 600, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(800 * 600 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    const fs::path file = home / "pics" / "one.jpg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    auto id = vexlo::index::PhotoStore(*db).upsert_photo(*folder, file.string(), std::int64_t(jpeg->size()), 1000,
                                                         vexlo::core::PhotoMeta{});
    ASSERT_TRUE(id);

    const std::string path = "/vexlo/grid/" + std::to_string(*id) + "?v=1000-" + std::to_string(jpeg->size());
    auto first = client().Get(path.c_str(), auth());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(first->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    auto dims = vexlo::image::jpeg::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(first->body.data()), first->body.size()));
    ASSERT_TRUE(dims);
    EXPECT_EQ(std::max(dims->first, dims->second), 256u);

    // The second answer is the thumbnail file as it is on disk.
    const fs::path thumb =
        data / "thumbs" / "grid" / (std::to_string(*id) + "-1000-" + std::to_string(jpeg->size()) + ".jpg");
    ASSERT_TRUE(fs::exists(thumb));
    std::ofstream(thumb, std::ios::binary | std::ios::trunc) << "from the file";
    auto second = client().Get(path.c_str(), auth());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "from the file");

    auto upper = client().Get(("/vexlo/GRID/" + std::to_string(*id)).c_str(), auth());
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->status, 404);
}

TEST_F(TestHost, RefusesRequestsWithoutTheTokenOrTheExactHost) {
    auto c = client();
    auto none = c.Post("/ipc/get_effort", "{}", "application/json");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 403);
    auto wrong = c.Post("/ipc/get_effort", {{"X-Vexlo-Token", std::string(32, '0')}}, "{}", "application/json");
    EXPECT_EQ(wrong->status, 403);
    auto other_host =
        c.Post("/ipc/get_effort", {{"X-Vexlo-Token", host.token}, {"Host", "localhost:" + std::to_string(host.port)}},
               "{}", "application/json");
    EXPECT_EQ(other_host->status, 403);
    auto page = c.Get("/");
    EXPECT_EQ(page->status, 403);
    auto bad_query = c.Get("/?token=nope");
    EXPECT_EQ(bad_query->status, 403);
}

TEST_F(TestHost, RefusesATooLongBodyOrAWrongTokenBeforeReadingTheBody) {
    struct Case {
        std::string token, type, answer;
    };
    const Case cases[] = {
        {host.token, "application/json", "HTTP/1.1 413"},
        {host.token, "application/octet-stream", "HTTP/1.1 413"},
        {std::string(32, '0'), "application/json", "HTTP/1.1 403"},
    };
    for (const auto& c : cases) {
        RawSocket s(host.port);
        ASSERT_GE(s.fd, 0);
        // 100 MB announced, none of it sent: an answer now shows the body was never waited for.
        ASSERT_TRUE(s.send("POST /ipc/hide_photos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                           "\r\nX-Vexlo-Token: " + c.token + "\r\nContent-Type: " + c.type +
                           "\r\nContent-Length: 104857600\r\n\r\n"));
        const std::string answer = s.receive(std::chrono::seconds(3));
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.type << ": " << answer;
        if (c.answer.ends_with("413")) {
            EXPECT_NE(answer.find("Too much was sent at once"), std::string::npos) << answer;
        }
    }
    EXPECT_EQ(ipc("get_effort", "{}")->body, "2");
}

// Event streams and slow clients each hold a connection of their own, never
// the threads that answer other requests; a client that stops sending is dropped.
TEST_F(TestHost, StreamsAndSlowSocketsDoNotHoldOtherRequests) {
    const std::string head_of =
        "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\nX-Vexlo-Token: " + host.token + "\r\n";
    std::vector<std::unique_ptr<RawSocket>> streams, slow;
    for (int i = 0; i < 16; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawSocket>(host.port));
        ASSERT_TRUE(s->send("GET /events HTTP/1.1\r\n" + head_of + "\r\n"));
        EXPECT_TRUE(s->receive(std::chrono::seconds(10)).starts_with("HTTP/1.1 200")) << "stream " << i;
    }
    for (int i = 0; i < 16; ++i) {
        auto& s = slow.emplace_back(std::make_unique<RawSocket>(host.port));
        ASSERT_TRUE(s->send("POST /ipc/build_info HTTP/1.1\r\n"));
    }
    // One more header line each second keeps the slow sockets within the read time-out.
    std::atomic<bool> dripping{true};
    std::jthread drip([&] {
        for (int n = 0; dripping; ++n) {
            for (auto& s : slow) s->send("X-Slow-" + std::to_string(n) + ": 1\r\n");
            for (int t = 0; t < 10 && dripping; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto c = client();
    c.set_read_timeout(1, 0);  // the request is answered while all of them are open
    for (int i = 0; i < 3; ++i) {
        auto info = c.Post("/ipc/build_info", auth(), "{}", "application/json");
        ASSERT_TRUE(info) << "build_info got no answer, try " << i;
        EXPECT_EQ(info->status, 200);
    }
    dripping = false;
    drip.join();
    // Once they are silent the host drops them after its read time-out.
    for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(20))) << "a silent socket is still open";
}

// The peak resident memory of a process, in MiB.
long peak_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Connections without the token that send a byte now and then are closed once
// their head is late, and never keep a command out meanwhile.
TEST_F(TestHost, TricklingConnectionsAreCutOffAndNeverKeepCommandsOut) {
    for (const int count : {16, 300}) {
        std::vector<std::unique_ptr<RawSocket>> slow;
        for (int i = 0; i < count; ++i) {
            slow.push_back(std::make_unique<RawSocket>(host.port));
            slow.back()->send("POST /ipc/build_info HTTP/1.1\r\n");
        }
        std::atomic<bool> trickling{true};
        std::jthread trickle([&] {
            while (trickling) {
                for (auto& s : slow) ::send(s->fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        const auto asked = std::chrono::steady_clock::now();
        auto info = ipc("build_info", "{}");
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        ASSERT_TRUE(info) << "no answer beside " << count << " trickling connections";
        EXPECT_EQ(info->status, 200);
        std::printf("[ measured ] with %d trickling connections build_info answered in %lld ms\n", count,
                    static_cast<long long>(took.count()));
        for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(15))) << count << ": one is still open";
        trickling = false;
    }
}

// A chunked body is read across its chunks, extensions and trailers; one
// that does not read as chunks is refused.
TEST_F(TestHost, AChunkedBodyIsReadAcrossItsChunks) {
    const struct {
        const char* what;
        std::string chunks;
        std::string answer;
        std::string body_has;
    } cases[] = {
        {"two chunks", "6\r\n{\"ids\"\r\n5\r\n:\"x\"}\r\n0\r\n\r\n", "HTTP/1.1 400", "`ids`"},
        {"an extension and a trailer", "b;name=v\r\n{\"ids\":\"x\"}\r\n0\r\nX-After: 1\r\n\r\n", "HTTP/1.1 400",
         "`ids`"},
        {"an empty list", "A\r\n{\"ids\":[]}\r\n0\r\n\r\n", "HTTP/1.1 200", "0"},
        {"a size that is no number", "zz\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400", ""},
        {"a chunk longer than it said", "1\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 400", ""},
    };
    for (const auto& c : cases) {
        RawSocket s(host.port);
        ASSERT_TRUE(s.send("POST /ipc/hide_photos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                           "\r\nX-Vexlo-Token: " + host.token +
                           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks));
        const std::string answer = s.receive(std::chrono::seconds(10));
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.what << ": " << answer;
        EXPECT_NE(answer.find(c.body_has, answer.find("\r\n\r\n")), std::string::npos) << c.what << ": " << answer;
    }
}

// A chunked body says nothing of its length: it is cut at the limit as it
// arrives, so sending 100 MB costs the host no more than the limit.
TEST_F(TestHost, AChunkedBodyIsRefusedAtItsLimitAsItArrives) {
    const std::string piece = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
    const struct {
        const char* target;
        const char* type;
        long limit_mib;
    } cases[] = {
        {"/emit/big", "application/json", 8},
        {"/ipc/hide_photos", "application/octet-stream", 48},
    };
    for (const auto& c : cases) {
        const long before = peak_mib(host.pid);
        RawSocket s(host.port);
        ASSERT_GE(s.fd, 0);
        ASSERT_TRUE(s.send(std::string("POST ") + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(host.port) + "\r\nX-Vexlo-Token: " + host.token +
                           "\r\nContent-Type: " + c.type + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
        std::size_t sent = 0;
        std::string answer;
        while (sent < 100 * piece.size()) {
            pollfd p{s.fd, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                answer = s.receive(std::chrono::seconds(5));
                break;
            }
            const std::size_t at = sent % piece.size();
            const ssize_t n = ::send(s.fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += std::size_t(n);
        }
        if (answer.empty()) answer = s.receive(std::chrono::seconds(5));
        const long after = peak_mib(host.pid);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << c.target << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("Too much was sent at once"), std::string::npos) << answer.substr(0, 200);
        EXPECT_LT(sent, std::size_t(c.limit_mib + 32) << 20) << c.target << ": the body was read beyond its limit";
        // The body's buffer doubles as it grows (and a sanitizer keeps the
        // buffers it left for a while): a few times the limit, never the 100 MB.
        // ThreadSanitizer's shadow of every byte touched weighs more than that
        // bound: there the cut shows in what was sent, the other builds check
        // the memory too.
#if !VEXLO_THREAD_SANITIZER
        EXPECT_LT(after - before, 3 * c.limit_mib + 16) << c.target;
#endif
        std::printf("[ measured ] %s: %zu MiB sent of 100, peak memory %ld -> %ld MiB\n", c.target, sent >> 20, before,
                    after);
    }
    EXPECT_EQ(ipc("get_effort", "{}")->body, "2");
}

TEST_F(TestHost, ServesThePageWithItsPolicyAndACookieForTheToken) {
    auto c = client();
    auto first = c.Get(("/?token=" + host.token).c_str());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    std::string cookie = first->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("vexlo_token=" + host.token), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(first->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    std::string policy = first->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;

    // The page holds the token for its own client, which no other origin can read.
    EXPECT_NE(first->body.find("<meta name=\"vexlo-token\" content=\"" + host.token + "\">"), std::string::npos);

    // The cookie alone opens every route that reads afterwards; commands want the header.
    httplib::Headers with_cookie = {{"Cookie", "vexlo_token=" + host.token}};
    auto people = c.Get("/people", with_cookie);
    EXPECT_EQ(people->status, 200);
    EXPECT_EQ(people->body, first->body);
    auto call = c.Post("/ipc/is_debug_build", with_cookie, "{}", "application/json");
    EXPECT_EQ(call->status, 403);
    EXPECT_EQ(first->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(host.port));

    // The scheme answers under /vexlo/, without the wildcard CORS header.
    auto thumb = c.Get("/vexlo/grid/1", with_cookie);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 404);
    EXPECT_EQ(thumb->get_header_value("Access-Control-Allow-Origin"), "");
}

TEST_F(TestHost, EventsReachTheEventStream) {
    std::atomic<bool> got{false};
    std::string received;
    std::thread reader([&] {
        auto c = client();
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            if (received.find("data: {\"a\":1}") != std::string::npos) {
                got = true;
                return false;
            }
            return true;
        });
    });
    eventually(
        [&] {
            if (got) return true;
            ipc("get_effort", "{}");  // keeps the loop honest while the stream connects
            client().Post("/emit/viewer-test", auth(), R"({"a":1})", "application/json");
            return false;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    reader.join();
    EXPECT_TRUE(got.load());
    EXPECT_NE(received.find("event: viewer-test\n"), std::string::npos) << received;
    auto bad = client().Post("/emit/Bad_Name", auth(), "{}", "application/json");
    EXPECT_EQ(bad->status, 400);
}

TEST(TestHostStart, AFailedSetUpEndsWithItsTextAndStatus101) {
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    fs::path home = ::mkdtemp(tmpl);
    { std::ofstream(home / "app.vexlo.desktop") << "not a folder"; }
    Host h = start(home);
    EXPECT_EQ(h.port, 0);
    ::fcntl(h.err, F_SETFL, 0);
    std::string err = read_all(h.err);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << err;
    EXPECT_EQ(finish(h), 101);
    fs::remove_all(home);
}

TEST(TestHostStart, AStopRightAfterItsLineEndsIt) {
    // The stop can come before the server thread runs; a few starts make that likely on a slow build.
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    for (int i = 0; i < 8; ++i) {
        Host h = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(h.port, 0) << h.line;
        ::kill(h.pid, SIGTERM);
        const int out = h.out, err = h.err;
        const int status = finish_within(h, std::chrono::seconds(60));
        ::close(out);
        ::close(err);
        if (status == -1) ::kill(h.pid, SIGKILL), ::waitpid(h.pid, nullptr, 0);
        ASSERT_EQ(status, 0) << "start " << i;
    }
    fs::remove_all(home);
}

}  // namespace
