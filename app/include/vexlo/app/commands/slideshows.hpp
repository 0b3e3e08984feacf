// Rows of slideshows, filter sets, full screen, the screen saver and the
// system pictures.
// Handlers: app/src/slideshows/.
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using slideshow_commands = CommandList<
    Command<"create_slideshow", Sync, core::Slideshow, State, Arg<"name", Text>, Arg<"kind", core::SlideshowKind>,
            Arg<"ids", List<Int>>, Opt<"setId", Int>>,
    Command<"delete_filter_set", Sync, void, State, Arg<"id", Int>>,
    Command<"delete_slideshow", Sync, void, State, Arg<"id", Int>>,
    Command<"duplicate_slideshow", Sync, core::Slideshow, State, Arg<"id", Int>, Arg<"name", Text>>,
    Command<"enter_full_screen", Sync, void, State, Window, Opt<"screen", Uint>>,
    Command<"is_saver_mode", Sync, Bool>,
    Command<"leave_full_screen", Sync, void, State, Window>,
    Command<"list_filter_sets", Sync, List<core::FilterSet>, State>,
    Command<"list_screens", Sync, List<ScreenInfo>, Window>,
    Command<"list_slideshows", Sync, List<core::Slideshow>, State>,
    Command<"open_lock_screen_settings", Sync, void, State>,
    Command<"os_revert", Async, List<Text>, State, Arg<"what", Text>>,
    Command<"os_status", Async, OsStatus, State>,
    Command<"rename_filter_set", Sync, core::FilterSet, State, Arg<"id", Int>, Arg<"name", Text>>,
    Command<"save_filter_set", Sync, core::FilterSet, State, Arg<"name", Text>, Opt<"view", BrowseView>>,
    Command<"save_slideshow", Sync, void, State, Arg<"show", core::Slideshow>>,
    Command<"saver_slideshow", Sync, Maybe<SaverShow>, State>,
    Command<"set_desktop_picture", Async, void, State, Arg<"id", Int>>,
    Command<"set_lock_screen_picture", Async, void, State, Arg<"id", Int>>,
    Command<"slideshow_add", Sync, void, State, Arg<"id", Int>, Arg<"ids", List<Int>>, Opt<"at", Uint>>,
    Command<"slideshow_apply", Sync, List<Text>, State>,
    Command<"slideshow_daily_now", Sync, List<Text>, State>,
    Command<"slideshow_photos", Async, List<core::Photo>, State, Arg<"id", Int>>,
    Command<"slideshow_remove", Sync, void, State, Arg<"id", Int>, Arg<"ids", List<Int>>>,
    Command<"slideshow_reorder", Sync, void, State, Arg<"id", Int>, Arg<"ids", List<Int>>>,
    Command<"slideshow_replace", Sync, void, State, Arg<"id", Int>, Arg<"ids", List<Int>>>,
    Command<"touch_slideshow", Sync, void, State, Arg<"id", Int>>>;

namespace slideshows {
// The parameter type of a slideshow handler, by row name. For slideshow_add, "at" sent as 0 gives
// an optional holding 0 and a missing "at" gives an empty one, so ask whether it has a value
// instead of comparing with 0. window() builds only for the rows that list Window:
// enter_full_screen, leave_full_screen and list_screens, the last of which has no state(). No row
// here lists AppHandle, yet app() can be called in all of them, because CommandIn does not check
// for it. Rows without JSON arguments, such as is_saver_mode, just hold an empty tuple.
template <Name N>
using In = CommandIn<CommandNamed<slideshow_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
