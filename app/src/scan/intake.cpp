#include "intake.hpp"

#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"

namespace vexlo::app::intake {

void enqueue(const AppState& state, std::vector<index::scanner::Candidate> candidates) {
    if (state.pipeline) state.pipeline->enqueue(std::move(candidates));
}

void clear(const AppState& state) {
    if (state.pipeline) state.pipeline->clear_intake();
}

void forget_folder(const AppState& state, std::int64_t folder_id) {
    if (state.pipeline) state.pipeline->forget_folder(folder_id);
}

bool reading(const AppState& state) {
    if (!state.pipeline) return false;
    const auto [stored, total] = state.pipeline->intake_run();
    return stored < total;
}

void wake_services(const AppState& state) {
    if (state.analysis) state.analysis->kick();
    if (state.people) state.people->kick();
}

}  // namespace vexlo::app::intake
