/*
 * Delays an action until calls to poke have stopped for a given quiet time. The first poke starts
 * a timer thread; pokes made while it runs only move the time it measures from. The timer and its
 * owner share one state block, with the last poke behind a mutex and two atomic flags, and the
 * clock can be replaced by the caller's own.
 */
#include "vexlo/app/scan/debounce.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace vexlo::app {

namespace {

class SteadyQuietClock final : public DebounceClock {
public:
    Time now() const override { return std::chrono::steady_clock::now(); }
    bool sleep_until(std::stop_token stop, Time until) const override {
        // Rounded up to whole milliseconds: 0.4 ms left becomes 1 ms, where rounding down would
        // give 0 and make the caller's loop spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now());
        if (left.count() <= 0) return !stop.stop_requested();
        return core::sleep_unless_stopped(std::move(stop), left);
    }
};

}  // namespace

std::shared_ptr<const DebounceClock> steady_debounce_clock() {
    static const auto clock = std::make_shared<const SteadyQuietClock>();
    return clock;
}

struct Debounce::Shared {
    std::shared_ptr<const DebounceClock> clock;
    std::mutex mu;
    std::optional<DebounceClock::Time> last_poke;  // behind mu
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
};

Debounce::Debounce(std::shared_ptr<const DebounceClock> clock) : shared_(std::make_shared<Shared>()) {
    shared_->clock = clock ? std::move(clock) : steady_debounce_clock();
}

Debounce::~Debounce() { stop(); }

void Debounce::stop() {
    // The flag goes up before the timers stop, so that pokes from here on are turned away.
    shared_->stopped.store(true);
    timers_.stop();
}

bool Debounce::waiting() const { return shared_->running.load(); }

// With quiet at 500 ms and pokes at 0 and 300 ms, the timer wakes at 500, finds only 200 ms have
// passed, sleeps until 800 and then acts. The quiet time and action are those of the poke that
// started the timer; later ones passed in meanwhile are not used.
core::Status Debounce::poke(std::chrono::milliseconds quiet, std::function<void()> action) {
    if (shared_->stopped.load()) return {};
    {
        std::lock_guard lock(shared_->mu);
        shared_->last_poke = shared_->clock->now();
    }
    // The exchange lets exactly one of several concurrent pokes start the timer.
    if (shared_->running.exchange(true)) return {};
    auto started =
        timers_.start("photos-quiet", [s = shared_, quiet, action = std::move(action)](std::stop_token stop) {
            for (;;) {
                DebounceClock::Time last;
                {
                    std::lock_guard lock(s->mu);
                    if (!s->last_poke) break;
                    last = *s->last_poke;
                }
                if (s->clock->now() - last >= quiet) break;
                if (!s->clock->sleep_until(stop, last + quiet)) {
                    // Stopped while asleep: the action is not run.
                    s->running.store(false);
                    return;
                }
            }
            {
                std::lock_guard lock(s->mu);
                s->last_poke.reset();
            }
            // Cleared before the action, so a poke made while it runs can start a new wait;
            // waiting() is already false by then.
            s->running.store(false);
            action();
        });
    if (!started) {
        // Without this, later pokes would take a timer that never started for a running one.
        shared_->running.store(false);
        // Stopped between the check and the start: nothing to report.
        if (shared_->stopped.load()) return {};
    }
    return started;
}

}  // namespace vexlo::app
