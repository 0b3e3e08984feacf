// vexlo-testhost: the back end's set-up and dispatcher behind HTTP on
// 127.0.0.1, for end-to-end tests and interface development. Never installed.
//
// Prints one line, "vexlo-testhost listening on http://127.0.0.1:PORT
// token=TOKEN", then serves the page and its assets, POST /ipc/NAME, GET
// /vexlo/ROUTE (the scheme), GET /events (server-sent events), POST /emit/NAME
// and POST /shell/choose_folder, /shell/choose_file, /shell/pictures_folder and /shell/documents_folder. Every request must carry the token and the
// Host 127.0.0.1:PORT, and none may say it comes from another origin; commands
// take the token from the X-Vexlo-Token header only, everything else also from
// the cookie that GET /?token=TOKEN sets. Nothing carries a wildcard CORS header.
//
// The process's first thread plays the desktop host's main thread: it runs the
// set-up, every synchronous command and the scheme dispatch, in order.
//
// Flags: --port N (a fixed port), --endpoint NAME=URL (an outside service at
// a fake), --folder-choice PATH and --file-choice PATH (what the dialogs
// answer), --model-manifest FILE (fixture models' sizes and digests),
// --onedrive-client-id ID, --saver (run as the screen saver), and
// --abort-on-file NAME (a fault: the process aborts when a decoder is about
// to read a file of that name, to test the next start's recovery).
#include <httplib.h>
#include <signal.h>
#include <sys/random.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/shell/loopback_door.hpp"
#include "vexlo/app/creations/saved.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/app/shell/shell_config.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/app/shell/window_ops.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/utf8.hpp"

namespace {

using namespace vexlo::app;

// The main thread's task queue.
class MainLoop : public Shell {
public:
    void post_main(std::function<void()> task) override {
        {
            std::lock_guard lock(mu_);
            if (closed_) return;  // `task` goes here, outside the queue
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
    }
    void request_exit(int status) override {
        {
            std::lock_guard lock(mu_);
            if (!exit_status_) exit_status_ = status;
        }
        cv_.notify_one();
    }
    // No windows here: the page is whatever browser talks to this host.
    vexlo::core::Status show_window(const WindowConfig&) override { return {}; }
    // Windows kept in memory on one screen, so the full-screen commands can be driven.
    WindowOps* window_ops() override { return &windows_; }

    // After the loop: tasks still queued, and any posted later, are dropped,
    // so a server thread waiting on one gets a broken promise, not a hang.
    void close() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            dropped.swap(tasks_);
        }
    }

    int run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return exit_status_ || !tasks_.empty(); });
                if (exit_status_) return *exit_status_;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[testhost] main-thread task failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[testhost] main-thread task failed\n");
            }
        }
    }

private:
    MemoryWindows windows_{{Monitor{0, 0, 1920, 1080}}, {"main", "viewer"}};
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    std::optional<int> exit_status_;
    bool closed_ = false;
};

std::optional<std::string> cookie(const httplib::Request& req, std::string_view name) {
    std::string all = req.get_header_value("Cookie");
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(';', pos);
        if (end == std::string::npos) end = all.size();
        std::string_view part(all.data() + pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

// Runs fn on the main thread and waits for its result. Only the task holds the
// promise, so a task the closed loop drops breaks it and the wait ends.
template <class T>
T on_main(MainLoop& loop, std::function<T()> fn) {
    auto p = std::make_shared<std::promise<T>>();
    auto f = p->get_future();
    loop.post_main([p = std::move(p), fn = std::move(fn)] {
        try {
            p->set_value(fn());
        } catch (...) {
            p->set_exception(std::current_exception());
        }
    });
    return f.get();
}

struct Event {
    std::string name;
    std::string payload;
};

// One event-stream client's queue; `closing` ends the stream at exit.
struct EventQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Event> events;
    bool closing = false;
};

// The open event streams, so the exit can end them at once.
class EventStreams {
public:
    std::shared_ptr<EventQueue> open() {
        auto queue = std::make_shared<EventQueue>();
        std::lock_guard lock(mu_);
        std::erase_if(queues_, [](const std::weak_ptr<EventQueue>& q) { return q.expired(); });
        queues_.push_back(queue);
        if (closing_) queue->closing = true;
        return queue;
    }
    void close_all() {
        std::lock_guard lock(mu_);
        closing_ = true;
        for (const auto& weak : queues_) {
            if (auto q = weak.lock()) {
                {
                    std::lock_guard qlock(q->mu);
                    q->closing = true;
                }
                q->cv.notify_all();
            }
        }
    }

private:
    std::mutex mu_;
    std::vector<std::weak_ptr<EventQueue>> queues_;
    bool closing_ = false;
};

// Each connection is served on a thread of its own, at most kMaxConnections
// at once (more wait for one to end), so event streams and slow clients never
// hold the threads that answer other requests, as a fixed pool would. Each
// thread is joined once it ended, and all of them when the server stops.
class ConnectionThreads : public httplib::TaskQueue {
public:
    static constexpr std::size_t kMaxConnections = 256;

    void enqueue(std::function<void()> serve) override {
        std::unique_lock lock(mu_);
        join_ended();
        room_.wait(lock, [&] { return running_ < kMaxConnections; });
        ++running_;
        Worker& worker = workers_.emplace_back();
        // The thread marks its end under the lock, so not before it is stored.
        worker.thread = std::thread([this, &worker, serve = std::move(serve)] {
            name_this_thread("vexlo-http-conn");
            try {
                serve();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[testhost] a connection failed: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[testhost] a connection failed\n");
            }
            std::lock_guard done(mu_);
            worker.ended = true;
            --running_;
            room_.notify_all();
        });
    }

    void shutdown() override {
        std::list<Worker> all;
        {
            std::lock_guard lock(mu_);
            all.splice(all.end(), workers_);
        }
        for (Worker& w : all) w.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        bool ended = false;
    };

    void join_ended() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (!it->ended) {
                ++it;
                continue;
            }
            it->thread.join();
            it = workers_.erase(it);
        }
    }

    std::mutex mu_;
    std::condition_variable room_;
    std::list<Worker> workers_;
    std::size_t running_ = 0;
};

// What every request must show. Commands (every POST) change the library, so
// they take the token only from the X-Vexlo-Token header, which a page of
// another origin cannot set: the cookie goes along with every request a
// browser sends to this host, from a page on any port. Reading the page, its
// assets, media and events may also use the cookie. A request that says it
// comes from another origin is refused whatever it carries.
struct Door {
    std::string host;    // "127.0.0.1:PORT", exactly
    std::string origin;  // "http://127.0.0.1:PORT"
    std::string token;
};

std::optional<std::string_view> refusal_of(const httplib::Request& req, const Door& door) {
    if (req.get_header_value("Host") != door.host) return "wrong Host";
    if (req.has_header("Origin") && req.get_header_value("Origin") != door.origin) return "another origin";
    // "none" is an address typed or opened by the user; anything but the page itself is another site.
    if (req.has_header("Sec-Fetch-Site")) {
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (site != "same-origin" && site != "none") return "another origin";
    }
    if (req.has_header("X-Vexlo-Token") && same_secret(req.get_header_value("X-Vexlo-Token"), door.token))
        return std::nullopt;
    if (req.method == "POST") return "commands need the X-Vexlo-Token header";
    if (auto c = cookie(req, "vexlo_token"); c && same_secret(*c, door.token)) return std::nullopt;
    if (req.method == "GET" && req.path == "/" && req.has_param("token") &&
        same_secret(req.get_param_value("token"), door.token))
        return std::nullopt;
    return "missing or wrong token";
}

// The page learns the token from itself: a meta element only a page of this
// origin can read, from which its client sends the header with each command.
std::string with_token(std::string html, const std::string& token) {
    return with_head_meta(std::move(html), "vexlo-token", token);
}

bool is_raw_call(const httplib::Request& req) {
    return req.get_header_value("Content-Type").starts_with("application/octet-stream");
}

// The declared body length; a length that does not read counts as too long.
std::size_t declared_length(const httplib::Request& req) {
    if (!req.has_header("Content-Length")) return 0;
    const std::string text = req.get_header_value("Content-Length");
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : SIZE_MAX;
}

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: vexlo-testhost [--port N] [--endpoint NAME=URL]... [--folder-choice PATH]"
                 " [--file-choice PATH]"
                 " [--model-manifest FILE] [--onedrive-client-id ID] [--saver] [--abort-on-file NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    AppOptions options;
    options.args = {args.front()};
    // The test host never reaches the user's keyring nor starts other programs.
    options.contained = true;
    int port = 0;
    // What the folder dialog answers; without it the choice is "cancelled".
    std::string folder_choice;
    // What the file dialog answers, likewise.
    std::string file_choice;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--endpoint" && i + 1 < args.size()) {
            const std::string& def = args[++i];
            auto eq = def.find('=');
            if (eq == std::string::npos || eq == 0) return usage();
            options.endpoints[def.substr(0, eq)] = def.substr(eq + 1);
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            port = std::atoi(args[++i].c_str());
            if (port < 0 || port > 65535) return usage();
        } else if (args[i] == "--folder-choice" && i + 1 < args.size()) {
            folder_choice = args[++i];
        } else if (args[i] == "--file-choice" && i + 1 < args.size()) {
            file_choice = args[++i];
        } else if (args[i] == "--onedrive-client-id" && i + 1 < args.size()) {
            options.cloud_client_id = args[++i];
        } else if (args[i] == "--model-manifest" && i + 1 < args.size()) {
            options.model_manifest = args[++i];
        } else if (args[i] == "--abort-on-file" && i + 1 < args.size()) {
            // The process aborts when a decoder is about to read a file of
            // this name, as a decoder that crashes on it would.
            options.abort_on_file = args[++i];
        } else if (args[i] == "--saver") {
            // Runs as the screen saver does, so its page can be driven.
            options.args.push_back("/s");
        } else {
            return usage();
        }
    }

    // Signals are taken by one thread of their own; every other thread is
    // started after this and inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    MainLoop loop;
    App app(loop, options);
    Dispatcher dispatcher(app, standard_commands());

    if (auto setup = run_setup(app); !setup) {
        std::fprintf(stderr, "%s\n", setup_failure_text(setup.error()).c_str());
        return kFailedStartStatus;
    }

    httplib::Server server;
    server.new_task_queue = [] { return new ConnectionThreads; };
    // A client that stops sending for this long is dropped, in the middle of
    // a request or between two; no local client pauses that long.
    server.set_read_timeout(2, 0);
    server.set_keep_alive_timeout(5);
    // A body sent without a length (chunked) is cut off at the larger limit as it is read.
    server.set_payload_max_length(kMaxRawBytes);
    const int bound = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "vexlo-testhost: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    auto made_token = random_token();
    if (!made_token) {
        std::fprintf(stderr, "vexlo-testhost: %s\n", made_token.error().log_form().c_str());
        return 1;
    }
    const std::string token = *made_token;
    const std::string host = "127.0.0.1:" + std::to_string(bound);
    const std::string origin = "http://" + host;

    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = refusal_of(req, Door{host, origin, token})) {
            res.status = 403;
            res.set_header("Connection", "close");
            res.set_content(std::string(*refusal) + "\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Refused before the body is read: the connection goes with its unread body.
        if (req.method == "POST") {
            const bool raw = req.path.starts_with("/ipc/") && is_raw_call(req);
            if (auto refused = oversized_body(declared_length(req), raw)) {
                res.status = 413;
                res.set_header("Connection", "close");
                res.set_content(json_string(*refused), "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/ipc/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        Call call;
        call.name = req.matches[1];
        call.payload = req.body;
        call.raw = is_raw_call(req);
        for (const auto& [k, v] : req.headers) {
            std::string lower = k;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            call.headers.emplace_back(std::move(lower), v);
        }
        auto reply = std::make_shared<std::promise<Reply>>();
        auto answer = reply->get_future();
        const std::string name = call.name;
        bool known = on_main<bool>(loop, [&dispatcher, call = std::move(call), reply]() mutable {
            return dispatcher.dispatch(std::move(call), [reply](Reply r) { reply->set_value(std::move(r)); });
        });
        if (!known) {
            res.status = 404;
            res.set_content(json_string("command " + vexlo::core::quoted_prefix(name) + " not found"), "application/json");
            return;
        }
        Reply r = answer.get();
        res.status = r.ok ? 200 : 400;
        res.set_content(r.json, "application/json");
    });

    server.Get(R"(/vexlo(/.*)?)", [&](const httplib::Request& req, httplib::Response& res) {
        // The scheme plans byte ranges itself: its answer goes out as it is,
        // not cut again by the HTTP library.
        const_cast<httplib::Request&>(req).ranges.clear();
        SchemeRequest sreq;
        sreq.path = req.path.substr(std::strlen("/vexlo"));
        if (sreq.path.empty()) sreq.path = "/";
        if (auto q = req.target.find('?'); q != std::string::npos) sreq.query = req.target.substr(q + 1);
        for (const auto& [k, v] : req.headers) sreq.headers.emplace_back(k, v);
        auto done = std::make_shared<std::promise<SchemeResponse>>();
        auto answer = done->get_future();
        loop.post_main([&app, sreq, done] {
            auto once = std::make_shared<std::once_flag>();
            app.scheme().handle(sreq, [done, once](SchemeResponse r) {
                std::call_once(*once, [&] { done->set_value(std::move(r)); });
            });
        });
        SchemeResponse r = answer.get();
        res.status = r.status;
        std::string type = "application/octet-stream";
        for (const auto& [k, v] : r.headers) {
            if (k == "Access-Control-Allow-Origin") continue;  // same origin here: no CORS at all
            if (k == "Content-Type")
                type = v;
            else
                res.set_header(k, v);
        }
        if (!r.body.empty() || r.status < 300) res.set_content(r.body, type);
    });

    EventStreams streams;
    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        auto queue = streams.open();
        auto id = app.events().subscribe([queue](const std::string& name, const std::string& payload) {
            {
                std::lock_guard lock(queue->mu);
                queue->events.push_back({name, payload});
            }
            queue->cv.notify_one();
        });
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [queue](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(queue->mu);
                if (!queue->cv.wait_for(lock, std::chrono::seconds(15),
                                        [&] { return queue->closing || !queue->events.empty(); })) {
                    lock.unlock();
                    return sink.write(": keep-alive\n\n", 14);
                }
                if (queue->closing) return false;  // the host is ending: so is the stream
                Event e = std::move(queue->events.front());
                queue->events.pop_front();
                lock.unlock();
                std::string text = "event: " + e.name + "\ndata: " + e.payload + "\n\n";
                return sink.write(text.data(), text.size());
            },
            [&app, id](bool) { app.events().unsubscribe(id); });
    });

    server.Post(R"(/emit/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        auto payload = vexlo::core::json::parse(req.body.empty() ? "null" : req.body);
        if (!valid_event_name(name) || !payload) {
            res.status = 400;
            res.set_content(json_string("an event needs a lower-case name and a JSON payload"), "application/json");
            return;
        }
        app.events().emit(name, req.body.empty() ? "null" : req.body);
        res.status = 200;
        res.set_content("null", "application/json");
    });

    // No folder dialog without a desktop: the answer is the one given at start,
    // whatever title and start folder the page asks the dialog for.
    server.Post("/shell/choose_folder", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(folder_choice.empty() ? "null" : json_string(folder_choice), "application/json");
    });

    // The Pictures and Documents folders of the host's own home, as the desktop host answers them.
    server.Post(R"(/shell/(pictures_folder|documents_folder))", [&](const httplib::Request& req, httplib::Response& res) {
        const auto folder = vexlo::app::saved::user_folder(req.matches[1].str(), vexlo::app::drives::process_env());
        res.set_content(folder ? json_string(*folder) : "null", "application/json");
    });

    server.Post("/shell/choose_file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(file_choice.empty() ? "null" : json_string(file_choice), "application/json");
    });

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        PageResponse page = serve_page_file(embedded_assets(), req.path, origin);
        res.status = page.status;
        for (const auto& [k, v] : page.headers)
            if (k != "Content-Type") res.set_header(k, v);
        if (req.path == "/" && req.has_param("token"))
            res.set_header("Set-Cookie", "vexlo_token=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        if (page.status == 200)
            res.set_content(page.content_type.starts_with("text/html") ? with_token(std::move(page.body), token) : page.body,
                            page.content_type);
        else
            res.set_content("not found\n", "text/plain");
    });

    std::jthread listener([&] {
        name_this_thread("vexlo-http");
        if (!server.listen_after_bind()) loop.request_exit(1);
    });
    // Polls, so the exit can end it without a signal of its own.
    std::jthread signals([&](std::stop_token stop) {
        name_this_thread("vexlo-signals");
        const timespec poll{0, 200'000'000};
        while (!stop.stop_requested()) {
            if (sigtimedwait(&stop_signals, nullptr, &poll) > 0) {
                loop.request_exit(0);
                return;
            }
        }
    });

    std::printf("vexlo-testhost listening on %s token=%s\n", origin.c_str(), token.c_str());
    std::fflush(stdout);

    int status = loop.run();
    // Every server thread gets its answer or an error, the streams end, and
    // then the server and the signal thread are joined before the app goes.
    loop.close();
    streams.close_all();
    server.stop();
    listener.join();
    signals.request_stop();
    signals.join();
    app.on_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
