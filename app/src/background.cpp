/*
 * Runs named background threads that sleep between turns and can be woken to end. start() gives
 * each body a Sleeper tied to the shared stopping flag; the destructor sets the flag, wakes the
 * sleepers and joins them, so a body has to return once its Sleeper yields false.
 */
#include "vexlo/app/background.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "vexlo/app/runtime.hpp"

namespace vexlo::app {

struct Background::Impl {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    std::vector<std::thread> threads;

    bool sleep(std::chrono::milliseconds ms) {
        std::unique_lock lock(mu);
        // False as soon as stopping is set, true after the full wait; a spurious wake-up does not
        // end it.
        return !cv.wait_for(lock, ms, [&] { return stopping; });
    }
};

Background::Background() : impl_(std::make_shared<Impl>()) {}

Background::~Background() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
        // Moved out so the joins run without mu, which a waking sleeper must take again.
        threads.swap(impl_->threads);
    }
    impl_->cv.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

core::Status Background::start(std::string name, std::function<void(const Sleeper&)> body) {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return core::fail(core::VexloError::invalid("failed to spawn thread"));
    try {
        // The raw pointer holds because the destructor joins the threads before impl_ is released.
        impl_->threads.emplace_back([impl = impl_.get(), name = std::move(name), body = std::move(body)] {
            name_this_thread(name.c_str());
            const Sleeper sleep = [impl](std::chrono::milliseconds ms) { return impl->sleep(ms); };
            // An exception leaving a thread function would terminate the program.
            try {
                body(sleep);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[shell] thread %s ended: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "[shell] thread %s ended\n", name.c_str());
            }
        });
    } catch (const std::system_error&) {
        return core::fail(core::VexloError::invalid("failed to spawn thread"));
    }
    return {};
}

// Waits first, so the first turn comes one interval after the start.
void run_every(const Sleeper& sleep, std::chrono::milliseconds every, const std::function<void()>& turn) {
    while (sleep(every)) turn();
}

}  // namespace vexlo::app
