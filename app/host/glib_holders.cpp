/*
 * Moves a task to the heap and hands it to GLib's default main context, whose destroy notification
 * frees it after the run.
 */
#include "glib_holders.hpp"

#include <cstdio>
#include <exception>

namespace vexlo::app::host {

namespace {

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    // No exception may unwind through GLib's C frames.
    try {
        (*task)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] main-thread task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "[shell] main-thread task failed\n");
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

// Called on the thread that owns the main context, this runs the task before it returns.
void invoke_on_main(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &run_task,
                               give(std::make_unique<std::function<void()>>(std::move(task))),
                               &drop<std::function<void()>>);
}

}  // namespace vexlo::app::host
