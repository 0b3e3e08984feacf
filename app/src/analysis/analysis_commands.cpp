/*
 * Answers the commands for photo analysis, people and their options by passing them to the
 * services held in AppState. A service pointer may be null; its calls are then skipped, or a
 * default status is returned. The handlers registered at the end unpack the arguments and call the
 * helpers above them.
 */
#include "vexlo/app/analysis/analysis_commands.hpp"

#include "vexlo/analysis/people_service.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/analysis.hpp"
#include "vexlo/app/commands/people.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"

namespace vexlo::app {

namespace {

// Without the service the caller gets a value-initialised status rather than an error.
analysis::AnalysisStatus analysis_status(const AppState& state) {
    return state.analysis ? state.analysis->status() : analysis::AnalysisStatus{};
}

analysis::PeopleStatus people_status(const AppState& state) {
    return state.people ? state.people->status() : analysis::PeopleStatus{};
}

// Both model services, then the duplicate finder.
void set_paused(const AppState& state, bool paused) {
    if (state.analysis) state.analysis->set_paused(paused);
    if (state.people) state.people->set_paused(paused);
    if (state.dupes) state.dupes->set_paused(paused);
}

// Reaches the two model services; unlike set_paused, it leaves the duplicate finder alone.
void retry(const AppState& state) {
    if (state.analysis) state.analysis->retry();
    if (state.people) state.people->retry();
}

core::Status set_options(const AppState& state, const analysis::AnalysisOptions& options) {
    // Stored first: when the write fails, the error returns before either service is switched, so
    // running state and stored options stay in step.
    if (auto stored = analysis::store_analysis_options(state.db, options); !stored) return stored;
    if (state.analysis) state.analysis->set_enabled(options.tags);
    if (state.people) state.people->set_enabled(options.faces);
    return {};
}

}  // namespace

void register_analysis_commands(CommandTable& t) {
    using commands::analysis::In;
    t.on([](const In<"analysis_status">& in) { return analysis_status(in.state()); });
    t.on([](const In<"analysis_set_paused">& in) {
        set_paused(in.state(), in.get<"paused">());
        return core::Status{};
    });
    t.on([](const In<"analysis_retry">& in) {
        retry(in.state());
        return core::Status{};
    });
    t.on([](const In<"get_analysis_options">& in) { return analysis::read_analysis_options(in.state().db); });
    t.on([](const In<"set_analysis_options">& in) {
        // Filled by position, so tags has to stay the first member of AnalysisOptions and faces
        // the second.
        return set_options(in.state(), {in.get<"tags">(), in.get<"faces">()});
    });
    t.on([](const commands::people::In<"people_status">& in) { return people_status(in.state()); });
}

}  // namespace vexlo::app
