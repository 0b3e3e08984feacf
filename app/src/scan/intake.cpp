/*
 * Passes scan requests on to the analysis pipeline and the model services held in AppState, and
 * reads back how much of the intake is still unstored. Each of these may be absent: requests then
 * do nothing, and the queries answer zero or an empty list.
 */
#include "intake.hpp"

#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/folder_store.hpp"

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

bool reading(const AppState& state) { return waiting(state) > 0; }

std::uint64_t waiting(const AppState& state) {
    if (!state.pipeline) return 0;
    const auto [stored, total] = state.pipeline->intake_run();
    // With 3 stored of 10 this gives 7. A stored count above the total gives 0 instead of a huge
    // unsigned number.
    return stored < total ? std::uint64_t(total - stored) : 0;
}

std::vector<std::int64_t> folders_waiting(const AppState& state) {
    std::vector<std::int64_t> out;
    auto folders = index::FolderStore(state.db).list_folders();
    // To the caller, a failed folder read looks the same as nothing waiting.
    if (!folders || !state.pipeline) return out;
    for (const core::Folder& f : *folders) {
        const auto [photos, videos] = state.pipeline->pending_in({f.id});
        if (photos + videos > 0) out.push_back(f.id);
    }
    return out;
}

void wake_services(const AppState& state) {
    if (state.analysis) state.analysis->kick();
    if (state.people) state.people->kick();
}

}  // namespace vexlo::app::intake
