// Shared pieces of the library command handlers: the library and the view
// filter of a command, counted nouns for undo labels, and the records the
// library commands answer with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/library.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/facets/facets.hpp"

namespace vexlo::app::library {

using commands::library::In;

template <class C>
index::Db& db_of(const commands::CommandIn<C>& in) {
    return in.state().db;
}

// The view filter of a command: only the view keys that the command's row
// declares are read (count_photos has no order, list_geo_points no bounds or
// maxId). Absent keys: newest first, no search, no condition.
template <class C>
index::ViewFilter view_filter(const commands::CommandIn<C>& in) {
    index::ViewFilter f;
    if constexpr (commands::has_arg<C, "order">) f.order = in.template get<"order">().value_or(core::SortOrder::Newest);
    if constexpr (commands::has_arg<C, "folderId">) f.folder_id = in.template get<"folderId">();
    if constexpr (commands::has_arg<C, "kind">) f.kind = in.template get<"kind">();
    if constexpr (commands::has_arg<C, "bounds">) f.bounds = in.template get<"bounds">();
    if constexpr (commands::has_arg<C, "maxId">) f.max_id = in.template get<"maxId">();
    if constexpr (commands::has_arg<C, "since">) f.since = in.template get<"since">();
    if constexpr (commands::has_arg<C, "until">) f.until = in.template get<"until">();
    if constexpr (commands::has_arg<C, "search">) f.search = in.template get<"search">().value_or(false);
    return f;
}

// "1 photo", "0 photos", "12 photos".
std::string counted(std::size_t n, std::string_view noun);

// For the commands whose failures are answered in their log form.
template <class T>
core::Result<T> log_form(core::Result<T> r) {
    if (!r) return core::fail(commands::as_log_form(r.error()));
    return r;
}

void log_failed_task(std::string_view command, const char* what);

// A blocking-pool body whose own failure (it threw) is answered as the
// database variant's user message instead of the shell's failed-task text.
template <class F>
auto db_failure_on_throw(F body) {
    using InOf = commands::HandlerInOf<F>;
    return [body = std::move(body)](const InOf& in) -> commands::ResultOf<typename InOf::command> {
        try {
            return body(in);
        } catch (const std::exception& e) {
            log_failed_task(in.name(), e.what());
            return core::fail(core::VexloError::db(e.what()));
        } catch (...) {
            log_failed_task(in.name(), nullptr);
            return core::fail(core::VexloError::db("the command's task failed"));
        }
    };
}

void register_browse_commands(CommandTable& t);
void register_date_commands(CommandTable& t);
void register_privacy_commands(CommandTable& t);
void register_pick_commands(CommandTable& t);
void register_tag_commands(CommandTable& t);
void register_undo_commands(CommandTable& t);
void register_switch_commands(CommandTable& t);
void register_facet_commands(CommandTable& t);

}  // namespace vexlo::app::library

namespace vexlo::index {
struct MapPins;
}  // namespace vexlo::index

namespace vexlo::app {

// Bodies that other features share: a page of a view with the offset and
// limit clamps (offset at least 0, limit 1..1000), and the items at positions.
core::Result<std::vector<core::Photo>> list_photos(const index::Db& db, const index::ViewFilter& view,
                                                   std::int64_t offset, std::int64_t limit);
core::Result<std::vector<core::Photo>> photos_at(const index::Db& db, const index::ViewFilter& view,
                                                 const std::vector<std::int64_t>& positions);

// The undoable changes: each runs inside Db::undoable with its label, worded
// from the ids as sent ("Hid 3 photos"), and answers the change's result.
core::Result<std::int64_t> hide_photos(const index::Db& db, const std::vector<std::int64_t>& ids);
core::Result<std::int64_t> unhide_photos(const index::Db& db, const std::vector<std::int64_t>& ids);
core::Result<std::int64_t> make_private(const index::Db& db, const std::vector<std::int64_t>& ids);
core::Result<std::int64_t> release_private(const index::Db& db, const std::vector<std::int64_t>& ids);
core::Status pick_photo(const index::Db& db, std::int64_t id, bool picked);
core::Status pick_many(const index::Db& db, const std::vector<std::int64_t>& ids);
// Picks every item of the view; the number of items the view holds.
core::Result<std::uint64_t> pick_all_matching(const index::Db& db, const index::ViewFilter& view);
core::Status clear_picks(const index::Db& db);
// The tag as stored.
core::Result<std::string> tag_photos(const index::Db& db, const std::vector<std::int64_t>& ids, const std::string& tag);
core::Status untag_photos(const index::Db& db, const std::vector<std::int64_t>& ids, const std::string& tag);
// One step of the journal; nothing to undo or redo is a success.
core::Status undo(const index::Db& db);
core::Status redo(const index::Db& db);

// The filter switches that are set.
struct ActiveFilters {
    std::optional<std::string> tag;
    std::optional<std::int64_t> person;
    std::optional<std::string> camera;
    std::optional<std::string> utag;
    std::optional<std::string> missing;
    std::optional<std::string> share;
    bool find = false;
};
VEXLO_RECORD(ActiveFilters, "ActiveFilters", tag, person, camera, utag, missing, share, find)
// "picked" or "tag:" and a name; any other text is "unknown filter {}".
core::Status set_user_tag_filter(const index::Db& db, const std::optional<std::string>& filter);
core::Result<ActiveFilters> active_filters(const index::Db& db);

// One machine tag of the tag list.
struct TagCount {
    std::string tag;
    std::int64_t count = 0;            // visible photos carrying it
    std::string category;              // its vocabulary category
    std::int64_t category_photos = 0;  // visible photos carrying any listed tag of the category
};
VEXLO_RECORD(TagCount, "TagCount", tag, count, category, category_photos)

// One machine tag of a photo with its score.
struct PhotoTag {
    std::string tag;
    float score = 0;
};
VEXLO_RECORD(PhotoTag, "PhotoTag", tag, (f32, score))
// The request's tag groups and the reply's group names come from the tag
// vocabulary.
core::Result<core::FacetCounts> facet_counts(const index::Db& db, const index::ViewFilter& view,
                                             index::FacetRequest request);
// Vocabulary labels in use, largest categories first.
core::Result<std::vector<TagCount>> list_tags(const index::Db& db);

}  // namespace vexlo::app

namespace vexlo::app {

// Stores the rules, then recomputes every capture time; the number of rows
// whose capture time changed.
core::Result<std::uint64_t> set_date_rules(const index::Db& db, const core::dates::DateRules& rules);
core::Result<core::dates::DateSummary> date_summary(const index::Db& db);
core::Result<core::LoadProgress> load_progress(const AppState& state, const std::vector<std::int64_t>& folder_ids);

}  // namespace vexlo::app
