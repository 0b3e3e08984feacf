// Shared pieces of the library command handlers: the view filter read from a
// command's arguments, counted nouns for undo labels, and replies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vexlo/app/app_state.hpp"
#include "vexlo/app/dispatcher.hpp"
#include "vexlo/core/json_records.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::app::library {

// The view filter of a command: only the view keys that the command's row
// takes are read (count_photos has no order, list_geo_points no bounds or
// maxId); the dispatcher has already checked them. Absent keys: newest first,
// no search, no condition.
index::ViewFilter view_filter(const Invocation& inv);

// "1 photo", "0 photos", "12 photos".
std::string counted(std::size_t n, std::string_view noun);

index::Db& db_of(const Invocation& inv);

inline Reply json_reply(const core::ordered_json& j) { return Reply::value(core::dump(j)); }

// The value as JSON, or the error's user message.
template <class T>
Reply answer(const core::Result<T>& r) {
    if (!r) return Reply::failure(r.error());
    return json_reply(core::ordered_json(*r));
}

inline Reply answer(const core::Status& s) { return s ? Reply::null() : Reply::failure(s.error()); }

// For the commands whose failures are answered in their log form.
template <class T>
Reply answer_log_form(const core::Result<T>& r) {
    if (!r) return Reply::failure_text(r.error().log_form());
    return json_reply(core::ordered_json(*r));
}

// A blocking-pool body whose own failure (it threw) is answered as the
// database variant's user message instead of the shell's failed-task text.
Handler db_failure_on_throw(Handler body);

void register_browse_commands(CommandTable& t);
void register_date_commands(CommandTable& t);
void register_privacy_commands(CommandTable& t);
void register_pick_commands(CommandTable& t);
void register_tag_commands(CommandTable& t);
void register_undo_commands(CommandTable& t);
void register_switch_commands(CommandTable& t);
void register_facet_commands(CommandTable& t);

}  // namespace vexlo::app::library

namespace vexlo::app {

// Bodies that other features share: a page of a view with the offset and
// limit clamps (offset at least 0, limit 1..1000), and the items at positions.
core::Result<std::vector<core::Photo>> list_photos(const index::Db& db, const index::ViewFilter& view,
                                                   std::int64_t offset, std::int64_t limit);
core::Result<std::vector<core::Photo>> photos_at(const index::Db& db, const index::ViewFilter& view,
                                                 const std::vector<std::int64_t>& positions);

}  // namespace vexlo::app

namespace vexlo::app {

// Stores the rules, then recomputes every capture time; the number of rows
// whose capture time changed.
core::Result<std::uint64_t> set_date_rules(const index::Db& db, const core::dates::DateRules& rules);
core::Result<core::dates::DateSummary> date_summary(const index::Db& db);
core::Result<core::LoadProgress> load_progress(const AppState& state, const std::vector<std::int64_t>& folder_ids);

}  // namespace vexlo::app
