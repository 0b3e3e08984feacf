// The routes of the test host behind its door: the page and its assets,
// POST /ipc/NAME, GET /vexlo/ROUTE, GET /events, POST /emit/NAME and
// POST /shell/*. admit() runs on the door's thread and every session thread;
// serve() on the session threads; commands and the scheme run on the main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main_loop.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/http_door.hpp"

namespace vexlo::testhost {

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

class Routes {
public:
    Routes(MainLoop& loop, App& app, Dispatcher& dispatcher, EventStreams& streams, Door door,
           std::string folder_choice, std::string file_choice);

    std::optional<http::Answer> admit(const http::Head& req) const;
    bool serve(http::Connection& c, const http::Head& req);

private:
    http::Answer ipc(const http::Head& req, std::string name, std::string body);
    http::Answer scheme(const http::Head& req, const std::string& path);
    bool events(http::Connection& c);
    http::Answer emit(const std::string& name, const std::string& body);
    http::Answer shell(const std::string& what);
    http::Answer page(const http::Head& req, const std::string& path);

    MainLoop& loop_;
    App& app_;
    Dispatcher& dispatcher_;
    EventStreams& streams_;
    const Door door_;
    const std::string folder_choice_;
    const std::string file_choice_;
};

}  // namespace vexlo::testhost
