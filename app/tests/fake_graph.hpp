// A fake identity platform and drive on 127.0.0.1 for the cloud-drive tests:
// every request is kept (its raw target, headers and body, or the body's
// size when it is large) and answered by the test's own function. Also a
// clock whose waits only move its time on.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexlo/app/cloud/graph.hpp"

namespace vexlo::app::testing {

struct SeenRequest {
    std::string method;
    std::string target;  // as sent: path and query, still encoded
    httplib::Headers headers;
    std::string body;  // empty past 64 KiB; see size
    std::size_t size = 0;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct FakeAnswer {
    int status = 200;
    std::string body = "{}";
};

class FakeGraph {
public:
    using Respond = std::function<FakeAnswer(const SeenRequest&)>;

    explicit FakeGraph(Respond respond = {}) : respond_(std::move(respond)) {
        // Routes, not the pre-routing hook: the body is read only for routes.
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.target, req.headers, req.body.size() <= 65536 ? req.body : std::string(),
                             req.body.size()};
            Respond answer;
            {
                std::lock_guard lock(mu_);
                seen_.push_back(seen);
                answer = respond_;
            }
            const FakeAnswer a = answer ? answer(seen) : FakeAnswer{404, "{}"};
            res.status = a.status;
            res.set_content(a.body, "application/json");
        };
        server_.set_payload_max_length(std::size_t{64} << 20);
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        server_.Put(".*", handle);
        server_.Delete(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeGraph() { stop(); }
    // Stops serving and waits for the requests under way. An owner whose
    // answers use its own members stops the server before they go.
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    FakeGraph(const FakeGraph&) = delete;
    FakeGraph& operator=(const FakeGraph&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void respond(Respond r) {
        std::lock_guard lock(mu_);
        respond_ = std::move(r);
    }
    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    // The requests whose method is this and whose target holds `part`.
    std::vector<SeenRequest> seen(const std::string& method, const std::string& part) const {
        std::vector<SeenRequest> out;
        for (auto& s : seen())
            if (s.method == method && s.target.find(part) != std::string::npos) out.push_back(s);
        return out;
    }

    // Settings that point every address at this server.
    graph::Settings settings(bool loopback_uploads = true) const {
        return {base() + "/consumers/oauth2/v2.0", base() + "/v1.0", "test-client", "https://example.test/link",
                loopback_uploads};
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<SeenRequest> seen_;
    Respond respond_;
};

class FakeClock final : public graph::Clock {
public:
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mu_);
        return t_;
    }
    void sleep(std::chrono::milliseconds d) const override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mu_);
            t_ += d;
            slept_ += d;
            waits_.push_back(d);
            hook = on_sleep_;
        }
        if (hook) hook();
    }
    std::chrono::milliseconds slept() const {
        std::lock_guard lock(mu_);
        return slept_;
    }
    std::vector<std::chrono::milliseconds> waits() const {
        std::lock_guard lock(mu_);
        return waits_;
    }
    // Since the clock was made.
    std::chrono::milliseconds elapsed() const {
        std::lock_guard lock(mu_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(t_ - start_);
    }
    void on_sleep(std::function<void()> hook) {
        std::lock_guard lock(mu_);
        on_sleep_ = std::move(hook);
    }

private:
    mutable std::mutex mu_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    mutable std::chrono::steady_clock::time_point t_ = start_;
    mutable std::chrono::milliseconds slept_{0};
    mutable std::vector<std::chrono::milliseconds> waits_;
    std::function<void()> on_sleep_;
};

}  // namespace vexlo::app::testing
