// ModelService: the part the two model services share. It owns one model
// set: on a set-up thread of its own it checks or downloads the set's files
// and loads the model, hands the loaded model to its users while the user has
// that kind of analysis switched on, and keeps a small state record for the
// status the interface shows.
//
// State words: "off", "missing", "downloading", "ready", "error". A loaded
// model is kept while the service lives, also while switched off.
//
// Thread safety: every member may be called from any thread. One lock guards
// the state; it is held only for copies and updates and while handing a new
// model over (`attach`), never across the download, the loader or the change
// callback. At most one set-up thread runs at a time; it is joined by `stop`
// and by the destructor, which first asks a running download to end.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/analysis/models.hpp"

namespace vexlo::analysis {

struct ModelState {
    std::string word = "off";
    std::uint64_t model_done = 0;
    std::uint64_t model_total = 0;
    std::optional<std::string> error;     // the service's own last error, as logged
    std::optional<ModelTrouble> trouble;  // what that error means for the user
    bool paused = false;                  // the user's pause of background work, as last set here
    bool enabled = false;
    bool busy = false;  // a set-up thread runs
    bool loaded = false;
};

template <class Model>
class ModelService {
public:
    using Loader = std::function<Result<std::shared_ptr<const Model>>(const std::filesystem::path&)>;

    struct Config {
        std::filesystem::path folder;  // the set's folder
        ModelSet set;
        std::shared_ptr<const Downloader> downloader;
        Loader loader;
        std::string log_tag;  // "[analysis] " or "[people] "
        // Hands the model to its users, and takes it away again.
        std::function<void(std::shared_ptr<const Model>)> attach;
        std::function<void()> withdraw;
        // Called, without the lock, after every change of the state.
        std::function<void()> changed;
        // Called in place of `changed` when only the download's progress moved.
        std::function<void()> progressed;
    };

    ModelService(Config config, bool enabled) : config_(std::move(config)) {
        state_.enabled = enabled;
        state_.word = enabled ? "missing" : "off";
    }
    ~ModelService() { stop(); }
    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // Starts the set-up thread unless switched off, already setting up, or
    // loaded.
    void begin() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_ || !state_.enabled || state_.busy || model_) return;
            state_.busy = true;
            state_.word = "downloading";
            state_.error.reset();
            state_.trouble.reset();
            state_.model_done = 0;
            state_.model_total = 0;
            for (const auto& f : config_.set.files) state_.model_total += f.size;
        }
        notify();
        std::lock_guard thread_lock(thread_mutex_);
        // A finished set-up thread may still be sending its last change.
        if (setup_.joinable()) setup_.join();
        try {
            setup_ = std::jthread([this](std::stop_token stop) {
                core::name_this_thread("vexlo-model-set");
                run(stop);
            });
        } catch (const std::system_error& e) {
            finish(failed(std::string("cannot start the model set-up: ") + e.what()), ModelTrouble::Load);
        }
    }

    void set_enabled(bool on) {
        std::shared_ptr<const Model> model;
        {
            std::lock_guard lock(mutex_);
            if (state_.enabled == on) return;
            state_.enabled = on;
            state_.word = on ? (model_ ? "ready" : "missing") : "off";
            model = model_;
        }
        if (!on) {
            if (config_.withdraw) config_.withdraw();
        } else if (model) {
            if (config_.attach) config_.attach(model);
        } else {
            begin();
        }
        notify();
    }

    void set_paused(bool paused) {
        std::lock_guard lock(mutex_);
        state_.paused = paused;
    }

    std::shared_ptr<const Model> model() const {
        std::lock_guard lock(mutex_);
        return model_;
    }

    ModelState state() const {
        std::lock_guard lock(mutex_);
        ModelState s = state_;
        s.loaded = model_ != nullptr;
        return s;
    }

    const ModelSet& set() const { return config_.set; }

    // Ends a running download ("cancelled") and waits for the set-up thread;
    // no set-up starts afterwards.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        std::lock_guard thread_lock(thread_mutex_);
        if (setup_.joinable()) {
            setup_.request_stop();
            setup_.join();
        }
    }

private:
    void notify() const {
        if (config_.changed) config_.changed();
    }

    void run(const std::stop_token& stop) {
        std::optional<std::uint64_t> last_percent;
        auto progress = [&](std::uint64_t done, std::uint64_t total) {
            {
                std::lock_guard lock(mutex_);
                state_.model_done = done;
                state_.model_total = total;
            }
            const std::uint64_t percent = done * 100 / std::max<std::uint64_t>(total, 1);
            if (percent != last_percent) {
                last_percent = percent;
                if (config_.progressed)
                    config_.progressed();
                else
                    notify();
            }
            return !stop.stop_requested();
        };
        auto ensured = ensure_models(config_.folder, config_.set.files, *config_.downloader, progress, stop);
        if (!ensured) {
            // A download ended by stop() is no failure worth a log line.
            finish(core::fail(ensured.error()), trouble_of(ensured.error()), !stop.stop_requested());
            return;
        }
        finish(config_.loader(config_.folder), ModelTrouble::Load);
    }

    // `trouble` says what a failure means for the user; the log keeps its text.
    void finish(Result<std::shared_ptr<const Model>> loaded, ModelTrouble trouble, bool log = true) {
        {
            std::lock_guard lock(mutex_);
            state_.busy = false;
            if (loaded && *loaded) {
                model_ = *loaded;
                if (state_.enabled) {
                    state_.word = "ready";
                    if (config_.attach) config_.attach(model_);
                } else {
                    state_.word = "off";
                }
            } else {
                state_.word = "error";
                state_.error = loaded ? std::string("the model could not be loaded") : loaded.error().log_form();
                state_.trouble = loaded ? ModelTrouble::Load : trouble;
            }
        }
        if (!loaded && log) log_failure(loaded.error().log_form());
        notify();
    }

    void log_failure(const std::string& error) const {
        std::string line = config_.log_tag + "cannot prepare the models " + config_.set.name + ": " + error;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        line += '\n';
        std::fputs(line.c_str(), stderr);
    }

    const Config config_;
    mutable std::mutex mutex_;
    ModelState state_;
    std::shared_ptr<const Model> model_;
    bool stopped_ = false;
    std::mutex thread_mutex_;
    std::jthread setup_;
};

// The pipeline reports every fourth stored file; each status reads counts over
// the whole library, so a service answers at most one report a second. A
// report that comes sooner is covered by the next (the pipeline reports at
// least every idle round).
class ReportGate {
public:
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
        last_ = now;
        return true;
    }

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace vexlo::analysis
