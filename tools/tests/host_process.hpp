// The test host as a process: started with its own data folder, its one
// line read for the port and token, HTTP requests with that token, and the
// events it sends, read from its event stream.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Host {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output
    int err = -1;
    int port = 0;
    std::string token;
    std::string line;
};

std::string read_line(int fd, int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n == 1) {
            if (c == '\n') return line;
            line += c;
        } else if (n == 0) {
            return line;
        } else {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 100);
        }
    }
    return line;
}

std::string read_all(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, std::size_t(n));
    return all;
}

// Starts the host with XDG_DATA_HOME set; waits for its one line.
// `env`: more NAME=VALUE entries, each replacing the inherited one.
Host start(const fs::path& data_home, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> env_store;
    env.push_back("XDG_DATA_HOME=" + data_home.string());
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& own) {
            return entry.substr(0, own.find('=') + 1) == std::string_view(own).substr(0, own.find('=') + 1);
        });
        if (!replaced) env_store.emplace_back(entry);
    }
    env_store.insert(env_store.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_store = {VEXLO_TESTHOST};
    argv_store.insert(argv_store.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    Host h;
    EXPECT_EQ(posix_spawn(&h.pid, VEXLO_TESTHOST, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    h.out = out[0];
    h.err = err[0];
    ::fcntl(h.out, F_SETFL, O_NONBLOCK);
    h.line = read_line(h.out, 30000);
    std::smatch m;
    static const std::regex kLine(R"(^vexlo-testhost listening on http://127\.0\.0\.1:(\d+) token=([0-9a-f]{32})$)");
    if (std::regex_match(h.line, m, kLine)) {
        h.port = std::stoi(m[1]);
        h.token = m[2];
        // cpp-httplib makes its parsers (regular expressions) on first use, in
        // function statics behind a guard that ThreadSanitizer does not see: one
        // request on this thread, before a test starts threads of its own, makes
        // them here.
        httplib::Client first("127.0.0.1", h.port);
        first.set_read_timeout(60, 0);
        EXPECT_TRUE(first.Get("/")) << "the host does not answer";
    }
    return h;
}

int finish(Host& h) {
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    ::close(h.out);
    ::close(h.err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TestHost : ::testing::Test {
    fs::path home;
    Host host;

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        // Model downloads go to a closed port of this machine, never outside.
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    void TearDown() override {
        if (host.pid > 0) {
            ::kill(host.pid, SIGTERM);
            EXPECT_EQ(finish(host), 0);
        }
        fs::remove_all(home);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", host.port);
        // Only a hung host waits this long; under ThreadSanitizer a page-sized
        // collage takes tens of seconds to render.
        c.set_read_timeout(120, 0);
        return c;
    }
    httplib::Headers auth() const { return {{"X-Vexlo-Token", host.token}}; }
    httplib::Result ipc(const std::string& name, const std::string& body) {
        return client().Post(("/ipc/" + name).c_str(), auth(), body, "application/json");
    }
};

struct EventLog {
    explicit EventLog(TestHost& t) : test(t) {
        reader = std::thread([this] {
            auto c = test.client();
            c.set_read_timeout(120, 0);
            c.Get("/events", test.auth(), [this](const char* data, std::size_t n) {
                std::lock_guard lock(mu);
                text.append(data, n);
                return !done.load();
            });
        });
        vexlo::testing::eventually(
            [&] {
                if (has("event: viewer-test")) return true;
                test.client().Post("/emit/viewer-test", test.auth(), "{}", "application/json");
                return false;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(50));
    }
    ~EventLog() {
        done = true;
        test.client().Post("/emit/viewer-test", test.auth(), "{}", "application/json");
        reader.join();
    }
    bool has(const std::string& needle) {
        std::lock_guard lock(mu);
        return text.find(needle) != std::string::npos;
    }
    // The data of the first event of that name after `from`, waiting up to a minute.
    std::optional<nlohmann::json> wait(const std::string& event, std::size_t& from) {
        std::optional<nlohmann::json> data;
        vexlo::testing::eventually(
            [&] {
                std::lock_guard lock(mu);
                const auto at = text.find("event: " + event + "\ndata: ", from);
                const auto end = at == std::string::npos ? at : text.find('\n', at + event.size() + 14);
                if (end == std::string::npos) return false;
                from = end;
                data = nlohmann::json::parse(text.substr(at + event.size() + 14, end - at - event.size() - 14));
                return true;
            },
            std::chrono::minutes(1));
        return data;
    }
    TestHost& test;
    std::mutex mu;
    std::string text;
    std::atomic<bool> done{false};
    std::thread reader;
};

}  // namespace
