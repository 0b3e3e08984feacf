// ThreadGroup: threads with an owner. Every thread of the process belongs to
// a group that asks it to stop and joins it before the things it uses go.
//
// start() runs a body on a new named thread and hands it a stop token; a
// thread the system refuses is an error ("failed to spawn thread"), never
// std::terminate. Threads that have ended are joined as new ones start, so a
// long-lived group holds no dead threads. stop() (and the destructor) asks
// every thread to stop and joins them all; afterwards start() fails.
//
// Thread-safe: every member may be called from any thread. A group stopped
// from one of its own threads (its owner let go on that thread) joins the
// others and hands the calling thread to the process's late joiner, which
// joins it once it has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::core {

class ThreadGroup {
public:
    using Body = std::move_only_function<void(std::stop_token)>;

    // tag: the log tag of the line written when a body throws ("[tag] ...").
    explicit ThreadGroup(std::string tag = "shell");
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // The body runs inside a catch-all; what escapes is logged once.
    Status start(std::string name, Body body);
    // Asks every thread to stop; does not wait.
    void request_stop();
    // Asks every thread to stop and joins them; later starts fail.
    void stop();
    // Threads started and not yet ended.
    std::size_t running() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Waits the time, or less when a stop is asked; false when it was asked.
bool sleep_unless_stopped(std::stop_token token, std::chrono::milliseconds time);

// Names the calling thread (at most 15 bytes are kept).
void name_this_thread(const char* name);

// Runs body(0) to body(n - 1) side by side and returns when all have ended:
// body(0) on the calling thread, the others on threads of their own named
// `name`. A share whose thread the system refuses runs on the calling thread.
// A share that throws does not end the process: every share still runs, and
// the first exception caught is thrown again on the calling thread.
void side_by_side(std::size_t n, const char* name, const std::function<void(std::size_t)>& body);

}  // namespace vexlo::core
