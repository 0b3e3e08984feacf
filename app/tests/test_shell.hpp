// A Shell for tests: main-thread tasks are queued and run by run_posted();
// exit requests and window requests are recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "vexlo/app/app.hpp"

namespace vexlo::app::testing {

class TestShell : public Shell {
public:
    void post_main(std::function<void()> task) override {
        std::lock_guard lock(mu);
        posted.push_back(std::move(task));
    }
    void request_exit(int status) override {
        std::lock_guard lock(mu);
        exits.push_back(status);
    }
    core::Status show_window(const WindowConfig& w) override {
        std::lock_guard lock(mu);
        windows.push_back(w.label);
        return {};
    }
    void run_posted() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mu);
                if (posted.empty()) return;
                task = std::move(posted.front());
                posted.pop_front();
            }
            task();
        }
    }

    std::mutex mu;
    std::deque<std::function<void()>> posted;
    std::vector<int> exits;
    std::vector<std::string> windows;
};

}  // namespace vexlo::app::testing
