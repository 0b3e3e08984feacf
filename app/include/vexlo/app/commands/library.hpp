// Rows of the library commands: browsing, filter switches and facets, hiding
// and privacy, picks, user tags, undo and redo, dates and load progress.
// Handlers: app/src/library/*_commands.cpp.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using library_commands = CommandList<
    Command<"active_filters", Sync, ActiveFilters, State>,
    Command<"clear_picks", Sync, void, State>,
    Command<"count_photos", Sync, Int, State, ViewNoOrder>,
    Command<"date_summary", Async, core::dates::DateSummary, State>,
    Command<"facet_counts", Async, core::FacetCounts, State, Opt<"folderId", Int>, Opt<"kind", core::MediaKind>,
            Opt<"bounds", core::Bounds>, Opt<"maxId", Int>, Opt<"since", Int>, Opt<"until", Int>, Opt<"tag", Text>,
            Opt<"person", Int>, Opt<"camera", Text>, Opt<"utag", Text>, Arg<"tripDates", Bool>,
            Arg<"tripWindows", List<Pair<Int, Int>>>, Opt<"recentSince", Int>, Opt<"missing", Text>,
            Opt<"share", Text>>,
    Command<"get_date_rules", Sync, core::dates::DateRules, State>,
    Command<"get_photo", Sync, Maybe<core::Photo>, State, Arg<"id", Int>>,
    Command<"hidden_among", Sync, List<Int>, State, Arg<"ids", List<Int>>>,
    Command<"hidden_count", Sync, Int, State>,
    Command<"hide_photos", Sync, Uint, State, Arg<"ids", List<Int>>>,
    Command<"kind_counts", Sync, Pair<Uint, Uint>, State, Arg<"ids", List<Int>>>,
    Command<"list_day_groups", Sync, List<core::DayGroup>, State, View>,
    Command<"list_filtered_ids", Sync, List<Int>, State, View>,
    Command<"list_folder_info", Sync, List<core::FolderInfo>, State>,
    Command<"list_geo_points", Sync, List<core::GeoPoint>, State, Opt<"folderId", Int>, Opt<"kind", core::MediaKind>,
            Opt<"since", Int>, Opt<"until", Int>, Opt<"search", Bool>>,
    Command<"list_photos", Sync, List<core::Photo>, State, Arg<"offset", Int>, Arg<"limit", Int>, View>,
    Command<"list_picked", Sync, List<core::Photo>, State>,
    Command<"list_picked_ids", Sync, List<Int>, State>,
    Command<"list_tagged", Sync, List<core::Photo>, State, Arg<"tag", Text>>,
    Command<"list_tagged_ids", Sync, List<Int>, State, Arg<"tag", Text>>,
    Command<"list_tags", Sync, List<TagCount>, State>,
    Command<"load_progress", Async, core::LoadProgress, State, Arg<"folderIds", List<Int>>>,
    Command<"location_counts", Sync, index::LocationCounts, State>,
    Command<"make_private", Sync, Uint, State, Arg<"ids", List<Int>>>,
    Command<"map_pins", Sync, index::MapPins, State, Opt<"folderId", Int>, Opt<"kind", core::MediaKind>,
            Opt<"since", Int>, Opt<"until", Int>, Opt<"search", Bool>, Arg<"zoom", Float>, Arg<"area", core::Bounds>,
            Arg<"seen", core::Bounds>, Arg<"centre", Float>>,
    Command<"max_photo_id", Sync, Int, State>,
    Command<"photo_position", Sync, Maybe<Int>, State, Arg<"id", Int>, View>,
    Command<"photo_share", Sync, Int, State, Arg<"id", Int>>,
    Command<"photos_among", Sync, List<core::Photo>, State, Arg<"ids", List<Int>>, Arg<"photosOnly", Bool>,
            Arg<"limit", Uint>>,
    Command<"photos_at", Sync, List<core::Photo>, State, Arg<"indexes", List<Int>>, View>,
    Command<"pick_all_matching", Sync, Uint, State, View>,
    Command<"pick_ids", Sync, List<Int>, State>,
    Command<"pick_many", Sync, void, State, Arg<"ids", List<Int>>>,
    Command<"pick_photo", Sync, void, State, Arg<"id", Int>, Arg<"picked", Bool>>,
    Command<"pick_video_count", Sync, Uint, State>,
    Command<"redo", Async, void, State>,
    Command<"release_private", Sync, Uint, State, Arg<"ids", List<Int>>>,
    Command<"set_camera_filter", Sync, void, State, Opt<"camera", Text>>,
    Command<"set_date_rules", Async, Uint, State, Arg<"rules", core::dates::DateRules>>,
    Command<"set_missing_filter", Sync, void, State, Opt<"kind", Text>>,
    Command<"set_person_filter", Sync, void, State, Opt<"person", Int>>,
    Command<"set_share_filter", Sync, void, State, Opt<"kind", Text>>,
    Command<"set_show_hidden", Sync, void, State, Arg<"on", Bool>>,
    Command<"set_tag_filter", Sync, void, State, Opt<"tag", Text>>,
    Command<"set_user_tag_filter", Sync, void, State, Opt<"filter", Text>>,
    Command<"share_counts", Sync, index::ShareCounts, State>,
    Command<"tag_photos", Async, Text, State, Arg<"ids", List<Int>>, Arg<"tag", Text>>,
    Command<"tag_usage", Async, List<core::TagUse>, State, Arg<"ids", List<Int>>>,
    Command<"tags_for", Sync, List<PhotoTag>, State, Arg<"photoId", Int>>,
    Command<"undo", Async, void, State>,
    Command<"undo_state", Sync, index::undo::UndoState, State>,
    Command<"unhide_photos", Sync, Uint, State, Arg<"ids", List<Int>>>,
    Command<"unreadable_among", Sync, List<Pair<Int, Text>>, State, Arg<"ids", List<Int>>>,
    Command<"untag_photos", Async, void, State, Arg<"ids", List<Int>>, Arg<"tag", Text>>,
    Command<"user_tags", Sync, List<core::UserTagCount>, State>>;

namespace library {
// The key alone does not fix an argument's type; the row does. "kind" is an optional
// core::MediaKind in facet_counts but an optional Text in set_missing_filter and set_share_filter.
// Values lie in a tuple in the order of the row's JSON arguments and are found by key: in
// facet_counts "tripDates" is at index 10 of 15, after "folderId" to "utag", so moving an argument
// within its row needs no change in the handler. In the set_..._filter rows with an Opt argument,
// a missing key and a null both give an empty optional, and the handler cannot tell them apart.
template <Name N>
using In = CommandIn<CommandNamed<library_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
