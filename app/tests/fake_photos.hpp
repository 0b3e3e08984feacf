// A Photos library for tests: assets, access and answers set by the test, a
// change hook that plays the system's change notification, and a clock for
// the quiet timer that only moves when the test moves it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/app/scan/photos_backend.hpp"
#include "vexlo/app/scan/debounce.hpp"

namespace vexlo::app::testing {

class FakePhotos final : public photoslib::PhotosBackend {
public:
    using Access = photoslib::Access;

    // How a handler is answered: with a value, or dropped unanswered.
    std::optional<Access> answer_access;                         // none: dropped
    std::map<std::string, std::vector<std::uint8_t>> originals;  // id -> bytes written
    std::map<std::string, std::string> write_errors;             // id -> description
    std::map<std::string, photoslib::ImageAnswer> images;        // id -> answer; absent: dropped

    void set_access(Access a) {
        std::lock_guard lock(mu_);
        access_ = a;
    }
    void set_assets(std::vector<photoslib::Asset> assets) {
        std::lock_guard lock(mu_);
        assets_ = std::move(assets);
    }
    bool can_ask = true;
    bool library = true;

    // The system reports a change to every live observer.
    void change() {
        std::vector<std::weak_ptr<const std::function<void()>>> observers;
        {
            std::lock_guard lock(mu_);
            observers = observers_;
        }
        for (auto& o : observers)
            if (auto f = o.lock()) (*f)();
    }
    // Observers still alive.
    std::size_t observers() const {
        std::lock_guard lock(mu_);
        return std::size_t(
            std::count_if(observers_.begin(), observers_.end(), [](const auto& o) { return !o.expired(); }));
    }

    bool has_library() const override { return library; }
    Access access() override {
        std::lock_guard lock(mu_);
        return access_;
    }
    bool can_request_access() override { return can_ask; }
    // The user's answer becomes the status, as the system keeps it.
    void request_access(std::function<void(Access)> done) override {
        if (!answer_access) return;
        set_access(*answer_access);
        done(*answer_access);
    }
    void each_asset(const std::function<bool(const photoslib::Asset&)>& visit) override {
        std::vector<photoslib::Asset> assets;
        {
            std::lock_guard lock(mu_);
            assets = assets_;
        }
        for (const auto& a : assets)
            if (!visit(a)) return;
    }
    std::optional<photoslib::Asset> asset(const std::string& id) override {
        std::lock_guard lock(mu_);
        for (const auto& a : assets_)
            if (a.local_id == id) return a;
        return std::nullopt;
    }
    void write_resource(const std::string& id, std::size_t, const std::filesystem::path& destination,
                        std::function<void(std::optional<std::string>)> done) override {
        if (auto e = write_errors.find(id); e != write_errors.end()) return done(e->second);
        auto bytes = originals.find(id);
        if (bytes == originals.end()) return;  // dropped
        std::ofstream(destination, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->second.data()), std::streamsize(bytes->second.size()));
        done(std::nullopt);
    }
    void request_image(const std::string& id, std::uint32_t, std::uint32_t,
                       std::function<void(photoslib::ImageAnswer)> done) override {
        if (auto it = images.find(id); it != images.end()) done(it->second);
    }
    void observe_changes(std::weak_ptr<const std::function<void()>> on_change) override {
        std::lock_guard lock(mu_);
        observers_.push_back(std::move(on_change));
    }

private:
    mutable std::mutex mu_;
    Access access_ = Access::Authorized;
    std::vector<photoslib::Asset> assets_;
    std::vector<std::weak_ptr<const std::function<void()>>> observers_;
};

// Time that moves only by advance(); sleepers wake when it reaches their time.
class ManualClock final : public DebounceClock {
public:
    Time now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }
    bool sleep_until(std::stop_token stop, Time until) const override {
        std::unique_lock lock(mu_);
        sleepers_.push_back(until);
        cv_.notify_all();
        const bool reached = cv_.wait(lock, stop, [&] { return now_ >= until; });
        sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), until));
        cv_.notify_all();
        return reached;
    }
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mu_);
        now_ += by;
        cv_.notify_all();
    }
    // Waits until a timer sleeps towards that time; false after 20 s.
    bool wait_sleeper(Time until) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20),
                            [&] { return std::find(sleepers_.begin(), sleepers_.end(), until) != sleepers_.end(); });
    }
    Time start() const { return Time{} + std::chrono::hours(1); }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable_any cv_;
    Time now_ = Time{} + std::chrono::hours(1);
    mutable std::vector<Time> sleepers_;
};

}  // namespace vexlo::app::testing
