/*
 * Runs tasks on two sets of threads that share one mutex: a fixed number of workers, and a pool
 * for blocking tasks that grows on demand and shrinks when idle. If no worker could be started,
 * spawn passes its tasks to the pool. Shutdown sets a flag and wakes everyone, and the loops empty
 * their queues before they end.
 */
#include "vexlo/app/shell/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::app {

namespace {

// An exception that left a thread's function would end the program, so it is logged and dropped
// here.
void run_guarded(const std::function<void()>& task, const char* where) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] a task on the %s failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] a task on the %s failed\n", where);
    }
}

}  // namespace

struct Runtime::Impl {
    std::mutex mu;
    std::condition_variable work_cv;
    std::condition_variable pool_cv;
    std::deque<std::function<void()>> work;
    std::deque<std::function<void()>> blocking;
    std::size_t workers = 0;
    std::size_t pool_alive = 0;
    std::size_t pool_idle = 0;
    std::size_t max_blocking = 512;
    bool stopping = false;

    // Declared last: its threads are joined before the queues above go.
    core::ThreadGroup threads{"shell"};

    void worker_loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu);
                work_cv.wait(lock, [&] { return stopping || !work.empty(); });
                // Stopping alone does not end a worker: it returns only once the queue is empty,
                // so tasks already queued still run.
                if (work.empty()) return;
                task = std::move(work.front());
                work.pop_front();
            }
            run_guarded(task, "async workers");
        }
    }

    void pool_loop() {
        std::unique_lock lock(mu);
        for (;;) {
            if (blocking.empty()) {
                if (stopping) break;
                ++pool_idle;
                bool woke =
                    pool_cv.wait_for(lock, std::chrono::seconds(10), [&] { return stopping || !blocking.empty(); });
                --pool_idle;
                // Ten seconds without work retire the thread. The lock is held from this decision
                // until pool_alive drops, so spawn_blocking cannot count on a thread that is
                // leaving.
                if (!woke) break;
                continue;
            }
            auto task = std::move(blocking.front());
            blocking.pop_front();
            lock.unlock();
            run_guarded(task, "blocking pool");
            // Whatever the task captured is destroyed before the lock is taken again; a destructor
            // that called spawn would otherwise deadlock.
            task = nullptr;
            lock.lock();
        }
        --pool_alive;
    }
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking) : impl_(std::make_unique<Impl>()) {
    if (workers == 0) workers = core::usable_cpus().value_or(1);
    impl_->max_blocking = std::max<std::size_t>(1, max_blocking);
    for (std::size_t i = 0; i < workers; ++i) {
        auto started = impl_->threads.start("vexlo-async-" + std::to_string(i),
                                            [impl = impl_.get()](std::stop_token) { impl->worker_loop(); });
        if (!started) {
            // Fewer workers, or none: tasks then go to the blocking pool.
            std::fprintf(stderr, "[shell] cannot start an async worker: %s\n", started.error().log_form().c_str());
            break;
        }
        ++impl_->workers;
    }
}

Runtime::~Runtime() {
    {
        // Set under the mutex so that a thread between testing its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->work_cv.notify_all();
    impl_->pool_cv.notify_all();
    impl_->threads.stop();
}

void Runtime::spawn(std::function<void()> task) {
    if (impl_->workers == 0) return spawn_blocking(std::move(task));
    {
        std::lock_guard lock(impl_->mu);
        impl_->work.push_back(std::move(task));
    }
    impl_->work_cv.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
    std::unique_lock lock(impl_->mu);
    impl_->blocking.push_back(std::move(task));
    // The queue already includes this task. With 2 idle threads and 2 queued tasks a wake-up is
    // enough; a third task starts a thread, unless the pool is at its limit.
    if (impl_->pool_idle >= impl_->blocking.size() || impl_->pool_alive >= impl_->max_blocking) {
        impl_->pool_cv.notify_one();
        return;
    }
    ++impl_->pool_alive;
    auto started = impl_->threads.start("vexlo-blocking", [impl = impl_.get()](std::stop_token) { impl->pool_loop(); });
    if (started) return;
    --impl_->pool_alive;
    std::fprintf(stderr, "[shell] cannot start a blocking-pool thread: %s\n", started.error().log_form().c_str());
    if (impl_->pool_alive > 0) return;  // queued for a pool thread that exists
    // No pool thread exists or can be started: run it here rather than never.
    auto mine = std::move(impl_->blocking.back());
    // The lock has been held since the push, so the last entry is still this call's task.
    impl_->blocking.pop_back();
    lock.unlock();
    run_guarded(mine, "calling thread");
}

std::size_t Runtime::worker_count() const { return impl_->workers; }

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pool_alive;
}

}  // namespace vexlo::app
