// Rows of import and watching: library folders and their states, scans,
// removable drives, import sources, zip files and folder suggestions.
// Handlers: app/src/scan/import_commands.cpp.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using import_commands = CommandList<
    Command<"add_folder", Sync, Int, State, Arg<"path", Text>>,
    Command<"add_photos_library", Async, Int, AppHandle, State>,
    Command<"cancel_scan", Sync, void, State>,
    Command<"folder_states", Async, List<FolderState>, State>,
    Command<"import_available", Async, List<drives::Removable>>,
    Command<"import_close", Async, void, AppHandle, State, Arg<"id", Int>>,
    Command<"import_discard", Async, void, AppHandle, State, Arg<"id", Int>>,
    Command<"import_keep", Sync, void, AppHandle, State, Arg<"source", Int>, Arg<"which", Text>, Arg<"dest", Int>,
            Arg<"layout", Text>, Opt<"subfolder", Text>, Opt<"tag", Text>>,
    Command<"import_open", Async, Int, AppHandle, State, Arg<"path", Text>, Opt<"label", Text>>,
    Command<"import_picked_count", Sync, Uint, State, Arg<"source", Int>>,
    Command<"import_rescan", Sync, void, AppHandle, State, Arg<"id", Int>>,
    Command<"import_sources", Async, List<importer::OpenSource>, AppHandle, State>,
    Command<"import_stop", Sync, void, State>,
    Command<"import_summary", Sync, index::source::SourceSummary, State, Arg<"id", Int>>,
    Command<"import_zip_extract", Async, Int, AppHandle, State, Arg<"path", Text>>,
    Command<"import_zip_look", Async, importer::ZipLook, AppHandle, State, Arg<"path", Text>>,
    Command<"list_folders", Sync, List<core::Folder>, State>,
    Command<"photos_library_available", Sync, Bool, State>,
    Command<"read_again", Sync, Uint, State, Arg<"ids", List<Int>>>,
    Command<"remove_folder", Sync, void, State, Arg<"id", Int>>,
    Command<"scan_folders", Sync, ScanStart, AppHandle, State, Arg<"paths", List<Text>>>,
    Command<"set_folder_feeds", Sync, void, State, Arg<"id", Int>, Arg<"feeds", Bool>>,
    Command<"set_network_rescan", Sync, void, Auto, Opt<"minutes", U32>>,
    Command<"start_scan", Sync, void, AppHandle, State, Opt<"folderId", Int>, Opt<"full", Bool>>,
    Command<"suggest_folders", AsyncWorker, List<index::suggest::Suggestion>, AppHandle>,
    Command<"suggest_more", AsyncWorker, List<index::suggest::Suggestion>, AppHandle>>;

namespace imports {
// A handler's view of one import row. Test an Opt flag in two steps: for start_scan, "full" sent
// as false arrives as an optional that holds false, so a bare if on the optional is true, and only
// its value tells whether the flag is on. In<"set_network_rescan"> offers autoscan() but not
// state(), as its row takes Auto and no State. get() returns a reference into the CommandIn, which
// itself refers to the call's Invocation, so work that goes on after the handler returns must copy
// its arguments and hold shared_state().
template <Name N>
using In = CommandIn<CommandNamed<import_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
