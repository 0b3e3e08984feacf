/*
 * Builds the application object and takes it down in a fixed order. The destructor goes through
 * on_exit, which first ends the background work and then the analysis, people and pipeline
 * services that may still be there.
 */
#include "vexlo/app/shell/app.hpp"

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"

namespace vexlo::app {

App::App(Shell& shell, AppOptions options, std::size_t workers)
    : shell_(shell), options_(std::move(options)), scheme_(managed_), runtime_(workers) {}

// The jobs, the watcher and the pipeline emit through this App: they end
// while its event bus still exists.
App::~App() { on_exit(); }

void App::on_exit() {
    stop_background();
    if (auto state = managed_.get<AppState>()) {
        if (state->analysis) state->analysis->stop();
        if (state->people) state->people->stop();
        if (state->pipeline) state->pipeline->stop();
    }
}

void App::stop_background() {
    if (auto autoscan = managed_.get<AutoScan>()) autoscan->stop();
    // An exit can come before any AppState is managed; the autoscan and the jobs are stopped even
    // then.
    auto state = managed_.get<AppState>();
    if (state) {
        if (state->photos) state->photos->stop();
        stop_scans(*state);
        importer::stop_imports(*state);
    }
    jobs_.stop();
    // The request threads end last, after the scans, imports and jobs.
    if (state) state->request_threads->stop();
}

}  // namespace vexlo::app
