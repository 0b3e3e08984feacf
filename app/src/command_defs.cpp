/*
 * Keeps the application's commands as a table of short text rows and turns them into CommandDef
 * values on the first call of command_defs. The parameter column is a small language: split_top
 * cuts it at its outer commas, parse_params tells parameters supplied by the application from
 * those sent as JSON, and parse_type reads the types of the latter. The result is built once and
 * then shared. A row that doesn't parse aborts the process with its name, so a mistake in the
 * parameters shows at the first use of the table and not when that command is called.
 */
#include "vexlo/app/command_defs.hpp"

#include <cstdio>
#include <cstdlib>

namespace vexlo::app {
namespace {

using Kind = CommandKind;

// One command as written in the table. Only `params` is parsed; the other columns pass into the
// CommandDef as they stand, so a misspelling in them is not noticed here.
struct Row {
    const char* name;
    Kind kind;
    // A comma-separated list of single letters, the word VF, or "key: type" with a closing ? for
    // an optional value. "S, id: int" gives two parameters, the state and a required JSON integer;
    // an empty text gives none.
    const char* params;
    // Plain text that parse_type never sees, so it may hold names that function would refuse, such
    // as "null" or "mosaic::Status".
    const char* reply;
};

// Grouped by the subsystem that owns the command, alphabetical within each group.
constexpr Row kRows[] = {

    // Application shell
    {"activity_snapshot", Kind::Sync, "S", "activity::Snapshot"},
    {"build_info", Kind::Sync, "", "BuildInfo"},
    {"data_folder_path", Kind::Sync, "A", "text"},
    {"get_effort", Kind::Sync, "", "u8"},
    {"is_debug_build", Kind::Sync, "", "bool"},
    {"open_data_folder", Kind::Sync, "A", "null"},
    {"open_viewer_window", Kind::AsyncWorker, "A", "null"},
    {"perf_report", Kind::Sync, "", "PerfReport"},
    {"perf_reset", Kind::Sync, "", "null"},
    {"quit_app", Kind::Sync, "A", "null"},
    {"reset_library", Kind::Sync, "A, S", "null"},
    {"save_poster", Kind::Sync, "S, id: int, bytes: bytes", "null"},
    {"saver_hold", Kind::Sync, "", "bool"},
    {"set_effort", Kind::Sync, "S, level: u8", "null"},

    // Library commands
    {"active_filters", Kind::Sync, "S", "ActiveFilters"},
    {"clear_picks", Kind::Sync, "S", "null"},
    {"count_photos", Kind::Sync, "S, VF without order", "int"},
    {"date_summary", Kind::Async, "S", "DateSummary"},
    {"facet_counts", Kind::Async, "S, folderId: int?, kind: MediaKind?, bounds: Bounds?, maxId: int?, since: int?, until: int?, tag: text?, person: int?, camera: text?, utag: text?, tripDates: bool, tripWindows: [int, int][], recentSince: int?, missing: text?, share: text?", "FacetCounts"},
    {"get_date_rules", Kind::Sync, "S", "DateRules"},
    {"get_photo", Kind::Sync, "S, id: int", "Photo?"},
    {"hidden_among", Kind::Sync, "S, ids: int[]", "int[]"},
    {"hidden_count", Kind::Sync, "S", "int"},
    {"hide_photos", Kind::Sync, "S, ids: int[]", "uint"},
    {"kind_counts", Kind::Sync, "S, ids: int[]", "[uint, uint]"},
    {"list_day_groups", Kind::Sync, "S, VF", "DayGroup[]"},
    {"list_filtered_ids", Kind::Sync, "S, VF", "int[]"},
    {"list_folder_info", Kind::Sync, "S", "FolderInfo[]"},
    {"list_geo_points", Kind::Sync, "S, folderId: int?, kind: MediaKind?, since: int?, until: int?, search: bool?", "GeoPoint[]"},
    {"list_photos", Kind::Sync, "S, offset: int, limit: int, VF", "Photo[]"},
    {"list_picked", Kind::Sync, "S", "Photo[]"},
    {"list_picked_ids", Kind::Sync, "S", "int[]"},
    {"list_tagged", Kind::Sync, "S, tag: text", "Photo[]"},
    {"list_tagged_ids", Kind::Sync, "S, tag: text", "int[]"},
    {"list_tags", Kind::Sync, "S", "TagCount[]"},
    {"load_progress", Kind::Async, "S, folderIds: int[]", "LoadProgress"},
    {"location_counts", Kind::Sync, "S", "LocationCounts"},
    {"make_private", Kind::Sync, "S, ids: int[]", "uint"},
    {"max_photo_id", Kind::Sync, "S", "int"},
    {"photo_position", Kind::Sync, "S, id: int, VF", "int?"},
    {"photo_share", Kind::Sync, "S, id: int", "int"},
    {"photos_among", Kind::Sync, "S, ids: int[], photosOnly: bool, limit: uint", "Photo[]"},
    {"photos_at", Kind::Sync, "S, indexes: int[], VF", "Photo[]"},
    {"pick_all_matching", Kind::Sync, "S, VF", "uint"},
    {"pick_ids", Kind::Sync, "S", "int[]"},
    {"pick_many", Kind::Sync, "S, ids: int[]", "null"},
    {"pick_photo", Kind::Sync, "S, id: int, picked: bool", "null"},
    {"pick_video_count", Kind::Sync, "S", "uint"},
    {"redo", Kind::Async, "S", "null"},
    {"release_private", Kind::Sync, "S, ids: int[]", "uint"},
    {"set_camera_filter", Kind::Sync, "S, camera: text?", "null"},
    {"set_date_rules", Kind::Async, "S, rules: DateRules", "uint"},
    {"set_missing_filter", Kind::Sync, "S, kind: text?", "null"},
    {"set_person_filter", Kind::Sync, "S, person: int?", "null"},
    {"set_share_filter", Kind::Sync, "S, kind: text?", "null"},
    {"set_show_hidden", Kind::Sync, "S, on: bool", "null"},
    {"set_tag_filter", Kind::Sync, "S, tag: text?", "null"},
    {"set_user_tag_filter", Kind::Sync, "S, filter: text?", "null"},
    {"share_counts", Kind::Sync, "S", "ShareCounts"},
    {"tag_photos", Kind::Async, "S, ids: int[], tag: text", "text"},
    {"tag_usage", Kind::Async, "S, ids: int[]", "TagUse[]"},
    {"tags_for", Kind::Sync, "S, photoId: int", "PhotoTag[]"},
    {"undo", Kind::Async, "S", "null"},
    {"undo_state", Kind::Sync, "S", "UndoState"},
    {"unhide_photos", Kind::Sync, "S, ids: int[]", "uint"},
    {"untag_photos", Kind::Async, "S, ids: int[], tag: text", "null"},
    {"user_tags", Kind::Sync, "S", "UserTagCount[]"},

    // Import and watching
    {"add_folder", Kind::Sync, "S, path: text", "int"},
    {"add_photos_library", Kind::Async, "A, S", "int"},
    {"cancel_scan", Kind::Sync, "S", "null"},
    {"folder_states", Kind::Async, "S", "FolderState[]"},
    {"import_available", Kind::Async, "", "Removable[]"},
    {"import_close", Kind::Async, "A, id: int", "null"},
    {"import_discard", Kind::Async, "A, id: int", "null"},
    {"import_keep", Kind::Sync, "A, S, source: int, which: text, dest: int, layout: text, subfolder: text?, tag: text?", "null"},
    {"import_open", Kind::Async, "A, path: text, label: text?", "int"},
    {"import_picked_count", Kind::Sync, "S, source: int", "uint"},
    {"import_rescan", Kind::Sync, "A, id: int", "null"},
    {"import_sources", Kind::Async, "A", "OpenSource[]"},
    {"import_stop", Kind::Sync, "S", "null"},
    {"import_summary", Kind::Sync, "S, id: int", "SourceSummary"},
    {"import_zip_extract", Kind::Async, "A, path: text", "int"},
    {"import_zip_look", Kind::Async, "A, path: text", "ZipLook"},
    {"list_folders", Kind::Sync, "S", "Folder[]"},
    {"photos_library_available", Kind::Sync, "", "bool"},
    {"remove_folder", Kind::Sync, "S, id: int", "null"},
    {"scan_folders", Kind::Sync, "A, S, paths: text[]", "ScanStart"},
    {"set_folder_feeds", Kind::Sync, "S, id: int, feeds: bool", "null"},
    {"set_network_rescan", Kind::Sync, "U, minutes: u32?", "null"},
    {"start_scan", Kind::Sync, "A, S, folderId: int?, full: bool?", "null"},
    {"suggest_folders", Kind::AsyncWorker, "A", "suggest::Suggestion[]"},
    {"suggest_more", Kind::AsyncWorker, "A", "suggest::Suggestion[]"},

    // Analysis
    {"analysis_retry", Kind::Sync, "S", "null"},
    {"analysis_set_paused", Kind::Sync, "S, paused: bool", "null"},
    {"analysis_status", Kind::Sync, "S", "AnalysisStatus"},
    {"get_analysis_options", Kind::Sync, "S", "AnalysisOptions"},
    {"set_analysis_options", Kind::Sync, "S, tags: bool, faces: bool", "null"},

    // People
    {"assign_group", Kind::Async, "S, from: int, into: int", "null"},
    {"confirm_faces", Kind::Sync, "S, faceIds: int[]", "null"},
    {"confirm_person", Kind::Async, "S, id: int", "null"},
    {"face_overview", Kind::Sync, "S", "FaceOverview"},
    {"faces_for", Kind::Sync, "S, photoId: int", "FaceInfo[]"},
    {"faces_of_person", Kind::Sync, "S, personId: int, offset: int?, limit: int?, order: FaceOrder", "FaceTile[]"},
    {"hide_person", Kind::Sync, "S, id: int", "null"},
    {"ignore_faces", Kind::Sync, "S, faceIds: int[]", "null"},
    {"ignored_faces", Kind::Sync, "S, offset: int?, limit: int?", "FaceTile[]"},
    {"list_face_people", Kind::Sync, "S, view: FaceView", "FacePerson[]"},
    {"list_people", Kind::Sync, "S", "PersonInfo[]"},
    {"move_faces", Kind::Async, "S, faceIds: int[], personId: int", "null"},
    {"new_person_from_faces", Kind::Async, "S, faceIds: int[], name: text?", "int"},
    {"people_status", Kind::Sync, "S", "PeopleStatus"},
    {"reject_faces", Kind::Sync, "S, faceIds: int[]", "null"},
    {"rename_person", Kind::Async, "S, id: int, name: text?", "int"},
    {"set_person_cover", Kind::Sync, "S, person: int, face: int?", "null"},
    {"split_group", Kind::Async, "S, id: int", "uint"},
    {"suggest_for_faces", Kind::Sync, "S, faceIds: int[]", "Suggestion[]"},
    {"suggest_for_group", Kind::Sync, "S, id: int", "Suggestion[]"},
    {"tidy_faces", Kind::Async, "S", "bool"},
    {"unhide_person", Kind::Sync, "S, id: int", "null"},
    {"unignore_faces", Kind::Sync, "S, faceIds: int[]", "null"},
    {"unsorted_faces", Kind::Sync, "S, offset: int?, limit: int?", "UnsortedFace[]"},

    // Search, assistant, places and trips
    {"ask_feedback", Kind::Async, "installId: text, body: text", "Answer"},
    {"ask_vexlo", Kind::Async, "A, installId: text, body: text", "Answer"},
    {"find_cancel", Kind::Sync, "J", "null"},
    {"find_more", Kind::Sync, "S, J, run: u64, count: uint", "uint"},
    {"find_people", Kind::Sync, "S, names: text[], exact: bool?", "PersonMatch[]"},
    {"find_places", Kind::Async, "S, F, query: text, lang: text", "PlaceOption[]"},
    {"find_prepare", Kind::Async, "S, F, J, plan: FindPlan", "FindPrep"},
    {"find_run", Kind::Async, "A, S, F, J, plan: FindPlan, limit: uint?", "FindResult"},
    {"find_show", Kind::Sync, "S, J, run: u64", "uint"},
    {"list_trips", Kind::Sync, "S, homeLat: float, homeLon: float, radiusKm: float, minNights: u32", "Trip[]"},
    {"place_for", Kind::Async, "S, lat: float, lon: float, lang: text, background: bool?", "Place?"},
    {"rename_trip", Kind::Sync, "S, since: int, until: int, name: text", "null"},
    {"search_photos", Kind::Async, "S, text: text", "uint"},
    {"suggest_home", Kind::Sync, "S", "[float, float]?"},
    {"trip_route", Kind::Sync, "S, since: int, until: int, homeLat: float, homeLon: float, radiusKm: float, stopKm: float", "Route"},

    // Duplicates, bursts and live pairs
    {"duplicate_groups", Kind::Sync, "S, withSynced: bool?", "DupGroup[]"},
    {"duplicate_status", Kind::Sync, "S", "DupStatus"},
    {"list_bursts", Kind::Async, "S", "BurstOut[]"},
    {"live_clip", Kind::Sync, "S, photoId: int", "Photo?"},
    {"remove_duplicates", Kind::Sync, "S, ids: int[]", "int[]"},
    {"set_duplicate_keeper", Kind::Sync, "S, id: int", "null"},

    // Creations
    {"collage_templates", Kind::Sync, "", "collage::Template[]"},
    {"edit_get", Kind::Sync, "S, id: int", "Recipe?"},
    {"edit_ids", Kind::Sync, "S, ids: int[]", "int[]"},
    {"edit_save_copy", Kind::Async, "A, S, U, id: int, recipe: Recipe, choice: SaveChoice", "text"},
    {"edit_set", Kind::Sync, "S, id: int, recipe: Recipe", "null"},
    {"get_collage", Kind::Sync, "S", "text?"},
    {"get_mosaic", Kind::Sync, "S", "text?"},
    {"get_mosaic_built", Kind::Sync, "S", "BuiltInfo?"},
    {"mosaic_build", Kind::Async, "A, S, args: DraftArgs", "BuiltInfo"},
    {"mosaic_cancel", Kind::Sync, "S", "null"},
    {"mosaic_draft", Kind::Async, "S, args: DraftArgs", "DraftResult"},
    {"mosaic_index", Kind::Async, "A, S, source: SourceArg", "IndexSummary"},
    {"mosaic_save", Kind::Async, "A, S, U, choice: SaveChoice", "text"},
    {"mosaic_status", Kind::Sync, "S", "mosaic::Status"},
    {"save_collage", Kind::Async, "A, S, U, args: SaveArgs, choice: SaveChoice", "text"},
    {"save_folder_known", Kind::Sync, "S, dir: text", "bool"},
    {"save_video_frame", Kind::Sync, "A, S, R", "SavedFrame"},
    {"set_collage", Kind::Sync, "S, doc: text", "null"},
    {"set_mosaic", Kind::Sync, "S, doc: text", "null"},

    // Slideshows and screen saver
    {"create_slideshow", Kind::Sync, "S, name: text, kind: SlideshowKind, ids: int[], setId: int?", "Slideshow"},
    {"delete_filter_set", Kind::Sync, "S, id: int", "null"},
    {"delete_slideshow", Kind::Sync, "S, id: int", "null"},
    {"duplicate_slideshow", Kind::Sync, "S, id: int, name: text", "Slideshow"},
    {"enter_full_screen", Kind::Sync, "W, screen: uint?", "null"},
    {"is_saver_mode", Kind::Sync, "", "bool"},
    {"leave_full_screen", Kind::Sync, "W", "null"},
    {"list_filter_sets", Kind::Sync, "S", "FilterSet[]"},
    {"list_screens", Kind::Sync, "W", "ScreenInfo[]"},
    {"list_slideshows", Kind::Sync, "S", "Slideshow[]"},
    {"open_lock_screen_settings", Kind::Sync, "", "null"},
    {"os_revert", Kind::Async, "S, what: text", "text[]"},
    {"os_status", Kind::Async, "S", "OsStatus"},
    {"rename_filter_set", Kind::Sync, "S, id: int, name: text", "FilterSet"},
    {"save_filter_set", Kind::Sync, "S, name: text, view: BrowseView?", "FilterSet"},
    {"save_slideshow", Kind::Sync, "S, show: Slideshow", "null"},
    {"saver_slideshow", Kind::Sync, "S", "SaverShow?"},
    {"set_desktop_picture", Kind::Async, "S, id: int", "null"},
    {"set_lock_screen_picture", Kind::Async, "S, id: int", "null"},
    {"slideshow_add", Kind::Sync, "S, id: int, ids: int[], at: uint?", "null"},
    {"slideshow_apply", Kind::Sync, "S", "text[]"},
    {"slideshow_daily_now", Kind::Sync, "S", "text[]"},
    {"slideshow_photos", Kind::Async, "S, id: int", "Photo[]"},
    {"slideshow_remove", Kind::Sync, "S, id: int, ids: int[]", "null"},
    {"slideshow_reorder", Kind::Sync, "S, id: int, ids: int[]", "null"},
    {"slideshow_replace", Kind::Sync, "S, id: int, ids: int[]", "null"},
    {"touch_slideshow", Kind::Sync, "S, id: int", "null"},

    // Export, sharing and e-mail
    {"cloud_state", Kind::Async, "S, id: int", "CloudFile?"},
    {"copy_to_clipboard", Kind::Async, "S, ids: int[], form: text", "null"},
    {"copy_to_master", Kind::Sync, "A, S", "null"},
    {"delete_contact", Kind::Sync, "S, id: int", "null"},
    {"delete_mail_account", Kind::Sync, "S", "null"},
    {"email_info", Kind::Async, "S, ids: int[], lang: text", "EmailInfo"},
    {"email_onedrive_link", Kind::Async, "A, S, ids: int[], subject: text?, to: text, body: text", "null"},
    {"email_photos", Kind::Async, "A, S, ids: int[], lang: text, mode: text, limitMb: u32, subject: text?, to: text, body: text", "EmailResult"},
    {"export_estimate", Kind::Async, "S, ids: int[], opts: OptionsDto, dest: text?", "Estimate"},
    {"export_result", Kind::Sync, "S", "ExportDone?"},
    {"export_run", Kind::Sync, "A, S, ids: int[], opts: OptionsDto, to: ToDto", "null"},
    {"export_show", Kind::Sync, "S", "null"},
    {"export_stop", Kind::Sync, "S", "null"},
    {"get_mail_account", Kind::Sync, "S", "MailInfo"},
    {"get_master_folder", Kind::Sync, "S", "text?"},
    {"get_share_link", Kind::Async, "A, S, ids: int[]", "text"},
    {"get_sync_subfolder", Kind::Sync, "S", "text?"},
    {"link_needs_copy", Kind::Sync, "S, ids: int[]", "bool"},
    {"list_contacts", Kind::Sync, "S", "Contact[]"},
    {"list_providers", Kind::Sync, "", "ProviderInfo[]"},
    {"master_copy_status", Kind::Sync, "S", "copier::Status"},
    {"onedrive_account", Kind::Async, "A", "graph::Account"},
    {"onedrive_connect", Kind::Async, "A", "null"},
    {"onedrive_connect_stop", Kind::Sync, "", "null"},
    {"onedrive_connected", Kind::Sync, "A", "bool"},
    {"onedrive_disconnect", Kind::Sync, "A", "null"},
    {"open_in_default_player", Kind::Sync, "S, id: int", "null"},
    {"open_web_link", Kind::Sync, "url: text", "null"},
    {"print_page", Kind::Sync, "W", "null"},
    {"save_contact", Kind::Sync, "S, contact: NewContact", "Contact"},
    {"save_mail_account", Kind::Sync, "S, account: MailAccount, password: text?", "null"},
    {"send_email", Kind::Async, "A, S, request: SendEmailRequest", "text[]"},
    {"send_test_email", Kind::Async, "S", "null"},
    {"set_master_folder", Kind::Sync, "S, path: text?", "null"},
    {"set_sync_subfolder", Kind::Sync, "S, name: text", "null"},
    {"share_photos", Kind::Async, "A, S, ids: int[]", "uint"},
    {"show_in_folder", Kind::Sync, "S, id: int", "null"},
    {"stop_master_copy", Kind::Sync, "S", "null"},
    {"stop_share_link", Kind::Sync, "", "null"},
};

// Removes spaces only. A tab or line break would stay in the word and make it fail to match later.
// Text of nothing but spaces becomes empty.
std::string trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

// Splits at commas that are not inside brackets.
std::vector<std::string> split_top(std::string_view text) {
    std::vector<std::string> parts;
    // Counts the open square brackets. In "tripDates: bool, tripWindows: [int, int][]" the first
    // comma is met at depth 0 and splits, the second at depth 1 and doesn't, which gives two
    // parts.
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the last character, so that the last part, with no comma after it, is cut
    // by the same branch as the others.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The end test must come first, because text[i] may not be read at i == size. It also cuts
        // whatever the depth is, so an unclosed bracket reaches parse_type and is refused there
        // instead of getting lost.
        if (i == text.size() || (text[i] == ',' && depth == 0)) {
            std::string part = trim(text.substr(start, i - start));
            // Empty parts are dropped. This is how an empty column yields no parameters, and it
            // also means that "S,,A" reads like "S, A".
            if (!part.empty()) parts.push_back(std::move(part));
            start = i + 1;
        } else if (text[i] == '[') {
            ++depth;
        } else if (text[i] == ']') {
            // A stray closing bracket takes the depth below 0, and later commas no longer split.
            // The rest then stays in one part, whose type parse_type refuses.
            --depth;
        }
    }
    return parts;
}

// Reads one type by trying list, pair, scalar and record in that order, calling itself for the
// inner types. The ? of an optional parameter must be off already: "int?" matches no scalar and is
// an error.
core::Result<ValueType> parse_type(std::string_view t) {
    using Tag = ValueType::Tag;
    std::string s = trim(t);
    // Lists must be tried before pairs, since "[int, int][]" also begins and ends with brackets;
    // read as a pair it would break into "int" and "int][" and fail. The size test leaves a bare
    // "[]", which has no element type, to the error at the end.
    if (s.size() > 2 && s.ends_with("[]")) {
        // Only the last "[]" is taken off, so "int[][]" becomes a list whose element is again a
        // list of int.
        auto inner = parse_type(std::string_view(s).substr(0, s.size() - 2));
        if (!inner) return inner;
        // A list keeps its element type as the single entry of items, which is where describe
        // looks for it.
        return ValueType{Tag::List, {}, {*inner}};
    }
    if (s.size() > 2 && s.front() == '[' && s.back() == ']') {
        // The outer brackets go first, and split_top then respects the inner ones: "[int, [int,
        // int]]" gives the two parts "int" and "[int, int]".
        auto parts = split_top(std::string_view(s).substr(1, s.size() - 2));
        // "[int]" has one part and "[int, int, int]" has three; both are refused, as describe
        // reads exactly two entries from a pair.
        if (parts.size() != 2) return core::fail(core::VexloError::invalid("bad pair type " + s));
        auto a = parse_type(parts[0]);
        auto b = parse_type(parts[1]);
        // The message names the whole pair, not the half that failed, and the inner error is
        // dropped.
        if (!a || !b) return core::fail(core::VexloError::invalid("bad pair type " + s));
        return ValueType{Tag::Pair, {}, {*a, *b}};
    }
    static constexpr std::pair<std::string_view, Tag> kScalars[] = {
        {"int", Tag::Int},   {"uint", Tag::Uint},   {"u8", Tag::U8},     {"u32", Tag::U32},
        {"u64", Tag::U64},   {"float", Tag::Float}, {"bool", Tag::Bool}, {"text", Tag::Text},
        {"bytes", Tag::Bytes},
    };
    // The match is exact and minds case: "int" is a scalar, while "Int" falls through and is taken
    // for a record name.
    for (auto [word, tag] : kScalars)
        if (s == word) return ValueType{tag, {}, {}};
    // Any word that starts with a capital letter passes as a record, and its name is not checked
    // against anything. A misspelt scalar such as "itn" starts in lower case and is caught here.
    if (s.empty() || !(s[0] >= 'A' && s[0] <= 'Z'))
        return core::fail(core::VexloError::invalid("unknown type " + s));
    return ValueType{Tag::Record, s, {}};
}

}  // namespace

// The reverse of parse_type: it rebuilds the table's spelling from the parsed form, so a list of
// pairs of int gives "[int, int][]" again. Whether a parameter is optional is kept in ParamDef and
// doesn't show here.
std::string ValueType::describe() const {
    switch (tag) {
        case Tag::Int: return "int";
        case Tag::Uint: return "uint";
        case Tag::U8: return "u8";
        case Tag::U32: return "u32";
        case Tag::U64: return "u64";
        case Tag::Float: return "float";
        case Tag::Bool: return "bool";
        case Tag::Text: return "text";
        case Tag::Bytes: return "bytes";
        // parse_type fills items for lists and pairs. A value built by hand without them makes
        // at() throw instead of reading past the end.
        case Tag::List: return items.at(0).describe() + "[]";
        case Tag::Pair: return "[" + items.at(0).describe() + ", " + items.at(1).describe() + "]";
        case Tag::Record: return record;
    }
    // Reached only with a tag outside the cases above. As the switch has no default, a compiler
    // can warn when a new Tag is added without its own case.
    return "?";
}

// True when at least one parameter comes from the State, Find, Job or Auto source. "A, id: int"
// gives false and "A, S" gives true. A new source that rests on managed state has to be added to
// this test.
bool CommandDef::needs_managed_state() const {
    for (const auto& p : params)
        if (p.source == ParamDef::Source::State || p.source == ParamDef::Source::Find ||
            p.source == ParamDef::Source::Job || p.source == ParamDef::Source::Auto)
            return true;
    return false;
}

// VF counts here as well, because parse_params has already expanded it into JSON parameters: "S,
// VF" gives true, "S" alone false.
bool CommandDef::has_json_params() const {
    for (const auto& p : params)
        if (p.source == ParamDef::Source::Json) return true;
    return false;
}

// Turns one parameter column into definitions in the order written, with the fields of VF standing
// where VF stood. The first bad part ends the parse with an error, and nothing of the list so far
// is returned.
core::Result<std::vector<ParamDef>> parse_params(std::string_view text) {
    using Source = ParamDef::Source;
    std::vector<ParamDef> out;
    // Both "key: type" parts and the fields of VF are added through this lambda, so the optional
    // mark and the types follow the same rules in both.
    auto json = [&](std::string key, std::string_view type) -> core::Status {
        bool optional = false;
        // Trimmed before the test below, so that a space after the ? can't hide it.
        std::string t = trim(type);
        if (t.ends_with('?')) {
            optional = true;
            t.pop_back();
        }
        auto vt = parse_type(t);
        if (!vt) return core::fail(vt.error());
        out.push_back({Source::Json, std::move(key), *vt, optional});
        return {};
    };
    // The parts arrive trimmed and never empty, which the exact comparisons below rely on.
    for (const std::string& part : split_top(text)) {
        // Words that stand for values the caller doesn't send as JSON, each with its source and
        // the name its definition gets. Upper case matters: a lone "s" is not found here and ends
        // as a bad parameter.
        static constexpr std::pair<std::string_view, std::pair<Source, std::string_view>> kLetters[] = {
            {"S", {Source::State, "state"}}, {"F", {Source::Find, "find"}},   {"J", {Source::Job, "job"}},
            {"U", {Source::Auto, "auto"}},   {"A", {Source::App, "app"}},     {"W", {Source::Window, "window"}},
            {"R", {Source::Raw, "request"}},
        };
        bool letter = false;
        for (auto [word, src] : kLetters) {
            if (part == word) {
                // These carry no type worth reading, only a default one, and are never optional.
                out.push_back({src.first, std::string(src.second), {}, false});
                letter = true;
            }
        }
        // Without this the letter would go on to the colon test and be refused as a bad parameter.
        if (letter) continue;
        // VF stands for the view filter shared by several commands: eight JSON parameters, each
        // optional. The longer form leaves out the order and gives seven.
        if (part == "VF" || part == "VF without order") {
            // One change here reaches each command whose row uses VF. The types are written as in
            // the table, so "SortOrder?" becomes an optional record named SortOrder.
            static constexpr std::pair<std::string_view, std::string_view> kView[] = {
                {"order", "SortOrder?"}, {"folderId", "int?"}, {"kind", "MediaKind?"}, {"bounds", "Bounds?"},
                {"maxId", "int?"},       {"since", "int?"},    {"until", "int?"},      {"search", "bool?"},
            };
            for (auto [key, type] : kView) {
                if (key == "order" && part != "VF") continue;
                if (auto st = json(std::string(key), type); !st) return core::fail(st.error());
            }
            continue;
        }
        // The first colon ends the key. In "tripWindows: [int, int][]" the key is "tripWindows"
        // and the rest, with its leading space, is the type, which is trimmed later.
        auto colon = part.find(':');
        // Catches a word that is no known letter, not VF and has no type, such as "id" with its ":
        // int" forgotten.
        if (colon == std::string::npos)
            return core::fail(core::VexloError::invalid("bad parameter " + part));
        if (auto st = json(trim(std::string_view(part).substr(0, colon)), std::string_view(part).substr(colon + 1));
            !st)
            return core::fail(st.error());
    }
    return out;
}

// The span points into a function-local static, so it stays valid after the call and the
// definitions are not copied. C++ runs the initialiser once, even when several threads make the
// first call together.
std::span<const CommandDef> command_defs() {
    static const std::vector<CommandDef> defs = [] {
        std::vector<CommandDef> v;
        v.reserve(std::size(kRows));
        // The definitions keep the order of the rows, so index i in the span belongs to row i of
        // the table.
        for (const Row& row : kRows) {
            auto params = parse_params(row.params);
            // A bad row is a mistake in the table itself that no caller could handle. Ending here,
            // with the row's name and the parser's message, keeps the program from running with a
            // command wrongly described.
            if (!params) {
                std::fprintf(stderr, "[shell] command table row %s: %s\n", row.name, params.error().text().c_str());
                std::abort();
            }
            // The parsed parameters are moved, as this is their last use; the row's own texts are
            // string literals and live as long as the program.
            v.push_back({row.name, row.kind, std::move(*params), row.reply});
        }
        return v;
    }();
    return defs;
}

}  // namespace vexlo::app
