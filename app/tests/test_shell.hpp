// A Shell for tests: main-thread tasks are queued and run by run_posted();
// exit requests and window requests are recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/window_ops.hpp"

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
    WindowOps* window_ops() override { return &screens; }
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
    // A 1920 x 1080 main screen and a 1280 x 1024 one to its left.
    MemoryWindows screens{{Monitor{0, 0, 1920, 1080}, Monitor{-1280, 0, 1280, 1024}}, {"main", "viewer"}};
};

// Options of an application that reaches no outside host: the model
// downloads and the place and tile lookups go to a closed port here.
inline AppOptions offline_options(std::vector<std::string> args = {"vexlo"}) {
    const std::string closed = "http://127.0.0.1:9";
    AppOptions options{std::move(args),
                       {{"models", closed},
                        {"geocoder", closed},
                        {"wiki", closed},
                        {"tiles", closed},
                        {"graph", closed},
                        {"login", closed}}};
    options.contained = true;  // never the user's keyring or mail program
    return options;
}

// An application state over a fresh library file in a folder of its own,
// removed with the state.
inline std::shared_ptr<AppState> test_state() {
    struct RemovedFolder {
        std::filesystem::path path;
        ~RemovedFolder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    // The folder is declared first, so it goes after the state.
    struct StateInFolder {
        StateInFolder(std::filesystem::path dir, const index::Db& db) : folder{std::move(dir)}, state(db) {}
        RemovedFolder folder;
        AppState state;
    };
    char tmpl[] = "/tmp/vexlo-state-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    auto db = index::Db::open(dir / "vexlo.db");
    if (!db) std::abort();
    auto held = std::make_shared<StateInFolder>(dir, *db);
    return std::shared_ptr<AppState>(held, &held->state);
}

}  // namespace vexlo::app::testing
