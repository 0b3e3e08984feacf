// Rows of the creations: collages, edits, mosaics, saved pictures and video frames.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using creation_commands = CommandList<
    Command<"collage_templates", Sync, List<image::collage::Template>>,
    Command<"edit_get", Sync, Maybe<image::edit::Recipe>, State, Arg<"id", Int>>,
    Command<"edit_ids", Sync, List<Int>, State, Arg<"ids", List<Int>>>,
    Command<"edit_save_copy", Async, Text, AppHandle, State, Auto, Arg<"id", Int>, Arg<"recipe", image::edit::Recipe>,
            Arg<"choice", app::SaveChoice>>,
    Command<"edit_set", Sync, void, State, Arg<"id", Int>, Arg<"recipe", image::edit::Recipe>>,
    Command<"get_collage", Sync, Maybe<Text>, State>,
    Command<"get_mosaic", Sync, Maybe<Text>, State>,
    Command<"get_mosaic_built", Sync, Maybe<app::mosaic::BuiltInfo>, State>,
    Command<"mosaic_build", Async, app::mosaic::BuiltInfo, AppHandle, State, Arg<"args", app::mosaic::DraftArgs>>,
    Command<"mosaic_cancel", Sync, void, State>,
    Command<"mosaic_draft", Async, app::mosaic::DraftResult, State, Arg<"args", app::mosaic::DraftArgs>>,
    Command<"mosaic_index", Async, app::mosaic::IndexSummary, AppHandle, State, Arg<"source", app::mosaic::SourceArg>>,
    Command<"mosaic_save", Async, Text, AppHandle, State, Auto, Arg<"choice", app::SaveChoice>>,
    Command<"mosaic_status", Sync, app::mosaic::Status, State>,
    Command<"save_collage", Async, Text, AppHandle, State, Auto, Arg<"args", app::SaveArgs>,
            Arg<"choice", app::SaveChoice>>,
    Command<"save_folder_known", Sync, Bool, State, Arg<"dir", Text>>,
    Command<"save_video_frame", Sync, app::SavedFrame, AppHandle, State, Raw>,
    Command<"set_collage", Sync, void, State, Arg<"doc", Text>>,
    Command<"set_mosaic", Sync, void, State, Arg<"doc", Text>>>;

namespace creations {
// Gives a handler the input type of one creations row, picked by the command's name at compile
// time. CommandNamed compares the name as text with the rows of creation_commands: for
// In<"edit_get"> the hit is at position 2 of an array that starts with a dummy false, so the index
// is 1, the second row, and the type is CommandIn of that row. A name that is not in this list,
// even one declared by another subsystem, stops the build, so renaming a row means renaming it
// here in its handlers too. The enclosing namespace keeps this alias apart from the In of the
// other subsystems.
template <Name N>
using In = CommandIn<CommandNamed<creation_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
