// Runtime: the async run time of the back end. A fixed set of async workers
// (one per processor) runs the tasks of asynchronous commands; a blocking pool
// that grows on demand runs their slow work, so a slow task never holds a worker.
//
// Thread-safe: spawn and spawn_blocking may be called from any thread. Every
// task runs inside a catch-all; an escaping exception is logged and dropped.
// The destructor stops taking work and joins every thread after the queued
// tasks have run. A thread that cannot be started leaves the tasks to the
// threads that exist, or runs a blocking task on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "vexlo/core/threads.hpp"

namespace vexlo::app {

class Runtime {
public:
    // workers 0: one per processor the system reports (at least one).
    explicit Runtime(std::size_t workers = 0, std::size_t max_blocking = 512);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(std::function<void()> task);
    // Runs on an idle pool thread, or on a new one while fewer than
    // max_blocking exist; otherwise waits in the queue. Idle pool threads end
    // after 10 s.
    void spawn_blocking(std::function<void()> task);

    std::size_t worker_count() const;
    std::size_t blocking_threads() const;  // pool threads alive now

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

using core::name_this_thread;

}  // namespace vexlo::app
