/*
 * Answers status queries with JSON text. The analysis status is put together from the service, the
 * database and the pipeline at the moment of asking, and a missing service or pipeline still
 * yields a full report. The people and duplicate commands reply with fixed idle values. The model
 * and progress fields are built in one place, so the analysis and people reports share the same
 * leading keys.
 */
#include "vexlo/app/service_status.hpp"

#include "vexlo/app/app.hpp"
#include "vexlo/app/app_state.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/core/json_records.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::app {

namespace {

core::ordered_json model_part(const std::string& models, std::int64_t model_done, std::int64_t model_total,
                              std::int64_t done, std::int64_t total, bool paused) {
    // The ordered kind keeps keys in the order they are added, so fields that a caller appends
    // come after these six.
    core::ordered_json j;
    j["models"] = models;
    j["model_done"] = model_done;
    j["model_total"] = model_total;
    j["done"] = done;
    j["total"] = total;
    j["paused"] = paused;
    return j;
}

core::ordered_json text_or_null(const std::optional<std::string>& text) {
    // Both branches are wrapped to give the conditional one type. An absent text still leaves its
    // key in the report, with null as the value.
    return text ? core::ordered_json(*text) : core::ordered_json(nullptr);
}

// No finder runs: nothing counted, nothing found.
constexpr const char* kIdleDuplicates =
    R"({"done":0,"total":0,"groups":0,"extra_files":0,"extra_bytes":0,"hidden":0,"paused":false,"held":false})";

}  // namespace

std::string people_status_json(const PeopleStatus& s) {
    auto j = model_part(s.models, s.model_done, s.model_total, s.done, s.total, s.paused);
    j["rev"] = s.rev;
    j["error"] = text_or_null(s.error);
    return core::dump(j);
}

std::string analysis_status_json(const AppState& state) {
    const auto& version = analysis::clip_models().name;
    const auto models = state.analysis ? state.analysis->state() : analysis::ModelState{};
    std::int64_t done = 0, total = 0;
    // A failed count leaves both numbers at 0 and does not fail the report.
    if (auto counts = state.db.embedding_counts(version)) std::tie(done, total) = *counts;
    const auto& pipeline = state.pipeline;
    // Waiting photos raise the total but not the done count, so 40 of 40 with 5 pending reads as
    // 40 of 45.
    if (pipeline) total += pipeline->pending_photos();
    auto j = model_part(models.word, std::int64_t(models.model_done), std::int64_t(models.model_total), done, total,
                        pipeline && pipeline->paused());
    // An error of the model comes before one of the pipeline, and null is given when there is
    // neither.
    j["error"] = text_or_null(models.error ? models.error : pipeline ? pipeline->embed_error() : std::nullopt);
    return core::dump(j);
}

void register_service_status(CommandTable& t) {
    t.handle("analysis_status", [](Invocation& inv) { return Reply::value(analysis_status_json(*inv.state)); });
    t.handle("people_status", [](Invocation&) { return Reply::value(people_status_json(PeopleStatus{})); });
    // Each switch is on unless its stored text is exactly "0".
    t.handle("get_analysis_options", [](Invocation& inv) {
        const auto on = [&](const char* key) {
            // The test needs a successful read, a stored value and the exact text, so a failed
            // read or a missing setting counts as on.
            auto stored = inv.state->db.get_setting(key);
            return !(stored && *stored && **stored == "0");
        };
        core::ordered_json j;
        j["tags"] = on("analysis.tags");
        j["faces"] = on("analysis.faces");
        return Reply::value(core::dump(j));
    });
    t.handle("duplicate_status", [](Invocation&) { return Reply::value(kIdleDuplicates); });
    // No folder search in this build: nothing is offered and the search is
    // over at once; the user chooses a folder by hand.
    t.handle("suggest_folders", [](Invocation& inv) {
        // Sent before the reply, so a listener has to be in place before the command is called.
        inv.app.emit("suggestions-done", "null");
        return Reply::value("[]");
    });
}

}  // namespace vexlo::app
