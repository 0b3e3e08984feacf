/*
 * Builds the App around the caller's shell and, on exit, stops the analysis pipeline if the
 * managed state holds one.
 */
#include "vexlo/app/app.hpp"

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/app/app_state.hpp"

namespace vexlo::app {

App::App(Shell& shell, AppOptions options, std::size_t workers)
    : shell_(shell), options_(std::move(options)), scheme_(managed_), runtime_(workers) {}

App::~App() = default;

void App::on_exit() {
    if (auto state = managed_.get<AppState>(); state && state->pipeline) state->pipeline->stop();
}

}  // namespace vexlo::app
