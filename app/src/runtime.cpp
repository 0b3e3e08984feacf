/*
 * Runs queued tasks on two sets of threads: a fixed group of workers for short tasks, and a pool
 * for blocking ones that grows on demand and shrinks when idle. Both queues, the pool counts and
 * the stop flag sit behind one mutex, with a separate condition variable for each kind of waiter.
 * Tasks run with the mutex released, so they may queue more work themselves. Shutdown raises the
 * flag, lets the threads drain what is queued, then waits for the workers and the pool in that
 * order.
 */
#include "vexlo/app/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vexlo::app {

namespace {

// An exception that left a thread's function would end the whole process, so a failed task is
// logged here and its thread goes on to the next one.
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

void name_this_thread(const char* name) {
    // Linux takes at most 15 characters and the closing zero, and refuses a longer name outright;
    // snprintf cuts it to fit instead.
    char buf[16] = {};
    std::snprintf(buf, sizeof buf, "%s", name);
    pthread_setname_np(pthread_self(), buf);
}

struct Runtime::Impl {
    std::mutex mu;
    std::condition_variable work_cv;
    std::condition_variable pool_cv;
    std::deque<std::function<void()>> work;
    std::deque<std::function<void()>> blocking;
    std::vector<std::thread> workers;
    std::condition_variable pool_done_cv;  // signalled when a pool thread ends
    std::size_t pool_alive = 0;
    std::size_t pool_idle = 0;
    std::size_t max_blocking = 512;
    bool stopping = false;

    void worker_loop(std::size_t index) {
        name_this_thread(("vexlo-async-" + std::to_string(index)).c_str());
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu);
                work_cv.wait(lock, [&] { return stopping || !work.empty(); });
                // Reached with an empty queue only when stopping, so tasks queued before shutdown
                // still run.
                if (work.empty()) return;
                task = std::move(work.front());
                work.pop_front();
            }
            run_guarded(task, "async workers");
        }
    }

    void pool_loop() {
        name_this_thread("vexlo-blocking");
        std::unique_lock lock(mu);
        for (;;) {
            if (blocking.empty()) {
                if (stopping) break;
                ++pool_idle;
                bool woke = pool_cv.wait_for(lock, std::chrono::seconds(10),
                                             [&] { return stopping || !blocking.empty(); });
                --pool_idle;
                // Ten seconds without work or a stop request ends this thread; spawn_blocking
                // starts another when needed.
                if (!woke) break;
                continue;
            }
            auto task = std::move(blocking.front());
            blocking.pop_front();
            lock.unlock();
            run_guarded(task, "blocking pool");
            // Destroys the task's captures while the mutex is free, since their destructors may be
            // slow or call back into the runtime.
            task = nullptr;
            lock.lock();
        }
        --pool_alive;
        // Notified under the lock: once the destructor sees the count, this
        // thread touches nothing of Impl any more.
        pool_done_cv.notify_all();
    }
};

Runtime::Runtime(std::size_t workers, std::size_t max_blocking) : impl_(std::make_unique<Impl>()) {
    // hardware_concurrency may report 0 when it cannot tell, hence the floor of one worker.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    impl_->max_blocking = std::max<std::size_t>(1, max_blocking);
    for (std::size_t i = 0; i < workers; ++i) impl_->workers.emplace_back([this, i] { impl_->worker_loop(i); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->work_cv.notify_all();
    impl_->pool_cv.notify_all();
    for (auto& t : impl_->workers) t.join();
    std::unique_lock lock(impl_->mu);
    // Pool threads are detached and cannot be joined, so the count stands in for a join and keeps
    // Impl alive until the last one has left its loop.
    impl_->pool_done_cv.wait(lock, [&] { return impl_->pool_alive == 0; });
}

void Runtime::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->work.push_back(std::move(task));
    }
    impl_->work_cv.notify_one();
}

void Runtime::spawn_blocking(std::function<void()> task) {
    std::unique_lock lock(impl_->mu);
    impl_->blocking.push_back(std::move(task));
    // The queue already includes the new task. With one idle thread, a first task gives 1 >= 1 and
    // wakes it; a second that arrives before it wakes gives 1 >= 2, false, and starts a thread. At
    // the limit the task waits for a busy thread to come free.
    if (impl_->pool_idle >= impl_->blocking.size() || impl_->pool_alive >= impl_->max_blocking) {
        impl_->pool_cv.notify_one();
        return;
    }
    // Counted before the thread exists, under the lock the new thread must also take, so the
    // destructor cannot miss it.
    ++impl_->pool_alive;
    try {
        std::thread([impl = impl_.get()] { impl->pool_loop(); }).detach();
        return;
    } catch (const std::system_error& e) {
        --impl_->pool_alive;
        std::fprintf(stderr, "[shell] cannot start a blocking-pool thread: %s\n", e.what());
    }
    if (impl_->pool_alive > 0) return;  // queued for a pool thread that exists
    // No pool thread exists or can be started: run it here rather than never.
    auto mine = std::move(impl_->blocking.back());
    // The lock has been held since the push, so the last entry is still this call's own task.
    impl_->blocking.pop_back();
    lock.unlock();
    run_guarded(mine, "calling thread");
}

std::size_t Runtime::worker_count() const { return impl_->workers.size(); }

std::size_t Runtime::blocking_threads() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pool_alive;
}

}  // namespace vexlo::app
