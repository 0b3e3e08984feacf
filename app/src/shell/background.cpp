/*
 * Runs named threads that can be stopped, handing each body a sleep function tied to its stop
 * token. A body must use that sleep, as run_every does, to notice a stop.
 */
#include "vexlo/app/shell/background.hpp"

#include <stop_token>

#include "vexlo/core/threads.hpp"

namespace vexlo::app {

struct Background::Impl {
    core::ThreadGroup threads{"shell"};
};

Background::Background() : impl_(std::make_unique<Impl>()) {}

Background::~Background() { impl_->threads.stop(); }

core::Status Background::start(std::string name, std::function<void(const Sleeper&)> body) {
    return impl_->threads.start(std::move(name), [body = std::move(body)](std::stop_token token) {
        const Sleeper sleep = [token](std::chrono::milliseconds ms) { return core::sleep_unless_stopped(token, ms); };
        body(sleep);
    });
}

// The first turn comes after one full wait.
void run_every(const Sleeper& sleep, std::chrono::milliseconds every, const std::function<void()>& turn) {
    while (sleep(every)) turn();
}

}  // namespace vexlo::app
