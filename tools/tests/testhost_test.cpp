// Starts the real vexlo-testhost binary with a fresh data folder and talks
// HTTP to it on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "fixtures.hpp"
#include "host_process.hpp"
#include "sanitizers.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "test_writer.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "zip_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// Every socket of the process: its remote addresses on TCP and UDP.
std::vector<std::string> peers_of(pid_t pid) {
    // Collects the inode numbers behind the descriptors of the process; they tie a row of the
    // kernel's tables to it. The tables alone would not do: /proc/<pid>/net shows the whole
    // network namespace, so the test's own sockets and those of other programs are in them too.
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        // A descriptor can be closed between the listing and this read. The error_code form then
        // gives an empty path, which fails the prefix test below, where the other form would
        // throw.
        auto target = fs::read_symlink(fd.path(), ec).string();
        // "socket:[" has 8 characters and the closing bracket is one more, hence size - 9. For
        // "socket:[12345]", 14 characters long, this is substr(8, 5), "12345".
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> remotes;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        // The first line of each table holds the column titles, so it is read and dropped.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
            // The two queue sizes are joined by a colon, and so are the timer fields, so each pair
            // reads as one word. That makes the inode the tenth word of the row.
            fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            // Addresses stay in the kernel's hexadecimal form, host and port joined by a colon.
            // The tests search for exactly this text, with the arrow in front, so its format must
            // change together with them.
            if (inodes.count(inode)) remotes.push_back(std::string(table) + " " + local + " -> " + remote);
        }
    }
    return remotes;
}

// A raw connection to the host, for requests no HTTP client would send.
struct RawSocket {
    // Stays -1, or goes back to it, when there is no connection. Tests check for that before they
    // send, and the destructor closes only a real descriptor, so a failed connect is not closed
    // twice.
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
    // Two copies would close the same descriptor. With copying deleted there is no move either,
    // which is why the tests that keep many of these hold them through unique_ptr.
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    bool send(std::string_view text) const {
        // MSG_NOSIGNAL turns a write to a connection the host has closed into an error; otherwise
        // SIGPIPE would end the whole test program. A send that took only part of the text counts
        // as failed and is not continued.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // True when the host closes the connection within the time (what it sends first is read and dropped).
    bool closed_within(std::chrono::milliseconds within) const {
        // The end is fixed once and the time left is worked out again in every round, so a host
        // that keeps sending small pieces cannot stretch the wait.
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
            // A host that closes with bytes of ours still unread makes the kernel send a reset, so
            // ECONNRESET is a close as well. Any other error is not taken for one.
            if (n < 0) return errno == ECONNRESET;
        }
    }
    // One answer: its head and as much body as its Content-Length says; what
    // came when the time is up or the host closed the connection.
    std::string receive(std::chrono::milliseconds within) const {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            // Looks through everything received so far after each read, because the blank line
            // that ends the head may be split between two reads.
            if (auto head_end = got.find("\r\n\r\n"); head_end != std::string::npos) {
                static const std::regex kLength("Content-Length: (\\d+)", std::regex::icase);
                std::smatch m;
                const std::string head = got.substr(0, head_end);
                // A head that gives no length counts as having no body. The answer to an open
                // event stream can therefore be taken as soon as its head is whole, instead of
                // when the time is up.
                const std::size_t body = std::regex_search(head, m, kLength) ? std::stoul(m[1]) : 0;
                // The 4 is the blank line itself. With a head of 80 characters and a
                // Content-Length of 1, the answer is whole at 85 bytes.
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
    // st_mode also carries the file type, so it is masked down to the nine permission bits. 0700
    // lets the owner in and nobody else.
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

    // One letter more than the command above: names are matched whole. An unknown command is 404,
    // which sets it apart from a known one that fails with 400.
    auto unknown = ipc("get_efforts", "{}");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    auto viewer = ipc("open_viewer_window", "{}");  // async: answered from the worker
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->body, "null");

    // Nothing but the listening socket and this test's connections on loopback.
    auto peers = peers_of(host.pid);
    // The loop below would pass on an empty list. The host surely has its listening socket, so an
    // empty list means that the search itself went wrong.
    EXPECT_FALSE(peers.empty()) << "the listening socket is found";
    for (const auto& peer : peers) {
        // The first pattern is the loopback address as a little-endian machine prints it, the
        // second the empty peer of a listening socket. The arrow makes both match the remote side
        // only, since the local address may be loopback whatever the peer is.
        bool loopback_or_listening =
            peer.find("-> 0100007F:") != std::string::npos || peer.find("-> 00000000:0000") != std::string::npos;
        EXPECT_TRUE(loopback_or_listening) << peer;
    }
}

TEST_F(TestHost, ThisComputerHasNoPhotosLibraryToAdd) {
    auto available = ipc("photos_library_available", "{}");
    ASSERT_TRUE(available);
    EXPECT_EQ(available->body, "true");
    auto added = ipc("add_photos_library", "{}");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 400);
    EXPECT_EQ(added->body, "\"photos is not available on this computer\"");
    // The refused command must leave nothing behind: a folder row written before the error would
    // show up in this list.
    auto folders = ipc("list_folders", "{}");
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->body, "[]");
}

TEST_F(TestHost, MosaicIsIdleWithNothingToView) {
    auto status = ipc("mosaic_status", "{}");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, R"({"phase":"idle","done":0,"total":0})");
    auto tile = client().Get("/vexlo/mosaic/0/0/0", auth());
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->status, 404);
    EXPECT_EQ(tile->body, "");
    // 348100 is 590 by 590 tiles, over the limit of 250000, which is 500 by 500. The library is
    // empty here and the answer still speaks of the tiles, so the count is judged before any photo
    // is needed.
    auto too_many =
        ipc("mosaic_draft", R"({"args":{"source":{"which":"library"},"target":1,"focus_x":0.5,"focus_y":0.5,)"
                            R"("zoom":1,"paper_w_mm":600,"paper_h_mm":600,"dpi":300,"tile_mm":1,"gap":1,"blend":0}})");
    ASSERT_TRUE(too_many);
    EXPECT_EQ(too_many->body,
              "\"That would be 348100 tiles; the most is 250000. Choose a bigger tile size or a smaller page.\"");
    // The target folder is made first, so that the refusal below can only be about the mosaic that
    // was never built and not about a place that does not exist.
    fs::create_directories(home / "out");
    auto save = ipc("mosaic_save",
                    R"({"choice":{"dir":")" + (home / "out").string() +
                        R"(","name":"mosaic","format":"png","quality":92,"tag":"","library":false,"show":false}})");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->body, "\"Build the mosaic first.\"");
}

TEST_F(TestHost, ServesAGridThumbnailAndThenItsFile) {
    // Paused, the analysis does not read the photo and write its grid picture
    // again after the test has put its own bytes in that file.
    ASSERT_EQ(ipc("analysis_set_paused", R"({"paused":true})")->body, "null");
    const fs::path data = home / "app.vexlo.desktop";
    // A second connection to the file the host already has open. The folder and photo rows are
    // written straight into it, which gives the host a photo to serve without a scan.
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    ASSERT_TRUE(db);
    fs::create_directories(home / "pics");
    auto folder = vexlo::index::FolderStore(*db).add_folder((home / "pics").string());
    ASSERT_TRUE(folder);
    // Rgb8 takes three bytes for each pixel, so 800 by 600 needs 1,440,000 of them. All are 90, an
    // even dark grey.
    vexlo::image::Picture pic{800, 600, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(800 * 600 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    const fs::path file = home / "pics" / "one.jpg";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
    // The size and the time given here, 1000, come back twice below: in the "v" of the address and
    // in the name of the thumbnail file. The time is made up and not read from the file, so both
    // texts are known in advance.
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
    // Only the longer edge is pinned: 800 by 600 fits into 256 with its shape kept, and the
    // shorter edge follows from that.
    EXPECT_EQ(std::max(dims->first, dims->second), 256u);

    // The second answer is the thumbnail file as it is on disk.
    const fs::path thumb =
        data / "thumbs" / "grid" / (std::to_string(*id) + "-1000-" + std::to_string(jpeg->size()) + ".jpg");
    ASSERT_TRUE(fs::exists(thumb));
    // These bytes are no picture. A host that decoded the file, or made the thumbnail anew, could
    // not answer with them, so an equal body below proves that the file is passed on as it is.
    std::ofstream(thumb, std::ios::binary | std::ios::trunc) << "from the file";
    auto second = client().Get(path.c_str(), auth());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "from the file");

    // The id and the token are the same as before and only the case of the route differs, so the
    // 404 shows that routes are matched by exact case.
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
    // A Host header given here takes the place of the one the client would write. The name leads
    // to the same machine and the token is right, so the 403 can only come from comparing the host
    // name literally.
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
    // The two content types have limits of their own, and 100 MB is over both. The last row is too
    // long as well and still gets 403, so the token is judged before the length.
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
        // A host that waited for the announced body would send nothing in these 3 seconds. The
        // answer would then be empty and the check of its first line would fail.
        const std::string answer = s.receive(std::chrono::seconds(3));
        EXPECT_TRUE(answer.starts_with(c.answer)) << c.type << ": " << answer;
        if (c.answer.ends_with("413")) {
            EXPECT_NE(answer.find("Too much was sent at once"), std::string::npos) << answer;
        }
    }
    // The host has to go on working after the refusals, so an ordinary command closes the test.
    EXPECT_EQ(ipc("get_effort", "{}")->body, "2");
}

// Event streams and slow clients each hold a connection of their own, never
// the threads that answer other requests; a client that stops sending is dropped.
TEST_F(TestHost, StreamsAndSlowSocketsDoNotHoldOtherRequests) {
    // The header lines every complete raw request needs, without the blank line that ends a head.
    // The streams add that line themselves; the slow sockets never send it.
    const std::string head_of =
        "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\nX-Vexlo-Token: " + host.token + "\r\n";
    std::vector<std::unique_ptr<RawSocket>> streams, slow;
    for (int i = 0; i < 16; ++i) {
        auto& s = streams.emplace_back(std::make_unique<RawSocket>(host.port));
        ASSERT_TRUE(s->send("GET /events HTTP/1.1\r\n" + head_of + "\r\n"));
        // Waiting for each head before the next stream is opened makes sure that all 16 are really
        // being served when the commands are timed further down.
        EXPECT_TRUE(s->receive(std::chrono::seconds(10)).starts_with("HTTP/1.1 200")) << "stream " << i;
    }
    for (int i = 0; i < 16; ++i) {
        auto& s = slow.emplace_back(std::make_unique<RawSocket>(host.port));
        // Only the request line goes out. Without a blank line the head stays unfinished, and the
        // host has to keep the connection and wait for more.
        ASSERT_TRUE(s->send("POST /ipc/build_info HTTP/1.1\r\n"));
    }
    // One more header line each second keeps the slow sockets within the read time-out.
    std::atomic<bool> dripping{true};
    std::jthread drip([&] {
        for (int n = 0; dripping; ++n) {
            for (auto& s : slow) s->send("X-Slow-" + std::to_string(n) + ": 1\r\n");
            // The pause of a second is cut into ten steps, so that the thread notices a cleared
            // flag within about a tenth of a second and join() returns soon.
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
    // The thread has to be gone before the sockets are watched: each further header line would end
    // the very silence that the host is supposed to notice.
    drip.join();
    // Once they are silent the host drops them after its read time-out.
    for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(20))) << "a silent socket is still open";
}

// The peak resident memory of a process, in MiB.
long peak_mib(pid_t pid) {
    // VmHWM is the highest resident size the process has ever had, so it never falls and the
    // difference of two readings is growth of the peak. The kernel gives it in KiB: "VmHWM: 51200
    // kB" becomes 50. The result is -1 when the line cannot be found, for instance because the
    // process is gone.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Connections without the token that send a byte now and then are closed once
// their head is late, and never keep a command out meanwhile.
TEST_F(TestHost, TricklingConnectionsAreCutOffAndNeverKeepCommandsOut) {
    // Two rounds, with few connections and with many: a shortage of threads or places may show
    // with 300 and stay hidden with 16.
    for (const int count : {16, 300}) {
        std::vector<std::unique_ptr<RawSocket>> slow;
        for (int i = 0; i < count; ++i) {
            slow.push_back(std::make_unique<RawSocket>(host.port));
            slow.back()->send("POST /ipc/build_info HTTP/1.1\r\n");
        }
        std::atomic<bool> trickling{true};
        std::jthread trickle([&] {
            while (trickling) {
                // One byte without a line end only lengthens the same unfinished header line.
                // Something arrives every quarter of a second, so a time-out on silence would
                // never strike; only a limit on the whole head can close these. MSG_DONTWAIT keeps
                // one full socket from holding up the bytes for all the others.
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
        // The time is printed for whoever reads the log and is not checked. What the test demands
        // is an answer with status 200.
        std::printf("[ measured ] with %d trickling connections build_info answered in %lld ms\n", count,
                    static_cast<long long>(took.count()));
        // The trickle is still running here and is stopped only after this loop. The connections
        // have to be closed although bytes keep coming, which is the difference from the silent
        // sockets of the test above.
        for (auto& s : slow) EXPECT_TRUE(s->closed_within(std::chrono::seconds(15))) << count << ": one is still open";
        trickling = false;
    }
}

// A chunked body is read across its chunks, extensions and trailers; one
// that does not read as chunks is refused.
TEST_F(TestHost, AChunkedBodyIsReadAcrossItsChunks) {
    // The sizes are hexadecimal and leave out the line ends. The first body comes in 6 and 5
    // bytes, together the 11 that the second row sends as "b"; "A" is 10. A 400 that names `ids`
    // is a good sign in these rows: the parts were joined and parsed, and only the type of the
    // value was refused. In the last row one byte is announced, and "}" stands where the line end
    // is due.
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
        // The search starts at the blank line after the head, so text in a header cannot stand in
        // for what the body has to say.
        EXPECT_NE(answer.find(c.body_has, answer.find("\r\n\r\n")), std::string::npos) << c.what << ": " << answer;
    }
}

// A chunked body says nothing of its length: it is cut at the limit as it
// arrives, so sending 100 MB costs the host no more than the limit.
TEST_F(TestHost, AChunkedBodyIsRefusedAtItsLimitAsItArrives) {
    // Hexadecimal 100000 is 1048576, the same as 1 << 20, so each piece is one chunk of exactly 1
    // MiB with its framing. The closing chunk of size zero is never sent: the body has no end, and
    // a host that waited for one would not answer at all.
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
            // Waits for both directions at once. The host may answer and stop reading in the
            // middle of the body; a test that only wrote would fill the socket's buffer and never
            // see the answer.
            pollfd p{s.fd, POLLIN | POLLOUT, 0};
            if (::poll(&p, 1, 20000) <= 0) break;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                answer = s.receive(std::chrono::seconds(5));
                break;
            }
            // A send may take only part of a piece, and the remainder is where to go on. A piece
            // is 1048586 bytes long with its framing, so after 1500000 bytes the second one
            // continues at 451414. Restarting it would break the chunk framing and earn a
            // different refusal.
            const std::size_t at = sent % piece.size();
            const ssize_t n = ::send(s.fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            // EAGAIN only says that the buffer is full just now, and the next poll waits for room.
            // Any other error means that the connection is gone and ends the sending.
            if (n < 0 && errno != EAGAIN) break;
            if (n > 0) sent += std::size_t(n);
        }
        // The loop can also end on a failed send, which happens when the host has answered and
        // closed. Its answer may still lie in the receive buffer, so it is asked for once more.
        if (answer.empty()) answer = s.receive(std::chrono::seconds(5));
        const long after = peak_mib(host.pid);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << c.target << ": " << answer.substr(0, 200);
        EXPECT_NE(answer.find("Too much was sent at once"), std::string::npos) << answer.substr(0, 200);
        // The kernel takes bytes the host never reads, so a little more than the limit can leave
        // here. The allowance of 32 MiB makes the bounds 40 and 80 MiB, both clearly under the 100
        // a host without a cut would take.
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
    // rfind with position 0 can only match at the very start, so this is a prefix test; a charset
    // may follow the type.
    EXPECT_EQ(first->get_header_value("Content-Type").rfind("text/html", 0), 0u);
    std::string policy = first->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;

    // The page holds the token for its own client, which no other origin can read.
    EXPECT_NE(first->body.find("<meta name=\"vexlo-token\" content=\"" + host.token + "\">"), std::string::npos);

    // The cookie alone opens every route that reads afterwards; commands want the header.
    httplib::Headers with_cookie = {{"Cookie", "vexlo_token=" + host.token}};
    // The page does its own routing: "/people" returns the same bytes as "/", so an address inside
    // the page can be opened or reloaded directly.
    auto people = c.Get("/people", with_cookie);
    EXPECT_EQ(people->status, 200);
    EXPECT_EQ(people->body, first->body);
    auto call = c.Post("/ipc/is_debug_build", with_cookie, "{}", "application/json");
    EXPECT_EQ(call->status, 403);
    EXPECT_EQ(first->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(host.port));

    // The scheme answers under /vexlo/, without the wildcard CORS header.
    auto thumb = c.Get("/vexlo/grid/1", with_cookie);
    ASSERT_TRUE(thumb);
    // The library is empty, so 404 is the right answer for this id. It also shows that the cookie
    // was accepted, since without a credential the status would be 403.
    EXPECT_EQ(thumb->status, 404);
    EXPECT_EQ(thumb->get_header_value("Access-Control-Allow-Origin"), "");
}

TEST_F(TestHost, EventsReachTheEventStream) {
    std::atomic<bool> got{false};
    // Written only by the reader thread and read here only after join(), so it needs no lock. The
    // flag beside it is atomic because it is polled while the thread runs.
    std::string received;
    std::thread reader([&] {
        auto c = client();
        // The stream has no end of its own. Returning false from the receiver is how the client
        // leaves it, and that is what lets join() return.
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            received.append(data, n);
            if (received.find("data: {\"a\":1}") != std::string::npos) {
                got = true;
                return false;
            }
            return true;
        });
    });
    // An event sent before the stream is connected may reach nobody, and the test cannot see when
    // the connection stands. So the event is sent again every 50 ms until one copy has arrived.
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

TEST_F(TestHost, ScanningAFolderStoresItsPhotosAndServesTheirThumbnails) {
    fs::create_directories(home / "pics");
    // Three different pictures: copies of one would be found as duplicates.
    for (int i = 0; i < 3; ++i) {
        // The greys are 40, 100 and 160, far enough apart to stay different after the JPEG
        // encoding.
        vexlo::image::Picture pic{320, 240, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(320 * 240 * 3, std::uint8_t(40 + 60 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        std::ofstream(home / "pics" / (std::string(1, char('a' + i)) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }

    // The event stream is connected before the scan starts.
    std::atomic<bool> connected{false}, done{false};
    std::mutex mu;
    std::string received;
    std::thread reader([&] {
        auto c = client();
        c.set_read_timeout(60, 0);
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            std::lock_guard lock(mu);
            received.append(data, n);
            if (received.find("event: viewer-test") != std::string::npos) connected = true;
            // The reader ends itself on this event, so the join() further down doubles as the wait
            // for the end of the scan.
            if (received.find("event: scan-done") != std::string::npos) {
                done = true;
                return false;
            }
            return true;
        });
    });
    ASSERT_TRUE(eventually(
        [&] {
            if (connected) return true;
            client().Post("/emit/viewer-test", auth(), "{}", "application/json");
            return false;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50)));

    nlohmann::json args = {{"paths", {(home / "pics").string()}}};
    auto start = ipc("scan_folders", args.dump());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->body, R"({"folder_ids":[1],"queued":false})");
    reader.join();
    // join() also returns when the stream breaks off or stays silent for the 60 seconds set above.
    // The flag tells whether the event really came.
    ASSERT_TRUE(done.load());
    {
        std::lock_guard lock(mu);
        EXPECT_NE(received.find("event: scan-done\ndata: {\"folders\":1,\"found\":3}\n"), std::string::npos)
            << received;
        // The first and the last match are at the same place, so the event was sent once for the
        // scan and not once for every file or folder.
        EXPECT_EQ(received.find("event: scan-done"), received.rfind("event: scan-done"));
    }

    // The pipeline stores the rows.
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "3"; })) << ipc("count_photos", "{}")->body;
    auto photos = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body);
    ASSERT_EQ(photos.size(), 3u);
    for (const auto& p : photos) {
        // The "v" is built from the row's own time and size, joined by a hyphen, the same form the
        // thumbnail files carry in their names.
        const std::string path = "/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>()) +
                                 "?v=" + std::to_string(p.at("mtime").get<std::int64_t>()) + "-" +
                                 std::to_string(p.at("size").get<std::int64_t>());
        auto thumb = client().Get(path.c_str(), auth());
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->status, 200) << path;
        EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
        auto dims = vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(thumb->body.data()), thumb->body.size()));
        ASSERT_TRUE(dims);
        EXPECT_EQ(std::max(dims->first, dims->second), 256u);
    }
}

TEST(TestHostStart, AFailedSetUpEndsWithItsTextAndStatus101) {
    // mkdtemp writes the chosen name over the X characters, so the template has to be an array
    // that can be changed and not a pointer to a literal.
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    fs::path home = ::mkdtemp(tmpl);
    { std::ofstream(home / "app.vexlo.desktop") << "not a folder"; }
    Host h = start(home);
    // A host whose set-up fails never prints the line with its port, and start() then leaves the
    // port at 0. The other tests take a port above 0 as the sign of a good start.
    EXPECT_EQ(h.port, 0);
    ::fcntl(h.err, F_SETFL, 0);
    // The flags were cleared just above, O_NONBLOCK with them, so reading waits for the dying
    // process to write its message instead of finding the pipe empty.
    std::string err = read_all(h.err);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: "), std::string::npos) << err;
    EXPECT_EQ(finish(h), 101);
    fs::remove_all(home);
}

}  // namespace

namespace {

// A fresh data home whose library (with its folder "/photos") `seed` fills
// before any host starts.
fs::path seeded_home(const std::function<void(vexlo::index::Db&, std::int64_t folder)>& seed) {
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const fs::path data = home / "app.vexlo.desktop";
    fs::create_directories(data);
    // Only the owner may enter, the same 0700 that the first test expects of a data folder the
    // host has made itself.
    fs::permissions(data, fs::perms::owner_all);
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    // This function returns a value, so an ASSERT, which returns without one, would not compile
    // here. EXPECT notes the failure and the line below leaves by hand. The text after << is only
    // worked out on failure, so error() is not called on a good result.
    EXPECT_TRUE(db) << db.error().log_form();
    if (!db) return home;
    auto folder = vexlo::index::FolderStore(*db).add_folder("/photos");
    EXPECT_TRUE(folder);
    if (folder) seed(*db, *folder);
    return home;
}

// A host started over a library seeded in its data folder beforehand.
struct SeededTestHost : TestHost {
    std::vector<std::int64_t> ids;  // in the order seeded

    // Takes the place of the base set-up, which is not called, because the rows have to be in the
    // file before the host opens it. The tear-down is still the inherited one.
    void SetUp() override {
        home = seeded_home([&](vexlo::index::Db& db, std::int64_t folder) {
            // In the order of the ids: 2014, undated, 2020, undated, 2017. Newest first with the
            // undated ones last, and those by falling id, gives ids 2, 4, 0, 3, 1, the order the
            // tests below spell out.
            const std::optional<std::int64_t> times[] = {1'400'000'000, std::nullopt, 1'600'000'000, std::nullopt,
                                                         1'500'000'000};
            int n = 0;
            for (const auto& t : times) {
                vexlo::core::PhotoMeta m;
                m.taken_at = t;
                // Only rows are made and no such files exist. That is enough for tests that list,
                // hide and count.
                auto id = vexlo::index::PhotoStore(db).upsert_photo(folder, "/photos/" + std::to_string(n++) + ".jpg",
                                                                    10, 0, m);
                ASSERT_TRUE(id);
                ids.push_back(*id);
            }
        });
        host = start(home);
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }

    std::vector<std::int64_t> page(int offset, int limit) {
        auto r =
            ipc("list_photos", R"({"offset":)" + std::to_string(offset) + R"(,"limit":)" + std::to_string(limit) + "}");
        EXPECT_TRUE(r);
        // A failed request becomes an empty list, so that the caller's comparison fails in its own
        // words instead of reaching into an answer that is not there.
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << r->body;
        std::vector<std::int64_t> out;
        for (const auto& p : nlohmann::json::parse(r->body)) out.push_back(p.at("id").get<std::int64_t>());
        return out;
    }
};

TEST_F(SeededTestHost, ListPhotosPagesNewestFirstWithUndatedLast) {
    EXPECT_EQ(page(0, 2), (std::vector<std::int64_t>{ids[2], ids[4]}));
    // This page crosses the border: the oldest dated photo, then the first undated one. Among the
    // undated the higher id leads, so ids[3] comes before ids[1].
    EXPECT_EQ(page(2, 2), (std::vector<std::int64_t>{ids[0], ids[3]}));
    EXPECT_EQ(page(4, 2), (std::vector<std::int64_t>{ids[1]}));
    // Values out of range are brought into it and not refused: the offset -3 acts as 0 and the
    // limit 0 as 1, which leaves just the newest photo.
    EXPECT_EQ(page(-3, 0), (std::vector<std::int64_t>{ids[2]}));
    auto count = ipc("count_photos", "{}");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->body, "5");
}

TEST_F(SeededTestHost, SlideshowsFilterSetsAndSystemPictures) {
    struct Case {
        const char* command;
        std::string body;
        int status;
        std::string reply;  // the whole reply, or "" when checked below
    };
    // Blanks around the name, one id given twice and one that does not exist. The reply has to be
    // a slideshow called "Trip" with a count of 1, so names are trimmed, repeated ids count once
    // and unknown ones are dropped.
    const std::string trip = R"({"name":" Trip ","kind":"fixed","ids":[)" + std::to_string(ids[0]) + "," +
                             std::to_string(ids[0]) + R"(,999999],"setId":null})";
    // The rows run in order on one host, and the order matters: "BEACH" clashes only because "
    // Beach " was saved before it, trimmed and compared without regard to case. That set was sent
    // with both `since` and `recentDays`, and the reply keeps only the recent days: `since` is
    // null.
    const std::vector<Case> cases = {
        {"create_slideshow", R"({"name":"  ","kind":"fixed","ids":[],"setId":null})", 400,
         R"("Type a name for the slideshow.")"},
        {"create_slideshow", R"({"name":"Live","kind":"live","ids":[],"setId":null})", 400,
         R"("Choose a filter set.")"},
        {"create_slideshow", trip, 200, ""},
        {"save_filter_set", R"({"name":"  Beach ","view":{"since":1000,"recentDays":30}})", 200,
         R"({"id":1,"name":"Beach","filter":{"folder_id":null,"kind":null,"bounds":null,"since":null,"until":null,)"
         R"("tag":null,"person":null,"camera":null,"utag":null,"label":null,"recent_days":30,"set_name":"Beach"}})"},
        {"save_filter_set", R"({"name":"BEACH","view":null})", 400, R"("A filter set with that name already exists.")"},
        {"set_desktop_picture", R"({"id":999})", 400, R"("That photo is not in the library.")"},
        {"slideshow_daily_now", "{}", 200, "[]"},
        {"os_revert", R"({"what":"Desktop"})", 200,
         R"(["Your desktop picture is already your own.","Your lock screen picture is already your own.",)"
         R"("Vexlo is not your screen saver.",)"
         R"("The daily photo is stopped. The pictures now on your desktop and lock screen stay."])"},
        {"list_screens", "{}", 200, R"([{"width":1920,"height":1080,"primary":true,"current":true}])"},
        {"enter_full_screen", R"({"screen":0})", 200, "null"},
        {"leave_full_screen", "{}", 200, "null"},
    };
    for (const auto& c : cases) {
        auto r = ipc(c.command, c.body);
        ASSERT_TRUE(r) << c.command;
        EXPECT_EQ(r->status, c.status) << c.command << " " << r->body;
        if (!c.reply.empty()) {
            EXPECT_EQ(r->body, c.reply) << c.command;
        }
        // The reply to a good creation is not compared as a whole; just the trimmed name and the
        // count of photos are checked in it.
        if (std::string_view(c.command) == "create_slideshow" && c.status == 200) {
            const auto made = nlohmann::json::parse(r->body);
            EXPECT_EQ(made["name"], "Trip");
            EXPECT_EQ(made["count"], 1);
        }
    }
    // The refused picture and the revert must not have written a desktop picture into the data
    // folder.
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "slideshow" / "desktop.jpg"));
}

// The "data: " texts of the events of one name, in order of arrival.
std::vector<std::string> payloads_of(const std::string& stream, const std::string& name) {
    std::vector<std::string> out;
    // The event line and its data line are searched as one text, so a name can only match when it
    // is complete: "undo" would not find "undo-event".
    const std::string head = "event: " + name + "\ndata: ";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        const auto start = at + head.size();
        const auto end = stream.find('\n', start);
        // The stream is collected in pieces, and its last payload may still lack its line end.
        // Such a payload is left out until a later call, so that half a text is never returned.
        if (end == std::string::npos) break;
        out.push_back(stream.substr(start, end - start));
    }
    return out;
}

// A page of another local origin makes the browser send the cookie along
// (cookies do not tell ports apart): nothing it sends may act.
TEST_F(SeededTestHost, RequestsOfAnotherOriginOrWithOnlyTheCookieDoNothing) {
    // A neighbouring port makes another origin on the same host. Port 65535 has no neighbour above
    // it, so 1 is taken then.
    const std::string other = "http://127.0.0.1:" + std::to_string(host.port == 65535 ? 1 : host.port + 1);
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port);
    const std::string cookie = "vexlo_token=" + host.token;
    const std::string hide = R"({"ids":[)" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "]}";
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    // Each row carries a credential that is right in itself, in the cookie or in the header. What
    // has to get it refused is where the request says it comes from or, in the first row, that a
    // command was sent with the cookie only.
    const Case refused[] = {
        {"the cookie alone", {{"Cookie", cookie}}},
        {"the cookie from another origin", {{"Cookie", cookie}, {"Origin", other}, {"Sec-Fetch-Site", "same-site"}}},
        {"the header from another origin", {{"X-Vexlo-Token", host.token}, {"Origin", other}}},
        {"the header from another site", {{"X-Vexlo-Token", host.token}, {"Sec-Fetch-Site", "cross-site"}}},
        {"an opaque origin", {{"X-Vexlo-Token", host.token}, {"Origin", "null"}}},
    };
    for (const auto& c : refused) {
        auto r = client().Post("/ipc/hide_photos", c.headers, hide, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
    }
    EXPECT_EQ(page(0, 10).size(), 5u) << "nothing was hidden";
    // Reading from another origin is refused too, the cookie notwithstanding.
    for (const char* path : {"/", "/events", "/vexlo/grid/1"}) {
        // A page on another port of the same host counts as "same-site" for a browser, though not
        // as "same-origin". This is the case in which the cookie does come along.
        auto r = client().Get(path, {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}});
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
    }

    // The page's own client: the header, from its own origin.
    auto own_call = client().Post("/ipc/hide_photos",
                                  {{"X-Vexlo-Token", host.token}, {"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
                                  hide, "application/json");
    ASSERT_TRUE(own_call);
    EXPECT_EQ(own_call->status, 200);
    // The same body that was refused five times now hides its two photos, 5 less 2. So the
    // refusals above were not due to a fault in the request itself.
    EXPECT_EQ(page(0, 10).size(), 3u);
}

TEST_F(SeededTestHost, HideThenUndoRestoresTheRowsAndAnnouncesBothSteps) {
    std::mutex mu;
    std::string received;
    std::atomic<bool> connected{false}, done{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            connected = true;
            std::lock_guard lock(mu);
            received.append(data, n);
            // The receiver runs only when something arrives, so `done` alone cannot end the
            // reader; one more event has to follow it. Two undo events end it without any help.
            return payloads_of(received, "undo-event").size() < 2 && !done;
        });
    });
    // The stream is open once a probe event has come through it.
    ASSERT_TRUE(eventually([&] {
        if (connected) return true;
        client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
        return false;
    }));

    const std::string ids_arg = "[" + std::to_string(ids[0]) + "," + std::to_string(ids[2]) + "]";
    auto hidden = ipc("hide_photos", R"({"ids":)" + ids_arg + "}");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 200);
    EXPECT_EQ(hidden->body, "2");
    EXPECT_EQ(page(0, 10), (std::vector<std::int64_t>{ids[4], ids[3], ids[1]}));

    auto undone = ipc("undo", "{}");
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->status, 200);
    EXPECT_EQ(undone->body, "null");
    EXPECT_EQ(page(0, 10), (std::vector<std::int64_t>{ids[2], ids[4], ids[0], ids[3], ids[1]}));

    // The result is not checked here. If an event is missing, the flag still gets set and the
    // reader joined, and the count further down fails with the whole stream printed.
    eventually([&] {
        std::lock_guard lock(mu);
        return payloads_of(received, "undo-event").size() >= 2;
    });
    // The flag has to be set before the event is sent. The other way round the reader could take
    // that event while `done` is still false and then wait for data that never comes.
    done = true;
    client().Post("/emit/viewer-probe", auth(), "{}", "application/json");  // wakes the reader
    reader.join();
    const auto events = payloads_of(received, "undo-event");
    ASSERT_EQ(events.size(), 2u) << received;
    // Each event carries the state after its step. The label stands under "undo" after the hiding
    // and has moved to "redo" after the undoing.
    EXPECT_EQ(events[0], R"({"what":"done","label":"Hid 2 photos","note":true,"tables":["photos"],)"
                         R"("state":{"undo":"Hid 2 photos","redo":null}})");
    EXPECT_EQ(events[1], R"({"what":"undone","label":"Hid 2 photos","note":true,"tables":["photos"],)"
                         R"("state":{"undo":null,"redo":"Hid 2 photos"}})");
}

TEST_F(TestHost, FacetCountsOfAnEmptyLibrary) {
    auto r = ipc("facet_counts", R"({"tripDates":false,"tripWindows":[]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The 14 zeros belong to the 14 group names by position: a group without photos keeps its
    // place as a 0, or the later counts would slide under the wrong names.
    EXPECT_EQ(r->body, R"({"photos":0,"videos":0,"folders":[],"tags":[],"tag_groups":[0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                       R"("tag_group_names":["People","Occasions","Activities","Settings","Places","Sky and weather",)"
                       R"("Animals","Plants","Vehicles","Food and drink","Art","Things","Documents and screens",)"
                       R"("Photo style"],"people":[],"trips":[],"recent":0,"cameras":[],"no_location":0})");
    // Left out, `tripDates` is an error that names the field; it does not quietly count as false.
    auto refused = ipc("facet_counts", R"({"tripWindows":[]})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("`tripDates`"), std::string::npos) << refused->body;
}

// The mail commands' answers over HTTP; the test host keeps passwords in memory.
TEST_F(TestHost, MailCommandsAnswerTheirSentences) {
    struct Case {
        const char* name;
        const char* args;
        int status;
        const char* body;
    };
    // The rows share one host and run in order: "ann" is refused only because "Ann" was saved
    // before, so nicknames are compared without regard to case. Inside the raw string \n is JSON's
    // escape, so the subject really contains a line break. Photo 1 does not exist in this empty
    // library, so the answer about the subject shows that the text is checked first.
    const Case cases[] = {
        {"email_info", R"({"ids":[],"lang":"en"})", 200,
         R"({"count":0,"photos":0,"videos":0,"total_bytes":0,"largest_bytes":0,"subject":""})"},
        {"email_photos", R"({"ids":[1],"lang":"en","mode":"asis","limitMb":20,"subject":"a\nb","to":"","body":""})",
         400, R"("The subject has to be on one line.")"},
        {"get_mail_account", "{}", 200, R"({"account":null,"has_password":false})"},
        {"send_test_email", "{}", 400, R"("Set up your email account first.")"},
        {"save_mail_account",
         R"({"account":{"email":"me@x.com","provider":"other","host":"smtp.x.com","port":0,"security":"ssl","limit_mb":20}})",
         400, R"("The port must be between 1 and 65535.")"},
        {"save_contact", R"({"contact":{"nickname":"Ann","email":"ann@x.com"}})", 200,
         R"({"id":1,"nickname":"Ann","name":null,"email":"ann@x.com"})"},
        {"save_contact", R"({"contact":{"nickname":"ann","email":"ann2@x.com"}})", 400,
         R"("There is already a contact called \"ann\".")"},
        {"email_onedrive_link", R"({"ids":[1],"subject":null,"to":"@x.com","body":""})", 400,
         R"("“@x.com” is not an email address.")"},
        {"onedrive_connected", "{}", 200, "false"},
    };
    for (const auto& c : cases) {
        auto r = ipc(c.name, c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << " " << r->body;
        EXPECT_EQ(r->body, c.body) << c.name;
    }
}

// A share link for an item that is there, before any sign-in, asks for one.
TEST_F(TestHost, AShareLinkNeedsTheCloudDriveFirst) {
    fs::create_directories(home / "pics");
    vexlo::image::Picture pic{32, 24, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(32 * 24 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    std::ofstream(home / "pics" / "a.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    ASSERT_TRUE(ipc("scan_folders", nlohmann::json{{"paths", {(home / "pics").string()}}}.dump()));
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "1"; })) << ipc("count_photos", "{}")->body;
    // The id stays a JSON value and goes back into the next request as it came, with no need to
    // name its number type.
    const auto id = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":1})")->body).at(0).at("id");
    auto r = ipc("get_share_link", nlohmann::json{{"ids", {id}}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"("Connect OneDrive first.")");
}

// Fakes of the outside services on one server of 127.0.0.1: the tile server,
// the geocoder, the landmark search (its editions under "/wiki-{lang}") and
// the question service. Every request is logged by its path.
struct OutsideServices {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    // Mutable so that requests(), which is const, can still lock it. The server's threads add to
    // the list while a test reads it.
    mutable std::mutex mu;
    std::vector<std::string> asked;

    OutsideServices() {
        // Noted before the answer goes out: the logger runs after it, so a
        // test could read the list before the last request is in it.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu);
            asked.push_back(req.path);
            // Unhandled tells the server to go on to the routes below; this handler only takes
            // note of the path.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The body repeats the path that was asked for, so a test can tell from the bytes which
        // tile it got, also from the copy kept on disk.
        server.Get(R"(/(\d+)/(\d+)/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("\x89PNG tile " + req.path, "image/png");
        });
        server.Get("/reverse", [](const httplib::Request& req, httplib::Response& res) {
            const std::string lat = req.get_param_value("lat");
            // A position to play the broken service with. The latitude arrives as text with five
            // decimals, so a request for 1 is compared as "1.00000". The cast to void gives this
            // return the same type as the others, which a lambda without a stated return type
            // needs.
            if (lat == "1.00000") return void(res.status = 503);
            // The one position that has a name here, and only when it is asked for in English.
            // Anything else gets the geocoder's "Unable to geocode", sent with status 200 like a
            // good answer.
            if (lat == "52.51630" && req.get_param_value("accept-language") == "en")
                return res.set_content(R"({"address":{"city":"Berlin","state":"Berlin","country":"Germany"}})",
                                       "application/json");
            res.set_content(R"({"error":"Unable to geocode"})", "application/json");
        });
        server.Get(R"(/wiki-en/w/api.php)", [](const httplib::Request& req, httplib::Response& res) {
            // The position comes as one parameter, latitude and longitude joined by a bar and
            // written with the same five decimals. Other positions have no landmark, which is an
            // empty list and not an error.
            if (req.get_param_value("gscoord") == "52.51630|13.37770")
                return res.set_content(R"({"query":{"geosearch":[{"title":"Brandenburg Gate","dist":40.5}]}})",
                                       "application/json");
            res.set_content(R"({"query":{"geosearch":[]}})", "application/json");
        });
        // The install id is echoed in the answer, so a test can see that the host passed it on in
        // this header.
        server.Post("/v1/ask", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(R"({"text":"asked )" + req.get_header_value("X-Install-Id") + R"("})", "application/json");
        });
        server.Post("/v1/feedback",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("thanks", "text/plain"); });
        // The port is bound before the thread starts, so base() already has the real number when
        // the host's command line is put together.
        port = server.bind_to_any_port("127.0.0.1");
        listener = std::thread([this] { server.listen_after_bind(); });
    }
    ~OutsideServices() {
        // stop() makes the listening call return. Without it join() would wait for ever.
        server.stop();
        listener.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mu);
        return asked;
    }
};

struct PlacesHost : TestHost {
    std::unique_ptr<OutsideServices> outside;

    void SetUp() override {
        outside = std::make_unique<OutsideServices>();
        ASSERT_GT(outside->port, 0);
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        const std::string base = outside->base();
        // The braces are passed on as they are and the host puts the language in: "en" makes it
        // "/wiki-en", the path the fake search answers under.
        host = start(home, {"--endpoint", "tiles=" + base, "--endpoint", "geocoder=" + base, "--endpoint",
                            "wiki=" + base + "/wiki-{lang}", "--endpoint", "ask=" + base});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    void TearDown() override {
        // The host goes first, so that its last requests still find a server; the fakes are taken
        // down after it.
        TestHost::TearDown();
        outside.reset();
    }
    httplib::Result get(const std::string& path) { return client().Get(path.c_str(), auth()); }
    std::int64_t place_rows() const {
        // Reads the places file beside the running host, opened for reading only. Any failure
        // gives -1, which no test expects as a count, so it cannot pass for an empty table.
        auto conn = vexlo::index::sql::Connection::open((home / "app.vexlo.desktop" / "places.db").string(),
                                                        vexlo::index::sql::OpenMode::ReadOnly);
        if (!conn) return -1;
        auto n = conn->query_int64("SELECT count(*) FROM places");
        return n && *n ? **n : -1;
    }
};

TEST_F(PlacesHost, TilesAreFetchedOnceByAddressAndKept) {
    // Zoom 20 is one deeper than the deepest tile fetched below. The list of requests at the end
    // has no entry for it, so it was refused without asking the tile server.
    auto refused = get("/vexlo/tile/20/0/0");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);

    // Both rounds must give the same bytes, while the list at the end holds the tile once: the
    // second answer came from the copy that was kept.
    for (int round = 0; round < 2; ++round) {
        auto world = get("/vexlo/tile/0/0/0");
        ASSERT_TRUE(world);
        EXPECT_EQ(world->status, 200);
        EXPECT_EQ(world->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(world->body, "\x89PNG tile /0/0/0.png");
    }
    std::ifstream kept(home / "app.vexlo.desktop" / "tiles" / "0" / "0" / "0.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "\x89PNG tile /0/0/0.png");

    // A zoom level has two to its power tiles along each side, so at 19 they run from 0 to 524287
    // and this is the very last one, in the far corner.
    auto deepest = get("/vexlo/tile/19/524287/524287");
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->status, 200);
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/0/0/0.png", "/19/524287/524287.png"}));
}

TEST_F(PlacesHost, PlaceForNamesAPositionOnceAndRefusesImpossibleOnes) {
    // Just beyond the pole. Such a position is no error but has no name: status 200 with null, no
    // request sent outside and no row stored.
    auto impossible = ipc("place_for", R"({"lat":90.0001,"lon":0,"lang":"en"})");
    ASSERT_TRUE(impossible);
    EXPECT_EQ(impossible->status, 200);
    EXPECT_EQ(impossible->body, "null");
    EXPECT_TRUE(outside->requests().empty());
    EXPECT_EQ(place_rows(), 0);

    for (int round = 0; round < 2; ++round) {
        auto berlin = ipc("place_for", R"({"lat":52.5163,"lon":13.3777,"lang":"en"})");
        ASSERT_TRUE(berlin);
        EXPECT_EQ(berlin->status, 200);
        // The geocoder gives Berlin as city and as state; the locality has it once, followed by
        // the country.
        EXPECT_EQ(berlin->body, R"({"landmark":"Brandenburg Gate","locality":"Berlin, Germany"})");
    }
    // One question to each service although the place was asked for twice. The second answer came
    // from the single row that place_rows() counts next.
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/reverse", "/wiki-en/w/api.php"}));
    EXPECT_EQ(place_rows(), 1);

    // The fake answers 503 for this latitude. A service that is down has to be told apart from a
    // place without a name: this is a 400 with a sentence, not null.
    auto down = ipc("place_for", R"({"lat":1,"lon":1,"lang":"en","background":true})");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 400);
    EXPECT_EQ(down->body, R"("Vexlo can't reach the map service to name this place.")");
}

TEST_F(PlacesHost, TheRelayRefusesABadInstallIdAndPassesAnswersOn) {
    const std::string id = "0123abcd-0123-4567-89ab-0123456789ab";
    // One character short of the 36 an install id has. The relay answers 200 itself and puts the
    // refusal in the inner status, so a caller reads a bad id the same way as a refusal by the
    // service.
    auto refused = ipc("ask_vexlo", R"({"installId":")" + id.substr(1) + R"(","body":"{}"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(refused->body, R"({"status":400,"body":""})");
    EXPECT_TRUE(outside->requests().empty());

    auto asked = ipc("ask_vexlo", R"({"installId":")" + id + R"(","body":"{\"q\":1}"})");
    ASSERT_TRUE(asked);
    // The service's answer is JSON carried as text inside JSON, which is why its quotes arrive
    // escaped. It is handed on unopened; the plain "thanks" below passes the same way.
    EXPECT_EQ(asked->body, R"({"status":200,"body":"{\"text\":\"asked )" + id + R"(\"}"})");
    auto noted = ipc("ask_feedback", R"({"installId":")" + id + R"(","body":"{}"})");
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->body, R"({"status":200,"body":"thanks"})");
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/v1/ask", "/v1/feedback"}));
}

// ---- real-world files ------------------------------------------------------

std::string run_tool(const std::vector<std::string>& argv) {
    std::string out;
    // EXPECT and not ASSERT, since the function returns the tool's output. A missing or failing
    // tool is reported by its name, and the test goes on with whatever was printed.
    EXPECT_EQ(vexlo::image::testing::run(argv, &out), 0) << argv.front();
    return out;
}

// Some phones write their GPS position as SRATIONAL: turns the RATIONAL
// latitude and longitude entries that exiftool wrote into that type.
void make_gps_signed(const fs::path& jpeg) {
    auto bytes = vexlo::image::testing::read_bytes(jpeg.string());
    int patched = 0;
    for (std::uint8_t tag : {2, 4}) {
        // The first eight bytes of a directory entry in each byte order: the tag (2 is the
        // latitude, 4 the longitude), the type 5 for RATIONAL, and the count 3 for degrees,
        // minutes and seconds.
        const std::uint8_t le[] = {tag, 0, 5, 0, 3, 0, 0, 0}, be[] = {0, tag, 0, 5, 0, 0, 0, 3};
        for (const auto* pattern : {le, be}) {
            auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
            // The file uses one of the two byte orders, so for each tag one pattern is expected to
            // find nothing.
            if (at == bytes.end()) continue;
            // Type 10 is SRATIONAL. The low byte of the type is the third byte in little-endian
            // files and the fourth in big-endian ones. The values need no change: both types are
            // pairs of 32-bit numbers, and small positive ones look the same in either.
            at[pattern == le ? 2 : 3] = 10;
            ++patched;
        }
    }
    // One hit for the latitude and one for the longitude. Fewer would mean the picture does not
    // have the type the test is about.
    ASSERT_EQ(patched, 2);
    vexlo::image::testing::write_bytes(jpeg.string(), bytes);
}

// Seconds of an exiftool date's wall-clock reading, taken as UTC.
std::int64_t wall_clock(const std::string& text) {
    std::tm tm{};
    // The first 19 characters are the date and the time, so an offset behind them is cut away:
    // "2019:07:24 11:25:40+03:00" counts as 11:25:40 UTC. timegm then leaves the time zone of the
    // machine out of it.
    EXPECT_TRUE(::strptime(text.substr(0, 19).c_str(), "%Y:%m:%d %H:%M:%S", &tm)) << text;
    return std::int64_t(::timegm(&tm));
}

// Camera and phone files as they come, made with the tools that make them.
void make_real_world_files(const fs::path& dir) {
    using vexlo::image::testing::kConvert;
    using vexlo::image::testing::kExiftool;
    using vexlo::image::testing::kFfmpeg;
    fs::create_directories(dir);
    const auto at = [&](const char* name) { return (dir / name).string(); };
    run_tool({kConvert, "-size", "640x480", "gradient:#3366cc-#ffcc00", at("nokia.jpg")});
    // The # hands exiftool the bare number instead of a name. Orientation 6 means a quarter turn,
    // so this picture of 640 by 480 has to be stored as 480 by 640.
    run_tool({kExiftool, "-q", "-overwrite_original", "-Make=HMD", "-Model=Nokia 7 plus",
              "-DateTimeOriginal=2019:07:24 11:25:40", "-GPSLatitude=60.1699", "-GPSLatitudeRef=N",
              "-GPSLongitude=24.9384", "-GPSLongitudeRef=E", "-Orientation#=6", at("nokia.jpg")});
    make_gps_signed(dir / "nokia.jpg");
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440",
              "-t",
              "2",
              "-c:v",
              "libx265",
              "-x265-params",
              "log-level=error",
              "-tag:v",
              "hvc1",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-metadata",
              "com.apple.quicktime.creationdate=2019-07-24T11:25:40+0300",
              "-metadata",
              "com.apple.quicktime.make=Apple",
              "-metadata",
              "com.apple.quicktime.model=iPhone 11",
              "-metadata",
              "com.apple.quicktime.location.ISO6709=+60.1699+024.9384+010.000/",
              "-movflags",
              "use_metadata_tags",
              at("iphone.mov")});
    // The time is in UTC and there is no local one, so the reader has only the position to tell
    // the hour at the place. The clip above has its local time with its own offset instead.
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=640x360:rate=30",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440",
              "-t",
              "3",
              "-c:v",
              "libx264",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-metadata",
              "creation_time=2021-07-04T16:30:05Z",
              "-metadata",
              "location=+48.8584+002.2945/",
              at("camera.mp4")});
    // The raw material lies beside the scanned folder and not in it. Otherwise the scan and
    // exiftool would both find more than the five finished files.
    const fs::path work = dir.parent_path() / "work";
    fs::create_directories(work);
    const auto tmp = [&](const char* name) { return (work / name).string(); };
    run_tool({kConvert, "-size", "300x200", "xc:red", tmp("red.png")});
    run_tool({kConvert, "-size", "300x200", "xc:blue", tmp("blue.png")});
    run_tool({"/usr/bin/img2webp", "-loop", "0", "-lossy", tmp("red.png"), "-d", "300", tmp("blue.png"), "-o",
              at("anim.webp")});
    run_tool({kConvert, "-size", "500x400", "gradient:", tmp("classic.tif")});
    run_tool({kExiftool, "-q", "-overwrite_original", "-Model=Scanner X", tmp("classic.tif")});
    // The option -8 makes tiffcp write a BigTIFF, whose header and offsets differ from those of
    // the classic file it is made from.
    run_tool({"/usr/bin/tiffcp", "-8", tmp("classic.tif"), at("big.tif")});
}

TEST_F(TestHost, RealWorldFilesAreStoredAsExiftoolReadsThemAndVideosGetTheirGridPicture) {
    const fs::path dir = home / "camera";
    ASSERT_NO_FATAL_FAILURE(make_real_world_files(dir));
    // The expected values come from exiftool's own reading of the same files and are not written
    // down here. -j gives JSON and -n plain numbers, so that positions and durations can be
    // compared without taking texts apart.
    const auto expected =
        nlohmann::json::parse(run_tool({vexlo::image::testing::kExiftool, "-j", "-n", "-ImageWidth", "-ImageHeight",
                                        "-Orientation", "-DateTimeOriginal", "-CreationDate", "-CreateDate", "-Model",
                                        "-GPSLatitude", "-GPSLongitude", "-Duration", "-MIMEType", dir.string()}));
    ASSERT_EQ(expected.size(), 5u);

    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "5"; })) << ipc("count_photos", "{}")->body;
    // The rows are looked up by file name, because the library lists newest first and exiftool in
    // its own order.
    std::map<std::string, nlohmann::json> stored;
    for (const auto& p : nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body))
        stored[fs::path(p.at("path").get<std::string>()).filename().string()] = p;

    for (const auto& e : expected) {
        const std::string name = fs::path(e.at("SourceFile").get<std::string>()).filename().string();
        ASSERT_TRUE(stored.contains(name)) << name;
        const auto& p = stored[name];
        const bool video = e.at("MIMEType").get<std::string>().starts_with("video/");
        EXPECT_EQ(p.at("kind"), video ? "video" : "photo") << name;
        // Pictures turned by their orientation are stored as they are shown.
        const bool turned = e.value("Orientation", 1) >= 5;
        // Orientations from 5 on lie on their side, so width and height change places. A file
        // without an orientation counts as 1, upright.
        EXPECT_EQ(p.at("width"), e.at(turned ? "ImageHeight" : "ImageWidth")) << name;
        EXPECT_EQ(p.at("height"), e.at(turned ? "ImageWidth" : "ImageHeight")) << name;
        EXPECT_EQ(p.at("camera"), e.contains("Model") ? e.at("Model") : nlohmann::json()) << name;
        if (e.contains("GPSLatitude")) {
            ASSERT_TRUE(p.at("gps_lat").is_number()) << name;
            EXPECT_NEAR(p.at("gps_lat").get<double>(), e.at("GPSLatitude").get<double>(), 1e-4) << name;
            // The library and exiftool may round differently on the way from the stored form. One
            // ten-thousandth of a degree is about 11 metres of latitude.
            EXPECT_NEAR(p.at("gps_lon").get<double>(), e.at("GPSLongitude").get<double>(), 1e-4) << name;
        } else {
            EXPECT_TRUE(p.at("gps_lat").is_null()) << name;
        }
        if (video) {
            // exiftool gives seconds and the library milliseconds. The sound and the picture of a
            // clip need not end at the same moment, so a tenth of a second is allowed.
            EXPECT_NEAR(p.at("duration_ms").get<double>(), e.at("Duration").get<double>() * 1000, 100) << name;
        }
        // The capture time: a photo's and a phone's own local reading as it
        // stands; a camera's UTC time moved by its longitude.
        if (e.contains("DateTimeOriginal")) {
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("DateTimeOriginal"))) << name;
        } else if (e.contains("CreationDate")) {
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("CreationDate"))) << name;
        } else if (video) {
            // Every 15 degrees of longitude make an hour. At 2.2945 degrees the quotient is 0.15,
            // rounded to 0, so this clip keeps its UTC reading; at 24.9 degrees two hours would be
            // added.
            const double lon = e.at("GPSLongitude");
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("CreateDate")) + std::int64_t(std::round(lon / 15)) * 3600)
                << name;
        }
    }

    // Every video has its grid picture as soon as it is stored, with no model loaded.
    for (const char* name : {"iphone.mov", "camera.mp4"}) {
        const auto& p = stored[name];
        const std::string path = "/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>());
        int status = 0;
        std::string type, bytes;
        // The outcome is kept outside the loop, so that after a time-out the last status is still
        // there for the assertion. A request without any answer leaves the values as they were.
        eventually(
            [&] {
                if (auto grid = client().Get(path.c_str(), auth())) {
                    status = grid->status;
                    type = grid->get_header_value("Content-Type");
                    bytes = grid->body;
                }
                return status == 200;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(50));
        ASSERT_EQ(status, 200) << name;
        EXPECT_EQ(type, "image/jpeg");
        EXPECT_TRUE(vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
            << name;
    }
}

TEST_F(TestHost, VideoRangesPassThroughAsTheSchemeAnswersThem) {
    const fs::path data = home / "app.vexlo.desktop";
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    ASSERT_TRUE(db);
    fs::create_directories(home / "clips");
    auto folder = vexlo::index::FolderStore(*db).add_folder((home / "clips").string());
    ASSERT_TRUE(folder);
    const fs::path file = home / "clips" / "clip.mp4";
    std::string body(5000, '\0');
    // The pattern repeats every 251 bytes, and neither 1000 nor 4500 is a multiple of that. A
    // range cut at the wrong place therefore gives different bytes and not an equal-looking piece.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i % 251);
    std::ofstream(file, std::ios::binary) << body;
    vexlo::core::PhotoMeta meta;
    meta.kind = vexlo::core::MediaKind::Video;
    auto id = vexlo::index::PhotoStore(*db).upsert_photo(*folder, file.string(), 5000, 1000, meta);
    ASSERT_TRUE(id);

    const std::string path = "/vexlo/video/" + std::to_string(*id);
    // The ends of a range are inclusive, so 1000-1999 is 1000 bytes, and "-500" means the last
    // 500, from 4500 on. A request without a range, or with several, is answered with the whole
    // file, still as 206. A start beyond the end gets 416 with the real size and no body.
    const struct {
        std::optional<std::string> range;
        int status;
        std::string content_range;
        std::size_t from, length;
    } cases[] = {
        {std::nullopt, 206, "bytes 0-4999/5000", 0, 5000},
        {"bytes=1000-1999", 206, "bytes 1000-1999/5000", 1000, 1000},
        {"bytes=-500", 206, "bytes 4500-4999/5000", 4500, 500},
        {"bytes=0-1,5-9", 206, "bytes 0-4999/5000", 0, 5000},
        {"bytes=6000-", 416, "bytes */5000", 0, 0},
    };
    for (const auto& c : cases) {
        auto headers = auth();
        if (c.range) headers.emplace("Range", *c.range);
        auto r = client().Get(path.c_str(), headers);
        ASSERT_TRUE(r);
        const std::string what = c.range.value_or("no range");
        EXPECT_EQ(r->status, c.status) << what;
        // Exactly one header: if the server's own code worked out ranges a second time after the
        // scheme had answered, there would be two.
        EXPECT_EQ(r->get_header_value_count("Content-Range"), 1u) << what;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << what;
        EXPECT_EQ(r->body, body.substr(c.from, c.length)) << what;
    }
}

// Distinct photos of a camera's size, so that storing 600 of them takes time.
void write_camera_jpegs(const fs::path& dir, int count) {
    fs::create_directories(dir);
    // Encoded once and reused for every copy, since encoding hundreds of pictures of this size
    // would take most of the test's time.
    const auto base = vexlo::image::testing::photo_like(1600, 1200);
    auto jpeg = vexlo::image::jpeg::encode(base, 85);
    ASSERT_TRUE(jpeg);
    for (int i = 0; i < count; ++i) {
        // A comment segment after the start marker tells the copies apart.
        const std::string text = "vexlo fixture " + std::to_string(i);
        // The marker FF FE opens a JPEG comment. The two bytes after it are the length, high byte
        // first, and they count themselves: "vexlo fixture 7" has 15 characters, so they say 17.
        const std::uint8_t comment[] = {0xFF, 0xFE, std::uint8_t((text.size() + 2) >> 8),
                                        std::uint8_t(text.size() + 2)};
        std::vector<std::uint8_t> out;
        out.reserve(jpeg->size() + sizeof comment + text.size());
        // The first two bytes are the start marker, which has to stay in front. The comment goes
        // right behind it and the rest of the picture follows unchanged, so every copy decodes
        // alike while its bytes differ.
        out.insert(out.end(), jpeg->begin(), jpeg->begin() + 2);
        out.insert(out.end(), std::begin(comment), std::end(comment));
        out.insert(out.end(), text.begin(), text.end());
        out.insert(out.end(), jpeg->begin() + 2, jpeg->end());
        vexlo::image::testing::write_bytes((dir / ("IMG_" + std::to_string(10000 + i) + ".jpg")).string(), out);
    }
}

TEST_F(TestHost, TheActivityFeedShowsThePipelineReadingAScanOf600Photos) {
    ASSERT_NO_FATAL_FAILURE(write_camera_jpegs(home / "many", 600));
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {(home / "many").string()}}}).dump())->status, 200);
    std::vector<std::uint64_t> done_seen;
    // Up to 8 minutes: a loaded machine reads the 600 photos slowly, and only the end counts.
    eventually(
        [&] {
            // The activity is sampled from outside, so steps between two samples go unseen. A read
            // task of another size is not counted, because its numbers could not be compared with
            // these.
            const auto s = nlohmann::json::parse(ipc("activity_snapshot", "{}")->body);
            for (const auto& t : s.at("tasks"))
                if (t.at("kind") == "read" && t.at("state") == "running" && t.at("total") == 600)
                    done_seen.push_back(t.at("done").get<std::uint64_t>());
            // Ends on a sample that shows the task still running with all 600 done. That sample is
            // the one the last check asks for.
            return !done_seen.empty() && done_seen.back() == 600;
        },
        std::chrono::minutes(8), std::chrono::milliseconds(250));
    ASSERT_FALSE(done_seen.empty()) << "a running read task of 600 files";
    // Equal neighbours are fine, as two samples can fall between two files. The count only must
    // not go back.
    EXPECT_TRUE(std::is_sorted(done_seen.begin(), done_seen.end()));
    EXPECT_EQ(done_seen.back(), 600u);
}

// The host's own figure from /proc (VmHWM, VmRSS) in KiB.
long host_status_kib(pid_t pid, const std::string& key) {
    // The colon belongs to the search, so a key cannot match a longer one that begins the same.
    // Unlike peak_mib() this keeps the kernel's KiB; the callers divide.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// One text of the library file, read beside the host.
std::optional<std::string> library_text(const fs::path& home, const std::string& sql) {
    auto conn = vexlo::index::sql::Connection::open((home / "app.vexlo.desktop" / "vexlo.db").string(),
                                                    vexlo::index::sql::OpenMode::ReadOnly);
    if (!conn) return std::nullopt;
    // The host may be writing at this moment. Waiting up to a second for the lock avoids taking a
    // busy file for a missing value.
    conn->set_busy_timeout(1000);
    auto text = conn->query_text(sql);
    // A failed query and a NULL both come out as nullopt. For the polling callers either one means
    // "not yet".
    return text ? *text : std::nullopt;
}

// Waits up to the time for the host to end; its status as finish() gives it, or -1.
int finish_within(Host& h, std::chrono::seconds within) {
    int code = -1;
    eventually(
        [&] {
            int status = 0;
            // With WNOHANG the call returns 0 while the process is still running, and the next
            // round asks again.
            if (::waitpid(h.pid, &status, WNOHANG) != h.pid) return false;
            // Once waited for, the number no longer belongs to the host and the system may give it
            // to another process. With -1 nothing later waits for it or signals it.
            h.pid = -1;
            // A process ended by a signal has no exit status, so it gets 128 plus the signal's
            // number, as shells count it: SIGABRT, 6, gives 134.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        within);
    return code;
}

void write_jpeg(const fs::path& file, std::uint8_t grey) {
    vexlo::image::Picture pic{320, 240, vexlo::image::PixelLayout::Rgb8,
                              std::vector<std::uint8_t>(320 * 240 * 3, grey)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    vexlo::image::testing::write_bytes(file.string(), *jpeg);
}

TEST_F(TestHost, AFileThatStopsTheProgramIsLeftUnreadableSoTheNextStartFinishesTheScan) {
    const fs::path dir = home / "pics";
    fs::create_directories(dir);
    for (const auto& [name, grey] : {std::pair{"a.jpg", 40}, {"bad.jpg", 100}, {"c.jpg", 160}})
        ASSERT_NO_FATAL_FAILURE(write_jpeg(dir / name, std::uint8_t(grey)));
    // The model endpoint points at this machine, so none of the starts below fetches models from
    // outside.
    const std::vector<std::string> no_models{"--endpoint", "models=http://127.0.0.1:9"};
    ::kill(host.pid, SIGTERM);
    // The host from the fixture's set-up has to be gone first: the faulty one uses the same data
    // folder and is stored in the same variable.
    ASSERT_EQ(finish(host), 0);

    // A decoder that brings the process down on one file, as a damaged video can.
    auto faulty = no_models;
    faulty.insert(faulty.end(), {"--abort-on-file", "bad.jpg"});
    host = start(home, faulty);
    ASSERT_GT(host.port, 0) << host.line;
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    // finish_within() leaves the pipes open and the next start overwrites `host`. The two
    // descriptors are copied so that they can still be read and closed after the process has
    // ended.
    const int err = host.err, out = host.out;
    EXPECT_EQ(finish_within(host, std::chrono::seconds(120)), 128 + SIGABRT);
    const std::string said = read_all(err);
    ::close(err);
    ::close(out);
    EXPECT_NE(said.find("before " + (dir / "bad.jpg").string() + " is read"), std::string::npos) << said;

    // The next start scans again, as the page does when it opens, and finishes.
    host = start(home, no_models);
    ASSERT_GT(host.port, 0) << host.line;
    const auto scan_all = [&] { ASSERT_EQ(ipc("start_scan", R"({"folderId":null,"full":false})")->status, 200); };
    ASSERT_NO_FATAL_FAILURE(scan_all());
    const auto grid_status = [&](const nlohmann::json& p) {
        auto got = client().Get(("/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>())).c_str(), auth());
        return got ? got->status : 0;
    };
    const auto stored = [&] { return nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body); };
    std::map<std::string, nlohmann::json> rows;
    eventually([&] {
        // Cleared in every round, so that the map holds one answer of the host and not a mixture
        // of several.
        rows.clear();
        for (const auto& p : stored()) rows[fs::path(p.at("path").get<std::string>()).filename().string()] = p;
        return rows.size() == 3;
    });
    ASSERT_EQ(rows.size(), 3u);
    const auto reasons = [&] {
        nlohmann::json ids = nlohmann::json::array();
        // All rows are asked about, not just the bad one, so a file wrongly marked as unreadable
        // would show up in the reply too.
        for (const auto& [name, p] : rows) ids.push_back(p.at("id"));
        return nlohmann::json::parse(ipc("unreadable_among", nlohmann::json({{"ids", ids}}).dump())->body);
    };
    // A list of pairs of id and reason. The file is known by the run that died on it, and the next
    // start did not open it again, which is how it could finish the other two.
    EXPECT_EQ(reasons(), nlohmann::json::array({{rows["bad.jpg"].at("id"), "Vexlo stopped while reading this file"}}));
    EXPECT_TRUE(rows["bad.jpg"].at("width").is_null());
    // The row exists, with no width, and its picture is a 500, where an id the library does not
    // know gets 404.
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 500);
    for (const char* name : {"a.jpg", "c.jpg"}) {
        EXPECT_EQ(rows[name].at("width"), 320) << name;
        EXPECT_EQ(grid_status(rows[name]), 200) << name;
    }

    // Until the file's row is stored as `done` says.
    const auto wait_for_bad = [&](const auto& done) {
        // Refreshes the one entry in `rows` on every try, so the checks after the wait see the row
        // that ended it, or the last one seen if the time ran out.
        eventually([&] {
            for (const auto& p : stored())
                if (p.at("path") == (dir / "bad.jpg").string()) rows["bad.jpg"] = p;
            return done(rows["bad.jpg"]);
        });
    };

    // Asked to, Vexlo reads it again: its row, its grid picture and no reason.
    const nlohmann::json bad = rows["bad.jpg"];
    // The reply is the number of files taken up. This host runs without the abort option, so the
    // reading works now; the same request further down returns 0, because the file no longer has a
    // reason against it.
    EXPECT_EQ(ipc("read_again", nlohmann::json({{"ids", {bad.at("id")}}}).dump())->body, "1");
    wait_for_bad([](const nlohmann::json& p) { return p.at("width").is_number(); });
    EXPECT_EQ(rows["bad.jpg"].at("width"), 320);
    EXPECT_EQ(reasons(), nlohmann::json::array());
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 200);
    EXPECT_EQ(ipc("read_again", nlohmann::json({{"ids", {bad.at("id")}}}).dump())->body, "0");

    // A changed file is read afresh.
    ASSERT_NO_FATAL_FAILURE(write_jpeg(dir / "bad.jpg", 220));
    // The new content is written soon after the old and could fall on the same time stamp. An hour
    // added makes the change certain to be seen, whatever the size.
    fs::last_write_time(dir / "bad.jpg", fs::last_write_time(dir / "bad.jpg") + std::chrono::hours(1));
    ASSERT_NO_FATAL_FAILURE(scan_all());
    // `bad` is the copy made before the file changed, so its time is the old one and a differing
    // time proves that the new file was read.
    wait_for_bad([&](const nlohmann::json& p) { return p.at("mtime") != bad.at("mtime"); });
    EXPECT_EQ(rows["bad.jpg"].at("width"), 320);
    EXPECT_EQ(reasons(), nlohmann::json::array());
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 200);
}

TEST(TestHostStart, AStopRightAfterItsLineEndsIt) {
    // The stop can come before the server thread runs; a few starts make that likely on a slow build.
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    // The folder is shared by all eight starts. Only the first makes a new library; the later ones
    // open it, so a stop that left it unusable would fail the next start.
    for (int i = 0; i < 8; ++i) {
        Host h = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(h.port, 0) << h.line;
        ::kill(h.pid, SIGTERM);
        const int out = h.out, err = h.err;
        const int status = finish_within(h, std::chrono::seconds(60));
        ::close(out);
        ::close(err);
        // -1 means that the host is still running after a minute. It is killed and waited for
        // before the assertion can leave the test, so that no process stays behind.
        if (status == -1) ::kill(h.pid, SIGKILL), ::waitpid(h.pid, nullptr, 0);
        ASSERT_EQ(status, 0) << "start " << i;
    }
    fs::remove_all(home);
}

TEST_F(TestHost, AVeryLargePhotoIsScannedInLittleMemory) {
    // A camera JPEG followed by 200 MB of other bytes: reading it whole would
    // raise the host's peak memory by that much.
    const fs::path dir = home / "huge";
    fs::create_directories(dir);
    const auto jpeg = vexlo::image::jpeg::encode(vexlo::image::testing::photo_like(1600, 1200), 85);
    ASSERT_TRUE(jpeg);
    const fs::path file = dir / "IMG_0001.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        // One MiB is filled and written 200 times, each time with another value, so the test
        // itself does not need memory for the large file either.
        std::vector<char> block(1 << 20);
        for (int i = 0; i < 200; ++i) {
            std::fill(block.begin(), block.end(), char(i));
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // The keys are worked out here by the same library function and compared below with what the
    // host has stored, so the scan must not take a shortcut that changes them. The stream above is
    // closed by then, and the file complete.
    const auto keys = vexlo::index::dupes::file_keys(file.string());
    ASSERT_TRUE(keys);

    const long before = host_status_kib(host.pid, "VmHWM");
    ASSERT_GT(before, 0);
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    // Done once it is keyed and has its grid picture.
    const auto grid_picture = [&] {
        // The query builds the name of the thumbnail file, id, time and size, but only for a row
        // that already has its hash. While there is none the answer is empty, and the file is not
        // looked for.
        const auto key =
            library_text(home, "SELECT id || '-' || mtime || '-' || size FROM photos WHERE hash IS NOT NULL");
        return key && fs::exists(home / "app.vexlo.desktop" / "thumbs" / "grid" / (*key + ".jpg"));
    };
    ASSERT_TRUE(eventually(grid_picture)) << "the photo was not keyed, or has no grid picture";
    EXPECT_EQ(library_text(home, "SELECT hash FROM photos"), keys->hash);
    EXPECT_EQ(library_text(home, "SELECT quick_key FROM photos"), keys->quick_key);
    EXPECT_EQ(library_text(home, "SELECT width || 'x' || height FROM photos"), "1600x1200");
    // The readings are in KiB, hence the division. The bound of 64 MiB leaves room for decoding
    // the picture and is still far below the 200 MiB that were added.
    const long growth_mib = (host_status_kib(host.pid, "VmHWM") - before) / 1024;
    EXPECT_LT(growth_mib, 64) << "the host's peak memory grew by " << growth_mib << " MiB";
}

}  // namespace

namespace {

// Hosts whose model downloads come from a fake server of this test, serving
// the stand-in models of both sets made at build time.
struct ModelTestHost : ::testing::Test {
    const fs::path fixture = VEXLO_CLIP_FIXTURE;
    const fs::path face_fixture = VEXLO_FACE_FIXTURE;
    fs::path home;
    Host host;
    httplib::Server models;
    std::thread serving;
    int models_port = 0;
    // Counted by the server's threads and read by the test, hence atomic. The totals show how many
    // files were fetched, and after a restart that none was fetched again.
    std::atomic<int> model_requests{0};  // of the image-text set
    std::atomic<int> face_requests{0};

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        // The first group picks the set and with it the folder and the counter. The second allows
        // only small letters and dots, so a request cannot leave that folder through a slash.
        models.Get(R"(/(clip-b32-q8-1|yunet2023mar-sface2021dec-1)/([a-z.]+))", [this](const httplib::Request& req,
                                                                                       httplib::Response& res) {
            const bool clip = req.matches[1] == "clip-b32-q8-1";
            ++(clip ? model_requests : face_requests);
            std::ifstream in((clip ? fixture : face_fixture) / std::string(req.matches[2]), std::ios::binary);
            if (!in) {
                res.status = 404;
                return;
            }
            std::ostringstream bytes;
            bytes << in.rdbuf();
            res.set_content(bytes.str(), "application/octet-stream");
        });
        models_port = models.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { models.listen_after_bind(); });
    }
    void TearDown() override {
        // The order matters: the event reader is woken by an event sent through the host, so it
        // ends while the host still runs. The host ends before the server it may be downloading
        // from, and the folder goes when nobody uses it any more.
        stop_events();
        stop_host();
        models.stop();
        serving.join();
        fs::remove_all(home);
    }

    void start_host(bool with_manifest) {
        std::vector<std::string> args{"--endpoint", "models=http://127.0.0.1:" + std::to_string(models_port)};
        if (with_manifest) args.insert(args.end(), {"--model-manifest", (face_fixture / "all-manifest.json").string()});
        host = start(home, args);
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
        ::fcntl(host.err, F_SETFL, O_NONBLOCK);
    }
    void stop_host() {
        if (host.pid > 0) {
            ::kill(host.pid, SIGTERM);
            EXPECT_EQ(finish(host), 0);
            // Lets the helper be called twice: a test may stop the host itself, and the tear-down
            // then finds nothing left to stop.
            host.pid = -1;
        }
    }
    void store_setting(const std::string& key, const std::string& value) {
        const fs::path data = home / "app.vexlo.desktop";
        // Called before the first start, when the host has not made its data folder yet, so the
        // folder and its permissions are made here.
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        auto db = vexlo::index::Db::open(data / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        ASSERT_TRUE(vexlo::index::SettingStore(*db).set_setting(key, value));
    }
    std::optional<vexlo::index::Db> library() {
        // Opened anew for every question and closed again after it, so each call sees what the
        // host has stored up to then.
        auto db = vexlo::index::Db::open(home / "app.vexlo.desktop" / "vexlo.db");
        if (!db) return std::nullopt;
        return std::move(*db);
    }
    std::int64_t stored_vectors() {
        auto db = library();
        if (!db) return -1;
        auto counts = vexlo::index::AnalysisStore(*db).embedding_counts("clip-b32-q8-1");
        return counts ? counts->first : -1;
    }
    std::int64_t face_rows() {
        auto db = library();
        if (!db) return -1;
        auto n = test_writer(*db)->query_int64("SELECT COUNT(*) FROM faces");
        return n && *n ? **n : -1;
    }
    // Standard error so far.
    std::string log() {
        char buf[4096];
        // The descriptor does not block, so the loop ends with -1 as soon as nothing is waiting.
        // What has been read is gone from the pipe and therefore kept in `log_text`, so each call
        // returns the whole text.
        for (ssize_t n; (n = ::read(host.err, buf, sizeof buf)) > 0;) log_text.append(buf, std::size_t(n));
        return log_text;
    }
    std::string log_text;

    httplib::Headers auth() const { return {{"X-Vexlo-Token", host.token}}; }
    httplib::Result ipc(const std::string& name, const std::string& body) {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(20, 0);
        return c.Post(("/ipc/" + name).c_str(), auth(), body, "application/json");
    }
    httplib::Result get(const std::string& path) {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(20, 0);
        return c.Get(path.c_str(), auth());
    }

    // The event stream, read on a thread of its own from when it is connected.
    std::mutex events_mutex;
    std::string events_text;
    std::atomic<bool> events_stop{false};
    std::thread events_reader;
    void listen() {
        events_reader = std::thread([this] {
            httplib::Client c("127.0.0.1", host.port);
            c.set_read_timeout(60, 0);
            c.Get("/events", auth(), [this](const char* data, std::size_t n) {
                std::lock_guard lock(events_mutex);
                events_text.append(data, n);
                return !events_stop.load();
            });
        });
        // Returns only when an event has come back through the stream, so nothing a test does
        // after listen() can slip by unseen. The lock is taken after the request, because the
        // reader needs it to store that same event.
        const bool connected = eventually([&] {
            httplib::Client c("127.0.0.1", host.port);
            c.Post("/emit/viewer-test", auth(), "{}", "application/json");
            std::lock_guard lock(events_mutex);
            return events_text.find("event: viewer-test") != std::string::npos;
        });
        ASSERT_TRUE(connected);
    }
    void stop_events() {
        if (!events_reader.joinable()) return;
        // First the flag, then an event to wake the receiver, which looks at the flag only when
        // data arrives.
        events_stop = true;
        httplib::Client c("127.0.0.1", host.port);
        c.Post("/emit/viewer-test", auth(), "{}", "application/json");
        events_reader.join();
    }
    // The payloads of one event so far, in order.
    std::vector<nlohmann::json> payloads(const std::string& event) {
        std::lock_guard lock(events_mutex);
        std::vector<nlohmann::json> out;
        const std::string head = "event: " + event + "\ndata: ";
        for (auto at = events_text.find(head); at != std::string::npos; at = events_text.find(head, at + 1)) {
            const auto from = at + head.size();
            // Parsed under the lock, so the text cannot change between finding the start of a
            // payload and its end.
            out.push_back(nlohmann::json::parse(events_text.substr(from, events_text.find('\n', from) - from)));
        }
        return out;
    }
};

TEST_F(ModelTestHost, ScannedPhotosGetVectorsAndATextSearchFindsThem) {
    start_host(true);
    fs::create_directories(home / "pics");
    for (int i = 0; i < 5; ++i) {
        vexlo::image::Picture pic{160, 120, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(160 * 120 * 3, std::uint8_t(30 + 40 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        std::ofstream(home / "pics" / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }
    nlohmann::json args = {{"paths", {(home / "pics").string()}}};
    ASSERT_EQ(ipc("scan_folders", args.dump())->status, 200);
    // Counted in the library file and not asked of the host, so the vectors are known to be
    // stored. The log is printed if they never come.
    ASSERT_TRUE(eventually([&] { return stored_vectors() == 5; })) << log();
    EXPECT_EQ(model_requests.load(), 3);
    // The stand-in face detector finds two faces on every picture that is not black.
    ASSERT_TRUE(eventually([&] { return face_rows() == 10; })) << log();
    // The model files were fetched once for the five photos, three for the image-text set and two
    // for the faces.
    EXPECT_EQ(face_requests.load(), 2);
    ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(ipc("people_status", "{}")->body).at("done") == 5; }));
    auto status = nlohmann::json::parse(ipc("analysis_status", "{}")->body);
    EXPECT_EQ(status.at("models"), "ready") << status.dump();
    EXPECT_EQ(status.at("done"), 5) << status.dump();
    EXPECT_EQ(status.at("total"), 5) << status.dump();
    auto people = nlohmann::json::parse(ipc("people_status", "{}")->body);
    EXPECT_EQ(people.at("models"), "ready") << people.dump();
    EXPECT_EQ(people.at("total"), 5) << people.dump();

    // The face route serves crops of the stored faces.
    auto face = test_writer(*library())->query_int64("SELECT MIN(id) FROM faces");
    ASSERT_TRUE(face && *face);
    // A crop is square and 96 pixels wide unless the address asks for another size.
    for (const auto& [query, edge] : {std::pair{"", 96u}, std::pair{"?s=160", 160u}}) {
        auto crop = get("/vexlo/face/" + std::to_string(**face) + query);
        ASSERT_TRUE(crop);
        ASSERT_EQ(crop->status, 200) << query;
        EXPECT_EQ(crop->get_header_value("Content-Type"), "image/jpeg");
        auto dims = vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(crop->body.data()), crop->body.size()));
        ASSERT_TRUE(dims) << query;
        EXPECT_EQ(*dims, (std::pair{edge, edge})) << query;
    }

    // Blanks alone are no search: the reply is 0 and no model is needed, as the test with the
    // models switched off shows again.
    auto blank = ipc("search_photos", R"({"text":"  "})");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->status, 200);
    EXPECT_EQ(blank->body, "0");

    // The stand-in scores every picture about 0.9 against any text.
    auto found = ipc("search_photos", R"({"text":"red car"})");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200) << found->body;
    EXPECT_EQ(found->body, "5");
    auto filters = nlohmann::json::parse(ipc("active_filters", "{}")->body);
    EXPECT_EQ(filters.at("find"), true) << filters.dump();
    // The search stays active in the host after its reply, and a count can be limited to it by
    // `search`.
    EXPECT_EQ(ipc("count_photos", R"({"search":true})")->body, "5");

    // The next start checks the files it has and fetches nothing.
    stop_host();
    // The second start uses the same home, with the models and the vectors already in it. The
    // counters are not reset, so 3 and 2 further down mean that nothing was fetched again.
    start_host(true);
    // (Not ready while it checks and loads.)
    EXPECT_TRUE(eventually([&] { return ipc("search_photos", R"({"text":"red car"})")->body == "5"; }));
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_TRUE(
        eventually([&] { return nlohmann::json::parse(ipc("people_status", "{}")->body).at("models") == "ready"; }));
    EXPECT_EQ(face_requests.load(), 2);
}

TEST_F(ModelTestHost, SwitchedOnTheModelsDownloadFromThisMachineThenPauseAndRetry) {
    // Stored before the start, so the host begins with both parts off and has not asked for any
    // model when its first status is read.
    store_setting("analysis.tags", "0");
    store_setting("analysis.faces", "0");
    start_host(true);
    EXPECT_EQ(
        ipc("analysis_status", "{}")->body,
        R"({"models":"off","model_done":0,"model_total":0,"done":0,"total":0,"paused":false,"error":null,"offline":false})");
    EXPECT_EQ(
        ipc("people_status", "{}")->body,
        R"({"models":"off","model_done":0,"model_total":0,"done":0,"total":0,"paused":false,"rev":0,"error":null,)"
        R"("offline":false})");
    EXPECT_EQ(ipc("get_analysis_options", "{}")->body, R"({"tags":false,"faces":false})");

    listen();
    const std::size_t analysis_from = payloads("analysis-status").size();
    // Remembers how many reports there were before the switch. The loop further down starts there
    // and judges only what the switch set off.
    const std::size_t people_from = payloads("people-status").size();
    auto switched = ipc("set_analysis_options", R"({"tags":true,"faces":true})");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->body, "null");
    EXPECT_EQ(ipc("get_analysis_options", "{}")->body, R"({"tags":true,"faces":true})");
    const auto ready = [&](const std::string& event) {
        auto all = payloads(event);
        return !all.empty() && all.back().at("models") == "ready";
    };
    ASSERT_TRUE(eventually([&] { return ready("analysis-status") && ready("people-status"); })) << log();
    for (const auto& [event, from] :
         {std::pair{"analysis-status", analysis_from}, std::pair{"people-status", people_from}}) {
        std::vector<std::string> words;
        const auto all = payloads(event);
        for (std::size_t i = from; i < all.size(); ++i) {
            const std::string word = all[i].at("models");
            // A report read before the switch may still be on its way.
            if (words.empty() && word == "off") continue;
            // Repeats are folded, since a download may report its progress many times:
            // "downloading", "downloading", "ready" becomes two words. A step back, such as a
            // second download, would still show.
            if (words.empty() || words.back() != word) words.push_back(word);
        }
        EXPECT_EQ(words, (std::vector<std::string>{"downloading", "ready"})) << event;
        const auto last = payloads(event).back();
        EXPECT_EQ(last.at("model_done"), last.at("model_total")) << event;
        EXPECT_GT(last.at("model_total").get<std::int64_t>(), 0) << event;
    }
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_EQ(face_requests.load(), 2);
    // The downloads have been made by now, so this also covers the connections to the model server
    // of this test.
    for (const auto& peer : peers_of(host.pid)) {
        EXPECT_TRUE(peer.find("-> 0100007F:") != std::string::npos ||
                    peer.find("-> 00000000:0000") != std::string::npos)
            << peer;
    }

    // Pausing reports at once through both services.
    const std::size_t before = payloads("analysis-status").size();
    const std::size_t people_before = payloads("people-status").size();
    EXPECT_EQ(ipc("analysis_set_paused", R"({"paused":true})")->body, "null");
    ASSERT_TRUE(eventually([&] {
        return payloads("analysis-status").size() > before && payloads("people-status").size() > people_before;
    }));
    EXPECT_EQ(payloads("analysis-status")[before].at("paused"), true);
    // The first report after the pause is the one at the old count. It must already say paused; a
    // later report would not show that pausing is announced at once.
    EXPECT_EQ(payloads("people-status")[people_before].at("paused"), true);
    EXPECT_EQ(nlohmann::json::parse(ipc("analysis_status", "{}")->body).at("paused"), true);
    EXPECT_EQ(ipc("analysis_set_paused", R"({"paused":false})")->body, "null");
    EXPECT_EQ(nlohmann::json::parse(ipc("people_status", "{}")->body).at("paused"), false);

    // Both models loaded: a retry fetches nothing.
    EXPECT_EQ(ipc("analysis_retry", "{}")->body, "null");
    // A wrong download would start in the background. The short wait gives it time to reach the
    // counters before they are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_EQ(face_requests.load(), 2);
}

TEST_F(ModelTestHost, SwitchedOffSinceStartTheSearchModelIsNotReady) {
    store_setting("analysis.tags", "0");
    start_host(true);
    auto refused = ipc("search_photos", R"({"text":"red car"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"The search model is not ready yet.\"");
    auto blank = ipc("search_photos", R"({"text":""})");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->body, "0");
    // Neither the start nor the refused search may fetch the model of a part that is switched off.
    EXPECT_EQ(model_requests.load(), 0);
}

TEST_F(ModelTestHost, OtherBytesThanTheRealModelsFailClosed) {
    // Without the manifest the real digests hold, and the stand-ins do not match them.
    start_host(false);
    ASSERT_TRUE(eventually([&] { return log().find("checksum mismatch for vision.onnx") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("[analysis] cannot prepare the models clip-b32-q8-1: checksum mismatch for vision.onnx"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "models" / "clip-b32-q8-1" / "vision.onnx"));
    // Neither the finished name nor the partial one may remain, so a later start cannot find a
    // file that failed its check.
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "models" / "clip-b32-q8-1" / "vision.onnx.part"));
    EXPECT_EQ(ipc("search_photos", R"({"text":"red car"})")->body, "\"The search model is not ready yet.\"");
}

// A library with two named people and two groups, seeded before the host starts.
struct PeopleHost : TestHost {
    std::int64_t alice = 0, bob = 0, group = 0, hal = 0, bob_face = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        {
            // The block closes the library before the host opens the same file.
            auto db = vexlo::index::Db::open(data / "vexlo.db");
            ASSERT_TRUE(db) << db.error().log_form();
            auto folder = vexlo::index::FolderStore(*db).add_folder("/photos");
            ASSERT_TRUE(folder);
            auto c = test_writer(*db);
            // The name is put into the statement as SQL text, quotes included. That is how "NULL"
            // can make a group without a name, where a quoted name makes a person.
            auto person = [&](const char* name, int confirmed) {
                EXPECT_TRUE(c->exec(std::string("INSERT INTO people(name, confirmed, centroid) VALUES (") + name +
                                    ", " + std::to_string(confirmed) + ", x'')"));
                return c->last_insert_rowid();
            };
            int photo = 0;
            // Unit vectors along one axis of 4, as the face model's would be.
            auto face = [&](std::int64_t who, int axis, int confirmed) {
                // Four floats of 4 bytes are 32 hexadecimal digits, 8 for each axis. 0000803f is
                // 1.0 with its low byte first, so axis 2 replaces the digits 16 to 23 and the rest
                // stays zero.
                std::string hex(32, '0');
                hex.replace(std::size_t(axis) * 8, 8, "0000803f");
                const auto path = "/photos/" + std::to_string(photo++) + ".jpg";
                EXPECT_TRUE(c->exec("INSERT INTO photos(folder_id, path, size, mtime) VALUES (" +
                                    std::to_string(*folder) + ", '" + path + "', 10, 0)"));
                // The photo's row number is read while the text is put together, before this
                // insert runs, so it is still the one of the photo just added.
                EXPECT_TRUE(
                    c->exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) "
                            "VALUES (" +
                            std::to_string(c->last_insert_rowid()) + ", 0.1, 0.1, 0.3, 0.3, 0.9, x'" + hex + "', " +
                            std::to_string(who) + ", " + std::to_string(confirmed) + ")"));
                return c->last_insert_rowid();
            };
            // Everyone gets an axis of their own, and vectors on different axes have nothing in
            // common, so no two of them look alike to the host. The counts matter below: Alice has
            // two faces, Bob one, the group three and Hal one.
            alice = person("'Alice'", 1);
            face(alice, 0, 1);
            face(alice, 0, 1);
            bob = person("'Bob'", 1);
            bob_face = face(bob, 1, 1);
            group = person("NULL", 0);
            for (int i = 0; i < 3; ++i) face(group, 2, 0);
            hal = person("'Hal'", 1);
            face(hal, 3, 1);
        }
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }

    void expect_reply(const std::string& name, const std::string& body, int status, const std::string& want) {
        auto r = ipc(name, body);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, status) << name << " " << body;
        EXPECT_EQ(r->body, want) << name << " " << body;
    }
};

TEST_F(PeopleHost, FaceListsAndRefusedEditsAnswerAsTheInterfaceExpects) {
    auto one = ipc("faces_of_person", R"({"personId":)" + std::to_string(alice) + R"(,"limit":0,"order":"best"})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    // Alice has two faces, and the limit 0 still returns one: it is raised to 1 and means neither
    // none nor all.
    EXPECT_EQ(nlohmann::json::parse(one->body).size(), 1u) << one->body;
    auto worst = ipc("faces_of_person", R"({"personId":)" + std::to_string(alice) + R"(,"order":"worst"})");
    ASSERT_TRUE(worst);
    EXPECT_EQ(worst->status, 400);
    EXPECT_NE(worst->body.find("unknown variant `worst`"), std::string::npos) << worst->body;

    expect_reply("new_person_from_faces", R"({"faceIds":[]})", 400, R"("database: no faces to start a person from")");
    const auto cover = R"({"person":)" + std::to_string(alice) + R"(,"face":)";
    // The face exists but is Bob's, so the check has to be about whose it is. Null, tried next, is
    // allowed and takes a chosen cover away.
    expect_reply("set_person_cover", cover + std::to_string(bob_face) + "}", 400,
                 R"("That face is not one of this person's.")");
    expect_reply("set_person_cover", cover + "null}", 200, "null");
    expect_reply("move_faces", R"({"faceIds":[)" + std::to_string(bob_face) + R"(],"personId":999})", 400,
                 R"("database: no person 999")");

    auto overview = ipc("face_overview", "{}");
    ASSERT_TRUE(overview);
    const auto counts = nlohmann::json::parse(overview->body);
    // Alice, Bob and Hal have names and count as people; the one without a name counts as a group.
    EXPECT_EQ(counts.at("people"), 3);
    EXPECT_EQ(counts.at("groups"), 1);
}

TEST_F(PeopleHost, NamingAGroupAfterSomeoneJoinsThemAndTheStatusComesFirst) {
    std::mutex mu;
    std::string received;
    std::atomic<bool> connected{false}, done{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            connected = true;
            std::lock_guard lock(mu);
            received.append(data, n);
            return !done && received.find("event: viewer-after") == std::string::npos;
        });
    });
    ASSERT_TRUE(eventually([&] {
        if (connected) return true;
        client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
        return false;
    }));

    // The reply is Alice's id and not the group's. "alice" matched her without regard to case, so
    // the group was joined to her instead of becoming a second person of that name.
    expect_reply("rename_person", R"({"id":)" + std::to_string(group) + R"(,"name":"alice"})", 200,
                 std::to_string(alice));
    // Events keep their order: the status sent before the reply comes before this one.
    client().Post("/emit/viewer-after", auth(), "{}", "application/json");
    eventually([&] {
        std::lock_guard lock(mu);
        return received.find("event: viewer-after") != std::string::npos;
    });
    done = true;
    client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
    reader.join();
    const auto status = received.find("event: people-status");
    ASSERT_NE(status, std::string::npos) << received;
    // Both events come over one stream, so their places in the text give the order in which they
    // were sent.
    EXPECT_LT(status, received.find("event: viewer-after")) << received;

    auto people = nlohmann::json::parse(ipc("list_face_people", R"({"view":"people"})")->body);
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people[0].at("name"), "Alice");
    // Her two faces and the three of the group. The name keeps its old spelling, while the undo
    // label below repeats what was typed.
    EXPECT_EQ(people[0].at("faces"), 5);
    EXPECT_EQ(ipc("undo_state", "{}")->body, R"({"undo":"Named alice","redo":null})");
}

TEST_F(PeopleHost, ABlankNameClearsItQuietly) {
    expect_reply("rename_person", R"({"id":)" + std::to_string(hal) + R"(,"name":"  "})", 200, std::to_string(hal));
    expect_reply("undo_state", "{}", 200, R"({"undo":"Cleared the name of Hal","redo":null})");
    // A group has no name to clear: nothing changes, so no step is kept for it.
    expect_reply("rename_person", R"({"id":)" + std::to_string(group) + R"(,"name":null})", 200, std::to_string(group));
    expect_reply("undo_state", "{}", 200, R"({"undo":"Cleared the name of Hal","redo":null})");
    auto groups = nlohmann::json::parse(ipc("list_face_people", R"({"view":"groups"})")->body);
    // The seeded group and Hal, who has become one by losing his name.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].at("id"), group);  // three photos before Hal's one
}

// Collects the event stream until the test ends.
// A named pipe given as a zip is refused at once, so nothing is left waiting
// for a writer and the host ends on SIGTERM (in the tear-down).
TEST_F(TestHost, ANamedPipeGivenAsAZipIsRefusedAtOnce) {
    const fs::path pipe = home / "photos.zip";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Both commands have to notice the pipe, since either could be the first to open the path.
    for (const char* command : {"import_zip_look", "import_zip_extract"}) {
        auto r = ipc(command, nlohmann::json{{"path", pipe.string()}}.dump());
        ASSERT_TRUE(r) << command;
        EXPECT_EQ(r->status, 400) << command;
        EXPECT_EQ(r->body, "\"That file cannot be opened (not a regular file).\"") << command;
    }
}

TEST_F(TestHost, AZipIsExtractedReadKeptAndDiscarded) {
    const fs::path data = home / "app.vexlo.desktop";
    std::vector<vexlo::testing::ZipItem> items;
    for (int i = 0; i < 3; ++i) {
        vexlo::image::Picture pic{160, 120, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(160 * 120 * 3, std::uint8_t(30 + 70 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        // The extension is in capitals, as cameras write it, and the picture lies in a subfolder.
        // Both come back in the paths checked below.
        items.push_back({"trip/IMG_" + std::to_string(i) + ".JPG", std::string(jpeg->begin(), jpeg->end())});
    }
    items.push_back({"readme.txt", "not a photo"});
    vexlo::testing::make_zip(home / "Holiday.zip", items);
    fs::create_directories(home / "Library");
    fs::create_directories(home / "Pictures");
    std::ofstream(home / "Pictures" / "mine.jpg") << "the user's own";
    EventLog events(*this);
    // The place in the event stream from which the next wait goes on. It is handed to each wait,
    // so an event already dealt with is not taken for a new one.
    std::size_t at = 0;

    auto look = ipc("import_zip_look", nlohmann::json{{"path", (home / "Holiday.zip").string()}}.dump());
    ASSERT_EQ(look->status, 200) << look->body;
    const auto looked = nlohmann::json::parse(look->body);
    EXPECT_EQ(looked.at("photos"), 3);
    EXPECT_EQ(looked.at("other"), 1);
    EXPECT_EQ(looked.at("fits"), true);

    auto extract = ipc("import_zip_extract", nlohmann::json{{"path", (home / "Holiday.zip").string()}}.dump());
    ASSERT_EQ(extract->status, 200) << extract->body;
    // The reply is only the id of the new source. The extraction itself goes on after it and
    // reports through the two events waited for next, first the unpacking and then the reading.
    const std::int64_t source = std::stoll(extract->body);
    auto extracted = events.wait("import-extract-done", at);
    ASSERT_TRUE(extracted) << events.text;
    EXPECT_EQ(extracted->at("source"), source);
    EXPECT_EQ(extracted->at("error"), nullptr);
    EXPECT_EQ(extracted->at("report").at("extracted"), 3);
    auto read = events.wait("import-scan-done", at);
    ASSERT_TRUE(read) << events.text;
    EXPECT_EQ(read->at("summary").at("new"), 3) << read->dump();
    EXPECT_TRUE(fs::exists(data / "inbox" / "1-Holiday" / "trip" / "IMG_0.JPG"));
    auto listed = nlohmann::json::parse(ipc("import_sources", "{}")->body);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("inbox"), true);
    EXPECT_EQ(ipc("count_photos", "{}")->body, "0");  // source items are not in the library

    // Another open while this one is open is refused.
    auto second = ipc("import_open", nlohmann::json{{"path", (home / "Pictures").string()}}.dump());
    // The extracted photos are neither kept nor discarded yet, so the import still counts as open.
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(second->body, "\"Another import is open. Keep or discard its photos first.\"");

    const std::string lib = ipc("add_folder", nlohmann::json{{"path", (home / "Library").string()}}.dump())->body;
    // The scan of the kept photos is asked for before "import-done" goes out, so
    // its "scan-done" may come first.
    std::size_t scanned_from = at;
    auto keep =
        ipc("import_keep",
            nlohmann::json{{"source", source}, {"which", "new"}, {"dest", std::stoll(lib)}, {"layout", "flat"}}.dump());
    ASSERT_EQ(keep->status, 200) << keep->body;
    EXPECT_EQ(keep->body, "null");
    auto kept = events.wait("import-done", at);
    ASSERT_TRUE(kept) << events.text;
    EXPECT_EQ(kept->at("error"), nullptr) << kept->dump();
    EXPECT_EQ(kept->at("report").at("copied"), 3) << kept->dump();
    ASSERT_TRUE(events.wait("scan-done", scanned_from)) << events.text;
    EXPECT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "3"; })) << ipc("count_photos", "{}")->body;
    // The layout "flat" drops the folder "trip" of the zip: the photo lies directly in the chosen
    // library folder.
    EXPECT_TRUE(fs::exists(home / "Library" / "IMG_0.JPG"));
    EXPECT_FALSE(fs::exists(data / "inbox" / "1-Holiday" / "trip" / "IMG_0.JPG"));  // kept: it left the Inbox
    // Closing would only forget the source and leave its files in the Inbox, so for an Inbox
    // source just discarding is allowed.
    EXPECT_EQ(ipc("import_close", nlohmann::json{{"id", source}}.dump())->body,
              "\"That is in the Inbox: use Discard to remove what is left of it.\"");
    EXPECT_EQ(ipc("import_discard", nlohmann::json{{"id", source}}.dump())->body, "null");
    EXPECT_FALSE(fs::exists(data / "inbox" / "1-Holiday"));
    // Discarding removes the unpacked copies. The zip the user gave stays where it is.
    EXPECT_TRUE(fs::exists(home / "Holiday.zip"));

    // A folder reached through the Inbox's parent is a user's folder: never deleted.
    const std::string around = (data / "inbox" / ".." / ".." / "Pictures").string();
    // The path begins with the Inbox's own path, but its two steps up lead to the home folder and
    // from there into "Pictures". A comparison of the texts alone would take it for a part of the
    // Inbox and let the discard delete it.
    auto opened = ipc("import_open", nlohmann::json{{"path", around}}.dump());
    ASSERT_EQ(opened->status, 200) << opened->body;
    ASSERT_TRUE(events.wait("import-scan-done", at)) << events.text;
    auto refused = ipc("import_discard", nlohmann::json{{"id", std::stoll(opened->body)}}.dump());
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"That is not in the Inbox, so Vexlo will not delete it.\"");
    EXPECT_TRUE(fs::exists(home / "Pictures" / "mine.jpg"));
    EXPECT_EQ(ipc("import_close", nlohmann::json{{"id", std::stoll(opened->body)}}.dump())->body, "null");
    EXPECT_TRUE(fs::exists(home / "Pictures" / "mine.jpg"));
}

// The Trash the desktop uses is the one of the home folder's file system:
// home and data folder are both the test's own folder here.
struct DuplicatesHost : TestHost {
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        // HOME is set for the host only, so whatever it moves to the Trash stays inside the test's
        // folder and is removed with it.
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"}, {"HOME=" + home.string()});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
};

TEST_F(DuplicatesHost, TwoCopiesAreFoundOneIsKeptAndTheOtherGoesToTheTrash) {
    const fs::path lib = home / "L";
    fs::create_directories(lib / "sub");
    std::string bytes(200000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) % 251);
    // The same bytes twice under the same file name, one in a subfolder. They are no real video;
    // for finding copies only the content counts.
    for (const auto& p : {lib / "a.mov", lib / "sub" / "a.mov"}) std::ofstream(p, std::ios::binary) << bytes;
    const auto when = fs::last_write_time(lib / "a.mov");
    // Both get the same time, so it gives neither copy an advantage when the one to keep is
    // chosen.
    fs::last_write_time(lib / "sub" / "a.mov", when);
    EventLog events(*this);
    std::size_t at = 0;

    ASSERT_EQ(ipc("scan_folders", nlohmann::json{{"paths", {lib.string()}}}.dump())->status, 200);
    ASSERT_TRUE(events.wait("scan-done", at)) << events.text;
    // One group of two files has one extra, and the extra bytes are the size of that single file.
    // It is also the one hidden from the library, which then shows 1 photo.
    const std::string want =
        R"({"done":2,"total":2,"groups":1,"extra_files":1,"extra_bytes":200000,"hidden":1,"paused":false,"held":false})";
    std::string status;
    // The assignment inside the comparison keeps the last reply, so the assertion after the wait
    // can print what was there instead.
    eventually([&] { return (status = ipc("duplicate_status", "{}")->body) == want; });
    ASSERT_EQ(status, want);
    // The event may still be on its way when the command already answers.
    EXPECT_TRUE(eventually([&] { return events.has("event: duplicate-status\ndata: " + want); }))
        << "the finder says so too";

    auto groups = nlohmann::json::parse(ipc("duplicate_groups", R"({"withSynced":true})")->body);
    ASSERT_EQ(groups.size(), 1u);
    std::int64_t kept = 0, copy = 0;
    for (const auto& p : groups[0].at("photos")) {
        (p.at("path") == (lib / "a.mov").string() ? kept : copy) = p.at("id").get<std::int64_t>();
    }
    ASSERT_NE(copy, 0);
    EXPECT_EQ(groups[0].at("keeper"), kept);
    EXPECT_EQ(groups[0].at("synced"), nlohmann::json::array());

    // Choosing the other copy swaps which of the two is shown, so the count stays 1. The undo has
    // to bring back the keeper and the hidden flags together.
    EXPECT_EQ(ipc("set_duplicate_keeper", nlohmann::json{{"id", copy}}.dump())->body, "null");
    auto chose = events.wait("undo-event", at);
    ASSERT_TRUE(chose) << events.text;
    EXPECT_EQ(chose->at("label"), "Chose the copy to keep");
    EXPECT_EQ(chose->at("note"), true);
    EXPECT_EQ(nlohmann::json::parse(ipc("duplicate_groups", "{}")->body)[0].at("keeper"), copy);
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1");
    EXPECT_EQ(ipc("undo", "{}")->body, "null");
    EXPECT_EQ(nlohmann::json::parse(ipc("duplicate_groups", "{}")->body)[0].at("keeper"), kept);
    auto shown = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].at("id"), kept) << "the flags came back with the keeper";

    // Naming every copy of the group would leave none, so nothing is removed: the list of removed
    // ids is empty and both files stay. With the one copy alone, two lines on, the removal goes
    // through.
    EXPECT_EQ(ipc("remove_duplicates", nlohmann::json{{"ids", {kept, copy}}}.dump())->body, "[]");
    EXPECT_TRUE(fs::exists(lib / "a.mov"));
    EXPECT_TRUE(fs::exists(lib / "sub" / "a.mov"));
    EXPECT_EQ(ipc("remove_duplicates", nlohmann::json{{"ids", {copy}}}.dump())->body, "[" + std::to_string(copy) + "]");
    EXPECT_FALSE(fs::exists(lib / "sub" / "a.mov"));
    EXPECT_TRUE(fs::exists(home / "Trash" / "files" / "a.mov"));
    EXPECT_TRUE(fs::exists(lib / "a.mov"));
    EXPECT_EQ(ipc("duplicate_groups", "{}")->body, "[]");
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1");
    // One file is left of the group, and a single file is no duplicate, so every count about
    // groups and extras is back at 0.
    EXPECT_EQ(
        ipc("duplicate_status", "{}")->body,
        R"({"done":1,"total":1,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})");
}

TEST_F(TestHost, TheClipOfALivePhotoIsHiddenAndFoundFromItsStill) {
    using vexlo::image::testing::kConvert;
    using vexlo::image::testing::kExiftool;
    using vexlo::image::testing::kFfmpeg;
    const fs::path dir = home / "phone";
    fs::create_directories(dir);
    run_tool({kConvert, "-size", "320x240", "gradient:#3366cc-#ffcc00", (dir / "IMG_1234.JPG").string()});
    run_tool({kExiftool, "-q", "-overwrite_original", "-Model=iPhone 11", "-DateTimeOriginal=2019:07:24 11:25:40",
              (dir / "IMG_1234.JPG").string()});
    // The clip's time an hour on, as a clip written in another time zone reads.
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-t",
              "3",
              "-c:v",
              "libx264",
              "-pix_fmt",
              "yuv420p",
              "-metadata",
              "com.apple.quicktime.creationdate=2019-07-24T12:25:40+0300",
              "-metadata",
              "com.apple.quicktime.model=iPhone 11",
              "-movflags",
              "use_metadata_tags",
              (dir / "IMG_1234.MOV").string()});
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);

    std::int64_t still = 0;
    eventually([&] {
        for (const auto& p : nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body)) {
            // The clip may be in the list as well until it has been paired, so the photo is picked
            // by its kind and not by its place.
            if (p.at("kind") == "photo") still = p.at("id").get<std::int64_t>();
        }
        return still != 0;
    });
    ASSERT_NE(still, 0);
    // The pairing pass runs every 30 s while the analysis is at work.
    nlohmann::json clip;
    eventually([&] {
        // The reply is null until the two have been paired and an object afterwards, so its type
        // is enough to end the wait.
        clip = nlohmann::json::parse(ipc("live_clip", nlohmann::json{{"photoId", still}}.dump())->body);
        return clip.is_object();
    });
    ASSERT_TRUE(clip.is_object()) << clip.dump();
    EXPECT_EQ(clip.at("path"), (dir / "IMG_1234.MOV").string());
    EXPECT_EQ(clip.at("kind"), "video");
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1") << "the clip is hidden";
    auto hidden = nlohmann::json::parse(ipc("hidden_among", nlohmann::json{{"ids", {clip.at("id")}}}.dump())->body);
    EXPECT_EQ(hidden, nlohmann::json::array({clip.at("id")}));
    // The question works in one direction only: asked with the clip's own id, the answer is null.
    EXPECT_EQ(ipc("live_clip", nlohmann::json{{"photoId", clip.at("id")}}.dump())->body, "null");
}

// A library with one photo in a library folder, for the creations.
struct CreationsHost : TestHost {
    fs::path pics;
    std::int64_t photo_id = 0;
    std::int64_t video_id = 0;

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        pics = home / "pics";
        fs::create_directories(pics);
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        // The photo is a real file, because previews and the collage read it. The video further
        // down is only a row, which is enough for its kind, its name and its folder.
        vexlo::image::testing::write_jpeg((pics / "sea.jpg").string(), vexlo::image::testing::photo_like(640, 480));
        {
            auto db = vexlo::index::Db::open(data / "vexlo.db");
            ASSERT_TRUE(db) << db.error().log_form();
            auto folder = vexlo::index::FolderStore(*db).add_folder(pics.string());
            ASSERT_TRUE(folder);
            vexlo::core::PhotoMeta m;
            m.width = 640;
            m.height = 480;
            auto id = vexlo::index::PhotoStore(*db).upsert_photo(*folder, (pics / "sea.jpg").string(),
                                                                 std::int64_t(fs::file_size(pics / "sea.jpg")),
                                                                 1'600'000'000'000, m);
            ASSERT_TRUE(id);
            photo_id = *id;
            vexlo::core::PhotoMeta v;
            v.kind = vexlo::core::MediaKind::Video;
            v.taken_at = 1'600'000'000;
            auto clip = vexlo::index::PhotoStore(*db).upsert_photo(*folder, (pics / "beach.mov").string(), 1000,
                                                                   1'600'000'000'000, v);
            ASSERT_TRUE(clip);
            video_id = *clip;
        }
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
};

TEST_F(CreationsHost, CollageTemplatesDocumentAndSaveWithAFreeName) {
    auto templates = ipc("collage_templates", "{}");
    ASSERT_EQ(templates->status, 200);
    // The ordered kind of JSON keeps the keys as they came. The plain one sorts them by name, and
    // the dump compared below would then not match.
    const auto list = nlohmann::ordered_json::parse(templates->body);
    ASSERT_EQ(list.size(), 12u);
    EXPECT_EQ(list.at(0).dump(), R"({"id":"single","label":"One photo","cells":[{"x":0.0,"y":0.0,"w":1.0,"h":1.0}]})");

    // One character more than a million. The refusal must keep nothing, so the next call still
    // finds no collage.
    auto too_big = ipc("set_collage", nlohmann::json{{"doc", std::string(1'000'001, 'x')}}.dump());
    EXPECT_EQ(too_big->status, 400);
    EXPECT_EQ(too_big->body, R"("The collage is too big to keep.")");
    EXPECT_EQ(ipc("get_collage", "{}")->body, "null");
    EXPECT_EQ(ipc("set_collage", R"({"doc":"{\"paper\":\"A4\"}"})")->status, 200);
    // The document is a text to the host, returned with the same characters and not read or
    // rewritten as JSON.
    EXPECT_EQ(ipc("get_collage", "{}")->body, R"("{\"paper\":\"A4\"}")");

    const fs::path out = home / "out";
    fs::create_directories(out);
    // The plain name and the first numbered one are taken, so the save has to go on to "Collage
    // 3.png" and must not write over either file.
    std::ofstream(out / "Collage.png") << "one";
    std::ofstream(out / "Collage 2.png") << "two";
    const nlohmann::json frame = {{"photo_id", photo_id}, {"x", 0},         {"y", 0},   {"w", 1}, {"h", 1},
                                  {"focus_x", 0.5},       {"focus_y", 0.5}, {"zoom", 1}};
    nlohmann::json args = {{"paper_w_mm", 210},          {"paper_h_mm", 297}, {"dpi", 300},
                           {"background", "#ffffff"},    {"corner_mm", 0},    {"border_mm", 0},
                           {"border_colour", "#000000"}, {"shadow", false},   {"frames", {frame}}};
    const nlohmann::json choice = {{"dir", out.string()}, {"name", "Collage"}, {"format", "png"}, {"quality", 92},
                                   {"tag", ""},           {"library", false},  {"show", false}};
    auto saved = ipc("save_collage", nlohmann::json{{"args", args}, {"choice", choice}}.dump());
    ASSERT_EQ(saved->status, 200) << saved->body;
    EXPECT_EQ(nlohmann::json::parse(saved->body), (out / "Collage 3.png").string());
    std::ifstream png(out / "Collage 3.png", std::ios::binary);
    // 24 bytes reach to the end of the height: a PNG has 8 bytes of signature, then the length and
    // the name of its first chunk, then the width at 16 and the height at 20, each with its high
    // byte first.
    std::vector<unsigned char> head(24);
    png.read(reinterpret_cast<char*>(head.data()), 24);
    auto be32 = [&](std::size_t at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    // 210 mm at 300 dots per inch are 210 / 25.4 * 300 = 2480.3 dots and 297 mm are 3507.9, so the
    // page comes out as 2480 by 3508.
    EXPECT_EQ(be32(16), 2480);
    EXPECT_EQ(be32(20), 3508);

    args["background"] = "white";
    auto colour = ipc("save_collage", nlohmann::json{{"args", args}, {"choice", choice}}.dump());
    EXPECT_EQ(colour->body, R"("\"white\" is not a colour (it should look like #rrggbb).")");
}

TEST_F(CreationsHost, EditPreviewsAndSavedFrames) {
    auto c = client();
    // No number, no id at all, and the id of a video: none of them is a picture that can be
    // edited, and each is simply not found.
    EXPECT_EQ(c.Get("/vexlo/edit/abc", auth())->status, 404);
    EXPECT_EQ(c.Get("/vexlo/edit", auth())->status, 404);
    EXPECT_EQ(c.Get(("/vexlo/edit/" + std::to_string(video_id)).c_str(), auth())->status, 404);
    auto small = c.Get(("/vexlo/edit/" + std::to_string(photo_id) + "?e=10").c_str(), auth());
    ASSERT_TRUE(small);
    ASSERT_EQ(small->status, 200);
    EXPECT_EQ(small->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(small->get_header_value("Cache-Control"), "private, max-age=60");
    EXPECT_FALSE(small->has_header("Access-Control-Allow-Origin"));
    auto dims = vexlo::image::jpeg::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(small->body.data()), small->body.size()));
    ASSERT_TRUE(dims);
    // The edge of 10 asked for is raised to 64, the smallest preview there is.
    EXPECT_EQ(std::max(dims->first, dims->second), 64u);
    auto turned = c.Get(("/vexlo/edit/" + std::to_string(photo_id) + "?t=1&e=100&m=1").c_str(), auth());
    dims = vexlo::image::jpeg::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(turned->body.data()), turned->body.size()));
    ASSERT_TRUE(dims);
    // The quarter turn makes 640 by 480 stand upright as 480 by 640. With the longer edge at 100
    // the other is 480 / 640 * 100 = 75.
    EXPECT_EQ(*dims, std::pair(75u, 100u));

    vexlo::image::Picture pic{32, 24, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(32 * 24 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    const std::string body(jpeg->begin(), jpeg->end());
    httplib::Headers headers = auth();
    // The body is the picture alone, so the video and the time travel as headers. The first call
    // leaves out the time on purpose.
    headers.emplace("x-video-id", std::to_string(video_id));
    auto missing = c.Post("/ipc/save_video_frame", headers, body, "application/octet-stream");
    EXPECT_EQ(missing->body, R"("The video and time were not sent.")");
    headers.emplace("x-frame-ms", "83500");
    auto saved = c.Post("/ipc/save_video_frame", headers, body, "application/octet-stream");
    ASSERT_EQ(saved->status, 200) << saved->body;
    const auto reply = nlohmann::json::parse(saved->body);
    // 83500 ms are 1 minute and 23.5 seconds. The new name is made of the video's name and this
    // time, and the file lies beside the video.
    EXPECT_EQ(reply.at("name"), "beach-1m23.500s.jpg");
    EXPECT_TRUE(fs::exists(pics / "beach-1m23.500s.jpg"));
    auto tags = nlohmann::json::parse(ipc("list_tagged_ids", R"({"tag":"Video frame"})")->body);
    EXPECT_EQ(tags, nlohmann::json::array({reply.at("id")}));
}

}  // namespace

namespace {

// A host over a library seeded beforehand by `seed` (the library, its one folder).
struct FindHost : TestHost {
    // Left empty on purpose: the tests of this kind need different libraries, so each starts its
    // own host through start_with(). Until then there is no host to talk to.
    void SetUp() override {}
    void start_with(const std::function<void(vexlo::index::Db&, std::int64_t)>& seed) {
        home = seeded_home(seed);
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    std::int64_t add(vexlo::index::Db& db, std::int64_t folder, std::int64_t t, vexlo::core::MediaKind kind,
                     std::optional<std::pair<double, double>> at = std::nullopt) {
        vexlo::core::PhotoMeta m;
        m.taken_at = t;
        m.kind = kind;
        // A photo without a position keeps both coordinates unset, which is different from a
        // position at 0, 0.
        if (at) {
            m.gps_lat = at->first;
            m.gps_lon = at->second;
        }
        auto id =
            vexlo::index::PhotoStore(db).upsert_photo(folder, "/photos/" + std::to_string(n++) + ".jpg", 10, 0, m);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::pair<int, std::string> answer(const std::string& name, const std::string& body) {
        auto r = ipc(name, body);
        // Status 0 is no HTTP status, so a missing answer can never equal an expected pair and
        // shows itself by its text.
        if (!r) return {0, "no answer"};
        return {r->status, r->body};
    }
    int n = 0;
};

TEST_F(FindHost, RightAfterStartPlacesAreForgottenAndTheModelIsNotReady) {
    start_with(
        [&](vexlo::index::Db& db, std::int64_t folder) { add(db, folder, 1000, vexlo::core::MediaKind::Photo); });
    EXPECT_EQ(
        answer("find_prepare", R"({"plan":{"people":[],"places":["x"]}})"),
        (std::pair<int, std::string>{400, R"("That place is no longer remembered. Ask again and choose it again.")"}));
    EXPECT_EQ(answer("find_run", R"({"plan":{"people":[],"places":[],"contents":"a red car"}})"),
              (std::pair<int, std::string>{400, R"("The search model is not ready yet.")"}));
    // The one photo has no position, so there is no place to suggest.
    EXPECT_EQ(answer("suggest_home", "{}"), (std::pair<int, std::string>{200, "null"}));
}

TEST_F(FindHost, ThreePhotosAndAVideoAreShownAsTheyAre) {
    start_with([&](vexlo::index::Db& db, std::int64_t folder) {
        for (int i = 0; i < 3; ++i) add(db, folder, 1000 + i, vexlo::core::MediaKind::Photo);
        add(db, folder, 900, vexlo::core::MediaKind::Video);
    });
    const std::string plan = R"({"plan":{"people":[],"places":[]}})";
    // The narrowing finds all four, but only the three photos are pictures a model would look at,
    // so the estimate of time is made for 3.
    EXPECT_EQ(answer("find_prepare", plan),
              (std::pair<int, std::string>{200, R"({"narrowed":4,"pictures":3,"secs_per_picture":0.4})"}));
    // The plan says nothing about the content, so no picture has to be looked at: all four are
    // shown with `looked_at` at 0, and the missing model does no harm. That leaves nothing for
    // find_more.
    EXPECT_EQ(
        answer("find_run", plan),
        (std::pair<int, std::string>{
            200, R"({"narrowed":4,"looked_at":0,"shown":4,"unchecked":0,"left_out":0,"stopped":false,"run":1})"}));
    EXPECT_EQ(answer("find_more", R"({"run":1,"count":25})"),
              (std::pair<int, std::string>{400, R"("There is nothing more to show.")"}));
}

TEST_F(FindHost, ADayInParisIsATripThatCanBeNamed) {
    start_with([&](vexlo::index::Db& db, std::int64_t folder) {
        // Noon UTC on the day that the trip below covers: 1720180800 is 43200 seconds after its
        // `since`. The position is far outside the 50 km around the home given in the requests.
        add(db, folder, 1720180800, vexlo::core::MediaKind::Photo, std::pair{48.85, 2.35});
    });
    // `until` is the midnight after the last day, 86400 seconds after `since`, so a trip of one
    // day has no nights. It is listed with `minNights` 0 and drops out with 1. The text stops
    // before the name, the only part that changes in the test.
    const std::string trip =
        R"([{"start":"2024-07-05","end":"2024-07-05","since":1720137600,"until":1720224000,"nights":0,"days":1,)"
        R"("photos":1,"videos":0,"name":)";
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":0})"),
              (std::pair<int, std::string>{200, trip + "null}]"}));
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":1})"),
              (std::pair<int, std::string>{200, "[]"}));
    EXPECT_EQ(answer("rename_trip", R"({"since":1720137600,"until":1720224000,"name":"  Paris "})"),
              (std::pair<int, std::string>{200, "null"}));
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":0})"),
              (std::pair<int, std::string>{200, trip + "\"Paris\"}]"}));
    EXPECT_EQ(answer("undo_state", "{}"),
              (std::pair<int, std::string>{200, R"({"undo":"Named a trip Paris","redo":null})"}));
    // The home given with the earlier requests was not stored. The suggestion comes from the
    // photos, and the only one lies here.
    EXPECT_EQ(answer("suggest_home", "{}"), (std::pair<int, std::string>{200, "[48.85,2.35]"}));
}

TEST_F(DuplicatesHost, TheSyncFolderCopiesOnceAtATimeAndFeedingIsUndoable) {
    EventLog events(*this);
    std::size_t at = 0;
    // Without a sync folder the command itself still succeeds. The reason that nothing was copied
    // comes in the closing event, in its `paused` field.
    EXPECT_EQ(ipc("copy_to_master", "{}")->body, "null");
    auto idle = events.wait("master-copy-done", at);
    ASSERT_TRUE(idle) << events.text;
    EXPECT_EQ(idle->at("paused"), "there is no sync folder");
    EXPECT_EQ(idle->at("copied"), 0);

    // The apostrophe and the blank are there on purpose: the path has to come through JSON, the
    // database and the file system unchanged.
    const fs::path lib = home / "L", sync = home / "it's synced";
    fs::create_directories(lib);
    fs::create_directories(sync);
    for (int i = 0; i < 300; ++i) {
        std::string bytes(65536, char(i));
        // A char has only 256 values, so clips 0 and 256 would be filled alike. The number at the
        // end makes all 300 different, and none is taken for a duplicate and hidden.
        bytes += std::to_string(i);
        std::ofstream(lib / ("clip" + std::to_string(i) + ".mov"), std::ios::binary) << bytes;
    }
    ASSERT_EQ(ipc("scan_folders", nlohmann::json{{"paths", {lib.string()}}}.dump())->status, 200);
    ASSERT_TRUE(events.wait("scan-done", at)) << events.text;
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "300"; }))
        << ipc("count_photos", "{}")->body;
    EXPECT_EQ(ipc("set_master_folder", nlohmann::json{{"path", sync.string()}}.dump())->body, "null");
    EXPECT_EQ(ipc("get_master_folder", "{}")->body, nlohmann::json(sync.string()).dump());
    EXPECT_EQ(ipc("set_folder_feeds", R"({"id":1,"feeds":true})")->body, "null");
    EXPECT_EQ(ipc("undo_state", "{}")->body, R"({"undo":"Started syncing from a folder","redo":null})");
    // ".." as a part of the name would lead out of the sync folder. It is refused with the
    // offending part quoted.
    auto refused = ipc("set_sync_subfolder", R"({"name":"x/.."})");
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body,
              nlohmann::json("\"..\" cannot be used as a folder name. Use plain names such as vexlo_sync.").dump());

    EXPECT_EQ(ipc("copy_to_master", "{}")->body, "null");
    // Sent straight after the first, while some 19 MB in 300 files are still being copied. The
    // second is refused and not queued, and the run already going is not disturbed: it still ends
    // with 300 copies.
    auto again = ipc("copy_to_master", "{}");
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(again->body, nlohmann::json("a sync into the sync folder is already running").dump());
    auto done = events.wait("master-copy-done", at);
    ASSERT_TRUE(done) << events.text;
    EXPECT_EQ(done->at("copied"), 300);
    EXPECT_EQ(done->at("paused"), nullptr);
    auto status = nlohmann::json::parse(ipc("master_copy_status", "{}")->body);
    EXPECT_EQ(status.at("pending"), 0);
    EXPECT_EQ(status.at("copied"), 300);
    EXPECT_EQ(status.at("last"), *done);
    std::size_t copies = 0;
    // Counted through all levels below the sync folder, since the copies are sorted into
    // subfolders. Each comparison adds 1 or 0.
    for (const auto& e : fs::recursive_directory_iterator(sync)) copies += e.path().extension() == ".mov";
    EXPECT_EQ(copies, 300u) << "each in its date folder";
    EXPECT_TRUE(events.has("event: analysis-latest")) << "each copy is shown as it goes";
}

TEST_F(DuplicatesHost, FolderSuggestionsOfTheHomeFolder) {
    EventLog events(*this);
    std::size_t at = 0;
    // A home folder without anything to suggest: the list is empty, the search still reports its
    // end, and no count is announced because there is no folder to count.
    EXPECT_EQ(ipc("suggest_folders", "{}")->body, "[]");
    ASSERT_TRUE(events.wait("suggestions-done", at)) << events.text;
    EXPECT_FALSE(events.has("event: suggestion-count"));

    fs::create_directories(home / "Shots");
    for (int i = 0; i < 50; ++i) std::ofstream(home / "Shots" / ("IMG_" + std::to_string(i) + ".jpg")) << "x";
    fs::create_directories(home / "Pictures");
    // Only the well-known "Pictures" is in the first answer, and it is offered although it is
    // empty. "Shots" holds 50 files but is not a known name, so it has to wait for the wider
    // search below.
    EXPECT_EQ(ipc("suggest_folders", "{}")->body,
              R"([{"path":")" + (home / "Pictures").string() +
                  R"(","name":"Pictures","kind":"known","ticked":true,"note":null,"included_in":null}])");
    // The count follows as an event of its own, so the list itself does not have to wait until the
    // folders have been gone through.
    auto counted = events.wait("suggestion-count", at);
    ASSERT_TRUE(counted) << events.text;
    EXPECT_EQ(*counted, (nlohmann::json{{"path", (home / "Pictures").string()}, {"n", 0}, {"capped", false}}));
    ASSERT_TRUE(events.wait("suggestions-done", at)) << events.text;

    // The wider search answers with an empty list at once and sends what it finds as events.
    EXPECT_EQ(ipc("suggest_more", "{}")->body, "[]");
    // Up to the one of "Shots": waiting for another after it would sit out the wait's whole minute.
    std::optional<nlohmann::json> shots;
    for (auto found = events.wait("suggestion-found", at); found; found = events.wait("suggestion-found", at)) {
        if (found->at("name") != "Shots") continue;
        shots = found;
        break;
    }
    ASSERT_TRUE(shots) << events.text;
    EXPECT_EQ(shots->at("note"), "50 photos and videos");
    EXPECT_EQ(shots->at("kind"), "further");
    // A folder found this way is only offered, while the known one above came already ticked.
    EXPECT_EQ(shots->at("ticked"), false);
    EXPECT_TRUE(events.wait("suggestions-done", at)) << events.text;
    EXPECT_TRUE(events.has("event: suggestion-looking\ndata: \"your home folder\""));
}

}  // namespace
