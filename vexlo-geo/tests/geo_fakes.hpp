// Stand-ins for the clock and the fetcher, shared by the place library's tests.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comma_decimals.hpp"
#include "vexlo/geo/clock.hpp"
#include "vexlo/geo/fetch.hpp"

namespace vexlo::geo::fakes {

// Time moves only when a sleeper or the test moves it.
class FakeClock final : public Clock {
public:
    Instant now() const override {
        std::lock_guard lock(mu_);
        return now_;
    }
    void sleep_for(Duration d) const override { advance(d); }
    void advance(Duration d) const {
        std::lock_guard lock(mu_);
        now_ += d;
    }

private:
    mutable std::mutex mu_;
    mutable Instant now_{std::chrono::hours(1000)};
};

// Answers every URL through `answer`, and logs each request with the clock's
// time when it started. A request may be held until the test lets it go.
class FakeFetcher final : public Fetcher {
public:
    struct Logged {
        std::string url;
        Instant at;
        bool slow;
    };
    using Answer = std::function<GeoResult<Bytes>(const std::string& url)>;

    FakeFetcher(std::shared_ptr<const FakeClock> clock, Answer answer)
        : clock_(std::move(clock)), answer_(std::move(answer)) {}

    GeoResult<Bytes> get(const std::string& url) override { return take(url, false); }
    GeoResult<Bytes> get_slow(const std::string& url) override { return take(url, true); }

    // Requests whose URL contains `part` wait until release().
    void hold(std::string part) {
        std::lock_guard lock(mu_);
        held_ = std::move(part);
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_.clear();
        }
        cv_.notify_all();
    }
    // Waits until a request is being held.
    void wait_until_holding() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return holding_ > 0; });
    }
    // How long each request takes on the fake clock.
    void set_duration(Duration d) { duration_ = d; }

    std::vector<Logged> log() const {
        std::lock_guard lock(mu_);
        return log_;
    }
    std::size_t count() const { return log().size(); }

private:
    GeoResult<Bytes> take(const std::string& url, bool slow) {
        {
            std::unique_lock lock(mu_);
            log_.push_back({url, clock_->now(), slow});
            if (!held_.empty() && url.find(held_) != std::string::npos) {
                ++holding_;
                cv_.notify_all();
                cv_.wait(lock, [&] { return held_.empty(); });
                --holding_;
            }
        }
        clock_->advance(duration_);
        return answer_(url);
    }

    std::shared_ptr<const FakeClock> clock_;
    Answer answer_;
    Duration duration_{};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::string held_;
    int holding_ = 0;
    std::vector<Logged> log_;
};

using test::CommaDecimals;

}  // namespace vexlo::geo::fakes
