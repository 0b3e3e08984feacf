// Date rules and load progress. The three blocking-pool commands answer a
// failure in its log form ("database: ..."), not as a user message.
#include "library_common.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace {
// The model sets whose results load progress counts.
constexpr const char* kImageModelSet = "clip-b32-q8-1";
constexpr const char* kFaceModelSet = "yunet2023mar-sface2021dec-1";
}  // namespace

core::Result<std::uint64_t> set_date_rules(const index::Db& db, const core::dates::DateRules& rules) {
    if (auto st = index::SettingStore(db).set_date_rules(rules); !st) return core::fail(st.error());
    // Not undoable: the rules are a setting, and the dates follow from them.
    return index::SettingStore(db).apply_date_rules(rules);
}

core::Result<core::dates::DateSummary> date_summary(const index::Db& db) {
    return index::SettingStore(db).date_summary(index::SettingStore(db).date_rules());
}

core::Result<core::LoadProgress> load_progress(const AppState& state, const std::vector<std::int64_t>& folder_ids) {
    auto progress = index::AnalysisStore(state.db).load_progress(folder_ids, kImageModelSet, kFaceModelSet);
    if (!progress) return progress;
    // Read after the counts: the two parts of one answer may be a moment apart.
    const auto [photos, videos] = state.pipeline->pending_in(folder_ids);
    progress->pending = photos;
    progress->pending_videos = videos;
    return progress;
}

namespace library {

void register_date_commands(CommandTable& t) {
    t.on([](const In<"get_date_rules">& in) { return index::SettingStore(db_of(in)).date_rules(); });
    t.on([](const In<"set_date_rules">& in) { return log_form(set_date_rules(db_of(in), in.get<"rules">())); });
    t.on([](const In<"date_summary">& in) { return log_form(date_summary(db_of(in))); });
    t.on([](const In<"load_progress">& in) { return log_form(load_progress(in.state(), in.get<"folderIds">())); });
}

}  // namespace library
}  // namespace vexlo::app
