// A fake download server on 127.0.0.1 for model-file tests: serves given
// bytes at given paths (anything else is 404), can answer with redirects, and
// counts the requests it got; "/stall" never answers while it runs.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace vexlo::analysis::testing {

// Requests are answered on the server's own threads while a test changes the tables from its
// thread. So mutex_ guards files_, redirects_ and closing_, and requests_ is atomic so that it can
// be read without the lock.
class ModelServer {
public:
    ModelServer() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the path is looked at, so a 404, a stall and each hop of a redirect
            // chain count as well.
            ++requests_;
            std::unique_lock lock(mutex_);
            if (req.path == "/stall") {
                // Answers nothing until the server goes (at most 10 s).
                stalled_.wait_for(lock, std::chrono::seconds(10), [this] { return closing_; });
                res.status = 503;
                return;
            }
            // Redirects are looked up before files, so a path present in both tables redirects.
            if (auto r = redirects_.find(req.path); r != redirects_.end()) {
                res.set_redirect(base() + r->second);
                return;
            }
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The system picks a free port. Binding on this thread, before the listener starts, means
        // port_ is set before a handler or base() uses it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A handler waiting in "/stall" must be woken before the join, which could otherwise last
    // until its 10 s run out. closing_ is set under the lock so that the waiter cannot miss the
    // change between its check and its sleep.
    ~ModelServer() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        stalled_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    void serve(const std::string& path, std::string bytes) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(bytes);
    }
    // Reads the whole file into memory before serve() takes the lock; later changes to the file
    // are not seen.
    void serve_file(const std::string& path, const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        serve(path, s.str());
    }
    // Both arguments are paths on this server, since the handler puts base() in front of the
    // target.
    void redirect(const std::string& from, const std::string& to) {
        std::lock_guard lock(mutex_);
        redirects_[from] = to;
    }
    int requests() const { return requests_.load(); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::map<std::string, std::string> redirects_;
    std::atomic<int> requests_{0};
    std::condition_variable stalled_;
    bool closing_ = false;
};

}  // namespace vexlo::analysis::testing
