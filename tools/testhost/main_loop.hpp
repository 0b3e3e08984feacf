// The test host's main thread: a task queue that plays the desktop host's
// main loop. post_main() and request_exit() may be called from any thread;
// run() and close() only from the main thread.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/window_ops.hpp"

namespace vexlo::testhost {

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

}  // namespace vexlo::testhost
