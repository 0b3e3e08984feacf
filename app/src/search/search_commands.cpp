/*
 * Registers the command that passes the search text to the analysis service and returns the number
 * of hits, or an error when the service is absent or the search fails.
 */
#include "vexlo/app/search/search_commands.hpp"

#include "vexlo/analysis/service.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/search.hpp"

namespace vexlo::app {

namespace {

// The number of hits now shown, or the search's own sentence.
core::Result<std::uint64_t> search_photos(const AppState& state, const std::string& text) {
    // The service pointer may be null, and the caller then gets the same sentence as for a search
    // that is not ready.
    if (!state.analysis) return core::fail(core::VexloError::invalid(analysis::kSearchNotReady));
    auto hits = state.analysis->search(text);
    if (!hits) return core::fail(commands::as_log_form(hits.error()));
    return std::uint64_t(*hits);
}

}  // namespace

void register_search_commands(CommandTable& t) {
    using commands::search::In;
    t.on([](const In<"search_photos">& in) { return search_photos(in.state(), in.get<"text">()); });
}

}  // namespace vexlo::app
