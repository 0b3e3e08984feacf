// The slideshow and filter-set commands (each change one undoable step), and
// full screen on a chosen screen for the slideshow player.
//
// Thread safety: the library calls take the library's own lock; the full-screen
// functions use the host's window operations and must run where those may
// (the desktop host's main thread). The frame they keep is the application
// state's (frame_memory.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/app/shell/window_ops.hpp"
#include "vexlo/app/slideshows/frame_memory.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"

namespace vexlo::core::json {
class Writer;
}
namespace vexlo::index {
class Db;
struct ActiveSwitches;
}  // namespace vexlo::index

namespace vexlo::app {

class CommandTable;

// The browse view the page sends when it saves its filters as a set.
struct BrowseView {
    std::optional<std::int64_t> folder_id;
    std::optional<core::MediaKind> kind;
    std::optional<core::Bounds> bounds;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    std::optional<std::string> label;
    std::optional<std::uint32_t> recent_days;
};
// Keys folderId, kind, bounds, since, until, label, recentDays, or an array of the seven.
VEXLO_RECORD_WITH(BrowseView, "BrowseView", (core::record::Options{.array_form = true}), (key, folder_id, "folderId"),
                  kind, bounds, since, until, label, (key, recent_days, "recentDays"))

// The set's filter: the view's own fields and the browse switches the library holds.
core::LiveFilter filter_of_view(const BrowseView& view, const index::ActiveSwitches& switches,
                                const std::optional<std::string>& user_tag);

struct ScreenInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool primary = false;
    bool current = false;
    bool operator==(const ScreenInfo&) const = default;
};
VEXLO_RECORD(ScreenInfo, "ScreenInfo", width, height, primary, current)

core::Result<std::vector<ScreenInfo>> list_screens(WindowOps& windows, const std::string& label);
// Moves the window onto screen `screen` of the list (when it is another one),
// then makes it full screen where it stands.
core::Status enter_full_screen(WindowOps& windows, FrameMemory& home, const std::string& label,
                               std::optional<std::uint64_t> screen);
core::Status leave_full_screen(WindowOps& windows, FrameMemory& home, const std::string& label);

void register_slideshow_commands(CommandTable& t);

}  // namespace vexlo::app
