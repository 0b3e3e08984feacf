#include "intake.hpp"

#include "vexlo/app/app_state.hpp"

namespace vexlo::app::intake {

void enqueue(const AppState&, std::vector<index::scanner::Candidate>) {}

void clear(const AppState&) {}

void forget_folder(const AppState&, std::int64_t) {}

void wake_services(const AppState& state) {
    if (state.analysis) state.analysis->kick();
    if (state.people) state.people->kick();
}

}  // namespace vexlo::app::intake
