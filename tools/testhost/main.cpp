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
// The door is the desktop host's (http::Door): a connection shows a complete
// request head within 2 s or is closed, at most 256 are served at once, and a
// body is cut at its limit as it arrives, chunked or not.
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
#include <signal.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/http_door.hpp"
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

std::optional<std::string> cookie(const http::Head& req, std::string_view name) {
    const std::string_view all = req.first("Cookie").value_or("");
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(';', pos);
        if (end == std::string_view::npos) end = all.size();
        std::string_view part = all.substr(pos, end - pos);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        pos = end + 1;
    }
    return std::nullopt;
}

// The value of a query parameter, decoded ('+' is a blank).
std::optional<std::string> query_value(const http::Head& req, std::string_view name) {
    const std::string_view query = req.query().value_or("");
    std::size_t pos = 0;
    while (pos <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view part = query.substr(pos, end - pos);
        const auto eq = part.find('=');
        if (eq != std::string_view::npos && http::decode_percent(part.substr(0, eq)) == name) {
            std::string value(part.substr(eq + 1));
            std::replace(value.begin(), value.end(), '+', ' ');
            return http::decode_percent(value);
        }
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

std::optional<std::string_view> refusal_of(const http::Head& req, const Door& door) {
    const auto hosts = req.all("Host");
    if (hosts.size() != 1 || hosts[0] != door.host) return "wrong Host";
    if (auto origin = req.first("Origin"); origin && *origin != door.origin) return "another origin";
    // "none" is an address typed or opened by the user; anything but the page itself is another site.
    if (auto site = req.first("Sec-Fetch-Site"); site && *site != "same-origin" && *site != "none") return "another origin";
    if (auto given = req.first("X-Vexlo-Token"); given && same_secret(*given, door.token)) return std::nullopt;
    if (req.method == "POST") return "commands need the X-Vexlo-Token header";
    if (auto c = cookie(req, "vexlo_token"); c && same_secret(*c, door.token)) return std::nullopt;
    if (req.method == "GET" && req.path() == "/")
        if (auto given = query_value(req, "token"); given && same_secret(*given, door.token)) return std::nullopt;
    return "missing or wrong token";
}

// The page learns the token from itself: a meta element only a page of this
// origin can read, from which its client sends the header with each command.
std::string with_token(std::string html, const std::string& token) {
    return with_head_meta(std::move(html), "vexlo-token", token);
}

bool is_raw_call(const http::Head& req) {
    return req.first("Content-Type").value_or("").starts_with("application/octet-stream");
}

// The declared body length; a length that does not read counts as too long.
std::size_t declared_length(const http::Head& req) {
    const auto lengths = req.all("Content-Length");
    if (lengths.empty()) return 0;
    std::size_t n = 0;
    const std::string_view text = lengths.front();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return lengths.size() == 1 && ec == std::errc() && end == text.data() + text.size() ? n : SIZE_MAX;
}

http::Answer json_answer(int status, std::string json) {
    return {status, {{"Content-Type", "application/json"}}, std::move(json)};
}

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// The routes behind the door. admit() runs on the door's thread and every
// session thread; serve() on the session threads.
class Routes {
public:
    Routes(MainLoop& loop, App& app, Dispatcher& dispatcher, EventStreams& streams, Door door, std::string folder_choice,
           std::string file_choice)
        : loop_(loop),
          app_(app),
          dispatcher_(dispatcher),
          streams_(streams),
          door_(std::move(door)),
          folder_choice_(std::move(folder_choice)),
          file_choice_(std::move(file_choice)) {}

    std::optional<http::Answer> admit(const http::Head& req) const {
        if (auto refusal = refusal_of(req, door_))
            return http::Answer{403, {{"Content-Type", "text/plain"}}, std::string(*refusal) + "\n"};
        // Refused before the body is read: the connection goes with its unread body.
        if (req.method == "POST")
            if (auto refused = oversized_body(declared_length(req), raw_call(req))) return json_answer(413, json_string(*refused));
        return std::nullopt;
    }

    bool serve(http::Connection& c, const http::Head& req) {
        const bool raw = raw_call(req);
        std::string body;
        switch (c.read_body(req, body_limit(raw), body)) {
            case http::Connection::Body::Read: break;
            case http::Connection::Body::TooLarge:
                c.answer(json_answer(413, json_string(oversized_body(std::size_t(c.body_length()), raw).value_or(""))), false,
                         false);
                c.finish();
                return false;
            case http::Connection::Body::Broken:
                c.answer({400, {}, {}}, false, false);
                c.finish();
                return false;
        }
        const std::string path = http::decode_percent(req.path());
        const bool head_only = req.method == "HEAD";
        const bool get = req.method == "GET" || head_only;
        const bool keep = req.keeps_alive();
        if (get && path == "/events") return events(c);
        http::Answer a;
        if (req.method == "POST" && path.starts_with("/ipc/") && path.find('/', 5) == std::string::npos && path.size() > 5)
            a = ipc(req, path.substr(5), std::move(body));
        else if (get && (path == "/vexlo" || path.starts_with("/vexlo/")))
            a = scheme(req, path);
        else if (req.method == "POST" && path.starts_with("/emit/") && path.find('/', 6) == std::string::npos &&
                 path.size() > 6)
            a = emit(path.substr(6), body);
        else if (req.method == "POST" && path.starts_with("/shell/"))
            a = shell(path.substr(7));
        else if (get)
            a = page(req, path);
        else
            a = {404, {}, {}};
        return c.answer(a, head_only, keep) && keep;
    }

private:
    static bool raw_call(const http::Head& req) { return req.path().starts_with("/ipc/") && is_raw_call(req); }

    http::Answer ipc(const http::Head& req, std::string name, std::string body) {
        Call call;
        call.name = std::move(name);
        call.payload = std::move(body);
        call.raw = is_raw_call(req);
        for (const auto& [k, v] : req.headers) {
            std::string lower = k;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            call.headers.emplace_back(std::move(lower), v);
        }
        auto reply = std::make_shared<std::promise<Reply>>();
        auto answer = reply->get_future();
        const std::string called = call.name;
        bool known = on_main<bool>(loop_, [this, call = std::move(call), reply]() mutable {
            return dispatcher_.dispatch(std::move(call), [reply](Reply r) { reply->set_value(std::move(r)); });
        });
        if (!known) return json_answer(404, json_string("command " + vexlo::core::quoted_prefix(called) + " not found"));
        Reply r = answer.get();
        return json_answer(r.ok ? 200 : 400, std::move(r.json));
    }

    // The scheme plans byte ranges itself: its answer goes out as it is.
    http::Answer scheme(const http::Head& req, const std::string& path) {
        SchemeRequest sreq;
        sreq.path = path.substr(std::strlen("/vexlo"));
        if (sreq.path.empty()) sreq.path = "/";
        if (auto q = req.query()) sreq.query = std::string(*q);
        sreq.headers = req.headers;
        auto done = std::make_shared<std::promise<SchemeResponse>>();
        auto answer = done->get_future();
        loop_.post_main([&app = app_, sreq, done] {
            auto once = std::make_shared<std::once_flag>();
            app.scheme().handle(sreq, [done, once](SchemeResponse r) {
                std::call_once(*once, [&] { done->set_value(std::move(r)); });
            });
        });
        SchemeResponse r = answer.get();
        http::Answer a{r.status, {}, {}};
        std::string type = "application/octet-stream";
        for (auto& [k, v] : r.headers) {
            if (k == "Access-Control-Allow-Origin") continue;  // same origin here: no CORS at all
            if (k == "Content-Type")
                type = v;
            else
                a.headers.emplace_back(k, v);
        }
        if (!r.body.empty() || r.status < 300) {
            a.headers.emplace_back("Content-Type", type);
            a.body = std::move(r.body);
        }
        return a;
    }

    // The stream runs until the client goes or the host ends; its length is
    // that of the connection.
    bool events(http::Connection& c) {
        auto queue = streams_.open();
        auto id = app_.events().subscribe([queue](const std::string& name, const std::string& payload) {
            {
                std::lock_guard lock(queue->mu);
                queue->events.push_back({name, payload});
            }
            queue->cv.notify_one();
        });
        struct Unsubscribe {
            App& app;
            std::uint64_t id;
            ~Unsubscribe() { app.events().unsubscribe(id); }
        } unsubscribe{app_, id};
        if (!c.send(http::head_text(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, std::nullopt,
                                    false)))
            return false;
        for (;;) {
            std::unique_lock lock(queue->mu);
            const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (!queue->closing && queue->events.empty() && !c.stopping() &&
                   std::chrono::steady_clock::now() < quiet_until)
                queue->cv.wait_for(lock, std::chrono::milliseconds(250));
            if (queue->closing || c.stopping()) return false;  // the host is ending: so is the stream
            std::string text;
            if (queue->events.empty()) {
                text = ": keep-alive\n\n";
            } else {
                Event e = std::move(queue->events.front());
                queue->events.pop_front();
                text = "event: " + e.name + "\ndata: " + e.payload + "\n\n";
            }
            lock.unlock();
            if (!c.send(text)) return false;
        }
    }

    http::Answer emit(const std::string& name, const std::string& body) {
        auto payload = vexlo::core::json::parse(body.empty() ? "null" : body);
        if (!valid_event_name(name) || !payload)
            return json_answer(400, json_string("an event needs a lower-case name and a JSON payload"));
        app_.events().emit(name, body.empty() ? "null" : body);
        return json_answer(200, "null");
    }

    http::Answer shell(const std::string& what) {
        // No folder dialog without a desktop: the answer is the one given at
        // start, whatever title and start folder the page asks the dialog for.
        if (what == "choose_folder") return json_answer(200, folder_choice_.empty() ? "null" : json_string(folder_choice_));
        if (what == "choose_file") return json_answer(200, file_choice_.empty() ? "null" : json_string(file_choice_));
        // The Pictures and Documents folders of the host's own home, as the desktop host answers them.
        if (what == "pictures_folder" || what == "documents_folder") {
            const auto folder = vexlo::app::saved::user_folder(what, vexlo::app::drives::process_env());
            return json_answer(200, folder ? json_string(*folder) : "null");
        }
        return {404, {}, {}};
    }

    http::Answer page(const http::Head& req, const std::string& path) {
        PageResponse page = serve_page_file(embedded_assets(), path, door_.origin);
        http::Answer a{page.status, {}, {}};
        for (const auto& [k, v] : page.headers)
            if (k != "Content-Type") a.headers.emplace_back(k, v);
        if (path == "/" && query_value(req, "token"))
            a.headers.emplace_back("Set-Cookie", "vexlo_token=" + door_.token + "; Path=/; HttpOnly; SameSite=Strict");
        if (page.status == 200) {
            a.headers.emplace_back("Content-Type", page.content_type);
            a.body = page.content_type.starts_with("text/html") ? with_token(std::move(page.body), door_.token)
                                                                 : std::move(page.body);
        } else {
            a.headers.emplace_back("Content-Type", "text/plain");
            a.body = "not found\n";
        }
        return a;
    }

    MainLoop& loop_;
    App& app_;
    Dispatcher& dispatcher_;
    EventStreams& streams_;
    const Door door_;
    const std::string folder_choice_;
    const std::string file_choice_;
};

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

    // A connection must show a complete request head within 2 s of its
    // accept; between two requests a client may rest 5 s, and inside a body
    // or an answer stay silent 5 s, before it is dropped.
    http::Settings settings;
    settings.tag = "testhost";
    settings.thread_name = "vexlo-http-conn";
    settings.max_sessions = 256;
    settings.head_time = std::chrono::seconds(2);
    settings.idle = std::chrono::seconds(5);
    settings.silence = std::chrono::seconds(5);
    auto door = http::Door::bind(std::uint16_t(port), settings);
    if (!door) {
        std::fprintf(stderr, "vexlo-testhost: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    auto made_token = random_token();
    if (!made_token) {
        std::fprintf(stderr, "vexlo-testhost: %s\n", made_token.error().log_form().c_str());
        return 1;
    }
    const std::string token = *made_token;
    const std::string host = "127.0.0.1:" + std::to_string((*door)->port());
    const std::string origin = "http://" + host;

    EventStreams streams;
    Routes routes(loop, app, dispatcher, streams, Door{host, origin, token}, folder_choice, file_choice);
    if (auto started = (*door)->start([&](const http::Head& req) { return routes.admit(req); },
                                      [&](http::Connection& c, const http::Head& req) { return routes.serve(c, req); });
        !started) {
        std::fprintf(stderr, "vexlo-testhost: %s\n", started.error().log_form().c_str());
        return 1;
    }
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
    (*door)->stop();
    signals.request_stop();
    signals.join();
    app.on_exit();
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
