// Rows of the people feature: face groups, people, covers and suggestions.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using people_commands = CommandList<
    Command<"assign_group", Async, void, State, Arg<"from", Int>, Arg<"into", Int>>,
    Command<"confirm_faces", Sync, void, State, Arg<"faceIds", List<Int>>>,
    Command<"confirm_person", Async, void, State, Arg<"id", Int>>,
    Command<"face_overview", Sync, core::FaceOverview, State>,
    Command<"faces_for", Sync, List<core::FaceInfo>, State, Arg<"photoId", Int>>,
    Command<"faces_of_person", Sync, List<core::FaceTile>, State, Arg<"personId", Int>, Opt<"offset", Int>,
            Opt<"limit", Int>, Arg<"order", core::FaceOrder>>,
    Command<"hide_person", Sync, void, State, Arg<"id", Int>>,
    Command<"ignore_faces", Sync, void, State, Arg<"faceIds", List<Int>>>,
    Command<"ignored_faces", Sync, List<core::FaceTile>, State, Opt<"offset", Int>, Opt<"limit", Int>>,
    Command<"list_face_people", Sync, List<core::FacePerson>, State, Arg<"view", core::FaceView>>,
    Command<"list_people", Sync, List<core::PersonInfo>, State>,
    Command<"move_faces", Async, void, State, Arg<"faceIds", List<Int>>, Arg<"personId", Int>>,
    Command<"new_person_from_faces", Async, Int, State, Arg<"faceIds", List<Int>>, Opt<"name", Text>>,
    Command<"people_status", Sync, ::vexlo::analysis::PeopleStatus, State>,
    Command<"reject_faces", Sync, void, State, Arg<"faceIds", List<Int>>>,
    Command<"rename_person", Async, Int, State, Arg<"id", Int>, Opt<"name", Text>>,
    Command<"set_person_cover", Sync, void, State, Arg<"person", Int>, Opt<"face", Int>>,
    Command<"split_group", Async, Uint, State, Arg<"id", Int>>,
    Command<"suggest_for_faces", Sync, List<core::Suggestion>, State, Arg<"faceIds", List<Int>>>,
    Command<"suggest_for_group", Sync, List<core::Suggestion>, State, Arg<"id", Int>>,
    Command<"tidy_faces", Async, Bool, State>,
    Command<"unhide_person", Sync, void, State, Arg<"id", Int>>,
    Command<"unignore_faces", Sync, void, State, Arg<"faceIds", List<Int>>>,
    Command<"unsorted_faces", Sync, List<core::UnsortedFace>, State, Opt<"offset", Int>, Opt<"limit", Int>>>;

namespace people {
// Ties a people handler to its row. The key for a person differs between rows: hide_person has
// "id", faces_of_person has "personId" and set_person_cover has "person", and asking for the wrong
// one stops the build at the static_assert in get(). Paging arguments are optional: without
// "offset" and "limit", faces_of_person gets two empty optionals and has to settle the range
// itself, while "order" is an Arg and comes as a plain core::FaceOrder. A handler of a void row
// such as confirm_faces returns core::Status, which is answered with null; one of split_group
// returns a Uint or a core::Result of it.
template <Name N>
using In = CommandIn<CommandNamed<people_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
