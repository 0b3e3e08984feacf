// Slideshow and filter-set commands: each change is one undoable step whose
// label is worded before the change from the arguments (and one read of the
// slideshow's or the set's name), and full screen for the slideshow player.
#include "vexlo/app/slideshows/slideshow_commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "library/library_common.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/commands/slideshows.hpp"
#include "vexlo/app/slideshows/slideshow_os.hpp"
#include "vexlo/app/slideshows/slideshow_revert.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/filter_switches.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"

namespace vexlo::app {

namespace {

std::string trimmed_name(const std::string& s) { return std::string(core::trim_white_space(s)); }

// The stored name of the slideshow, or "a slideshow" when it cannot be read.
std::string show_name(const index::Db& db, std::int64_t id) {
    // Covers both a failed read and a slideshow that does not exist, so wording a label cannot
    // stop the command itself.
    auto s = index::SlideshowStore(db).slideshow(id);
    return s && *s ? (*s)->name : std::string("a slideshow");
}

// A live slideshow takes its filter from a saved set; for the other kinds set_id is ignored and
// the filter stays empty.
core::Result<core::Slideshow> create_slideshow(const index::Db& db, const std::string& name, core::SlideshowKind kind,
                                               const std::vector<std::int64_t>& ids,
                                               std::optional<std::int64_t> set_id) {
    std::optional<core::LiveFilter> filter;
    const bool live = kind == core::SlideshowKind::Live;
    if (live) {
        // These checks come before the undoable step, so a refused request does not start one.
        if (!set_id) return core::fail(core::VexloError::invalid("Choose a filter set."));
        auto set = index::SlideshowStore(db).filter_set(*set_id);
        if (!set) return core::fail(set.error());
        if (!*set) return core::fail(core::VexloError::invalid("That filter set is gone."));
        // Only the filter is moved out of the set, so its name is still there for the next line.
        // The slideshow is given the filter and the set's name but not its id.
        filter = std::move((*set)->filter);
        filter->set_name = (*set)->name;
    }
    return db.undoable("Made the slideshow " + trimmed_name(name), false,
                       [&] { return index::SlideshowStore(db).create_slideshow(name, live, filter, ids); });
}

// Saves what the user sees now: the view comes from the caller, while the switches and the user
// tag are read from the database. If either read fails nothing is saved, since the set would
// silently lack a condition.
core::Result<core::FilterSet> save_filter_set(const index::Db& db, const std::string& name,
                                              const std::optional<BrowseView>& view) {
    auto switches = index::SwitchStore(db).active_filters();
    if (!switches) return core::fail(switches.error());
    auto user_tag = index::UserTagStore(db).active_user_tag();
    if (!user_tag) return core::fail(user_tag.error());
    // Without a view the default one is used, so the set then rests on the switches and the user
    // tag.
    const core::LiveFilter filter = filter_of_view(view.value_or(BrowseView{}), *switches, *user_tag);
    return db.undoable("Saved the filter set " + trimmed_name(name), false,
                       [&] { return index::SlideshowStore(db).save_filter_set(name, filter); });
}

core::Status delete_filter_set(const index::Db& db, std::int64_t id) {
    auto set = index::SlideshowStore(db).filter_set(id);
    // The name is only for the label. If it cannot be read it stays empty and the deletion is
    // still tried, so the store's own result reaches the caller.
    const std::string name = set && *set ? (*set)->name : std::string();
    return db.undoable("Deleted the filter set " + name, false,
                       [&] { return index::SlideshowStore(db).delete_filter_set(id); });
}

// The chosen monitor when the window is to move there; none to stay where it is.
std::optional<Monitor> move_target(WindowOps& windows, const std::string& label, std::optional<std::uint64_t> screen) {
    if (!screen) return std::nullopt;
    auto monitors = windows.monitors(label);
    // The number is a position in the monitor list, counted from 0: with two monitors, 2 is out of
    // range and the window stays where it is. A screen unplugged since it was chosen may end up
    // here.
    if (!monitors || *screen >= monitors->size()) return std::nullopt;
    const Monitor target = (*monitors)[std::size_t(*screen)];
    auto current = windows.current_monitor(label);
    // Monitors are told apart by their top left corner. If the current one is unknown, the window
    // is moved all the same.
    if (current && *current && (*current)->x == target.x && (*current)->y == target.y) return std::nullopt;
    return target;
}

// A window change whose failure leaves the rest to do: noted in the log.
void note_ignored(const char* what, const core::Status& st) {
    if (!st) std::fprintf(stderr, "[shell] window %s failed: %s\n", what, st.error().log_form().c_str());
}

WindowOps* windows_of(App& app) { return app.shell().window_ops(); }

core::VexloError no_windows() { return core::VexloError::invalid("This window has no screens to show on."); }

}  // namespace

// Merges the browse view with the switches that are on into one filter. It reads no database, so
// the result depends on the arguments alone.
core::LiveFilter filter_of_view(const BrowseView& view, const index::ActiveSwitches& switches,
                                const std::optional<std::string>& user_tag) {
    core::LiveFilter f;
    f.folder_id = view.folder_id;
    f.kind = view.kind;
    f.bounds = view.bounds;
    // A view over recent days keeps no fixed start date, so that only recent_days sets the start.
    // The end date is kept in both cases.
    if (!view.recent_days) f.since = view.since;
    f.until = view.until;
    f.tag = switches.tag;
    f.person = switches.person;
    f.camera = switches.camera;
    f.utag = user_tag;
    // A label of nothing but white space counts as none; any other is stored as given, without
    // trimming.
    if (view.label && !core::trim_white_space(*view.label).empty()) f.label = view.label;
    f.recent_days = view.recent_days;
    return f;
}

// The result keeps the order of the monitor list, and enter_full_screen takes a position in that
// same list as its screen.
core::Result<std::vector<ScreenInfo>> list_screens(WindowOps& windows, const std::string& label) {
    auto monitors = windows.monitors(label);
    // Only this read is required. If the primary or current monitor cannot be found out, the
    // screens are still listed, with that mark false on each.
    if (!monitors) return core::fail(monitors.error());
    auto primary = windows.primary_monitor(label);
    auto current = windows.current_monitor(label);
    const auto same_place = [](const core::Result<std::optional<Monitor>>& a, const Monitor& m) {
        return a && *a && (*a)->x == m.x && (*a)->y == m.y;
    };
    std::vector<ScreenInfo> out;
    for (const Monitor& m : *monitors)
        out.push_back({m.width, m.height, same_place(primary, m), same_place(current, m)});
    return out;
}

// Moves the window to the chosen screen if need be, then turns full screen on. With no screen, an
// unknown one or the one it is already on, the move and the saving of the frame are both skipped.
core::Status enter_full_screen(WindowOps& windows, FrameMemory& home, const std::string& label,
                               std::optional<std::uint64_t> screen) {
    if (auto target = move_target(windows, label, screen)) {
        // The frame has to be read before the two changes below, or it would describe the window
        // after unmaximizing and moving. leave_full_screen uses it to put the window back.
        home.keep_if_empty([&]() -> std::optional<FrameMemory::Frame> {
            auto at = windows.outer_position(label);
            if (!at) return std::nullopt;
            // A failed read counts as not maximized; a failed position read above means there is
            // no frame to keep.
            auto maximized = windows.is_maximized(label);
            return FrameMemory::Frame{*at, maximized && *maximized};
        });
        note_ignored("unmaximize", windows.unmaximize(label));
        // The offset puts the corner inside the target: for a monitor at 1920, 0 the window goes
        // to 2000, 80. A failed move ends the command, as full screen would otherwise open on the
        // wrong monitor.
        if (auto moved = windows.set_outer_position(label, {target->x + 80, target->y + 80}); !moved) return moved;
    }
    return windows.set_full_screen(label, true);
}

// Undoes enter_full_screen in reverse: full screen off first, then the old place, then maximized
// again.
core::Status leave_full_screen(WindowOps& windows, FrameMemory& home, const std::string& label) {
    // On failure the kept frame is not taken yet, so a later attempt can still use it.
    if (auto off = windows.set_full_screen(label, false); !off) return off;
    auto maximized = windows.is_maximized(label);
    // A maximized window is not resized. If the state cannot be read, the window is treated as not
    // maximized.
    if (!(maximized && *maximized)) {
        // One pixel taller and back: the web view lays itself out again at the window's size.
        if (auto size = windows.inner_size(label)) {
            // A height of 800 goes to 801 and back to 800. Failures are only noted, because the
            // window has already left full screen.
            note_ignored("resize", windows.set_inner_size(label, {size->width, size->height + 1}));
            note_ignored("resize", windows.set_inner_size(label, *size));
        }
    }
    // There is a frame only if entering moved the window; otherwise it stays where it is.
    if (auto frame = home.take()) {
        note_ignored("move back", windows.set_outer_position(label, frame->position));
        // Comes after the move, so that the window is maximized on the monitor it came from.
        if (frame->maximized) note_ignored("maximize", windows.maximize(label));
    }
    return {};
}

// Ties each command name to its handler. Handlers that edit slideshows or filter sets wrap the
// store call in db.undoable, while the ones that only read call the store directly.
void register_slideshow_commands(CommandTable& t) {
    using commands::slideshows::In;
    t.on([](const In<"create_slideshow">& in) {
        return create_slideshow(in.state().db, in.get<"name">(), in.get<"kind">(), in.get<"ids">(), in.get<"setId">());
    });
    // The label uses the name that comes with the edited slideshow, so a rename shows the new name
    // and no read is needed.
    t.on([](const In<"save_slideshow">& in) {
        const auto& show = in.get<"show">();
        const auto& db = in.state().db;
        return db.undoable("Changed the slideshow " + trimmed_name(show.name), true,
                           [&] { return index::SlideshowStore(db).save_slideshow(show); });
    });
    t.on([](const In<"delete_slideshow">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        // The name has to be read while the slideshow still exists; after the deletion only the
        // fallback wording would be left.
        return db.undoable("Deleted the slideshow " + show_name(db, id), false,
                           [&] { return index::SlideshowStore(db).delete_slideshow(id); });
    });
    t.on([](const In<"duplicate_slideshow">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        // The label names the slideshow that is copied, not the new name given to the copy.
        return db.undoable("Copied the slideshow " + show_name(db, id), false,
                           [&] { return index::SlideshowStore(db).duplicate_slideshow(id, in.get<"name">()); });
    });
    t.on([](const In<"slideshow_add">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        const auto& ids = in.get<"ids">();
        // The count is the number of ids sent, repeats included, and not what the store ends up
        // adding.
        const auto label = fmt::format("Added {} to {}", library::counted(ids.size(), "photo"), show_name(db, id));
        return db.undoable(label, false,
                           [&] { return index::SlideshowStore(db).slideshow_add(id, ids, in.get<"at">()); });
    });
    t.on([](const In<"slideshow_remove">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        const auto& ids = in.get<"ids">();
        // As with adding, the number comes from the request and not from what was really in the
        // slideshow.
        const auto label = fmt::format("Took {} out of {}", library::counted(ids.size(), "photo"), show_name(db, id));
        return db.undoable(label, false, [&] { return index::SlideshowStore(db).slideshow_remove(id, ids); });
    });
    t.on([](const In<"slideshow_reorder">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        return db.undoable("Rearranged " + show_name(db, id), false,
                           [&] { return index::SlideshowStore(db).slideshow_reorder(id, in.get<"ids">()); });
    });
    t.on([](const In<"slideshow_replace">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        return db.undoable("Replaced the photos of " + show_name(db, id), false,
                           [&] { return index::SlideshowStore(db).slideshow_replace(id, in.get<"ids">()); });
    });
    t.on([](const In<"slideshow_photos">& in) {
        return library::log_form(index::SlideshowStore(in.state().db).slideshow_photos(in.get<"id">()));
    });
    t.on([](const In<"list_slideshows">& in) { return index::SlideshowStore(in.state().db).slideshows(); });
    // Writes without db.undoable, so this handler adds no step of its own for the user to undo.
    t.on([](const In<"touch_slideshow">& in) {
        return index::SlideshowStore(in.state().db).touch_slideshow(in.get<"id">());
    });
    t.on([](const In<"save_filter_set">& in) {
        return save_filter_set(in.state().db, in.get<"name">(), in.get<"view">());
    });
    t.on([](const In<"rename_filter_set">& in) {
        const auto& db = in.state().db;
        const auto& name = in.get<"name">();
        // Only the new name is in the label; the old one is not looked up.
        return db.undoable("Renamed the filter set to " + trimmed_name(name), false,
                           [&] { return index::SlideshowStore(db).rename_filter_set(in.get<"id">(), name); });
    });
    t.on([](const In<"delete_filter_set">& in) { return delete_filter_set(in.state().db, in.get<"id">()); });
    t.on([](const In<"list_filter_sets">& in) { return index::SlideshowStore(in.state().db).filter_sets(); });

    t.on([](const In<"list_screens">& in) -> core::Result<std::vector<ScreenInfo>> {
        // The window operations are asked for on each call and may be absent; the three screen
        // commands then answer with an error instead of using a null pointer.
        WindowOps* w = windows_of(in.app());
        if (!w) return core::fail(no_windows());
        return list_screens(*w, in.window());
    });
    t.on([](const In<"enter_full_screen">& in) -> core::Status {
        WindowOps* w = windows_of(in.app());
        if (!w) return core::fail(no_windows());
        // Entering and leaving must share the same full_screen_frame from the state, as it carries
        // the old position from one command to the other. It is dereferenced unchecked, so it has
        // to be set before these commands run.
        return enter_full_screen(*w, *in.state().full_screen_frame, in.window(), in.get<"screen">());
    });
    t.on([](const In<"leave_full_screen">& in) -> core::Status {
        WindowOps* w = windows_of(in.app());
        if (!w) return core::fail(no_windows());
        return leave_full_screen(*w, *in.state().full_screen_frame, in.window());
    });

    // The remaining slideshow commands are registered from here, so one call to this function
    // covers them too.
    register_slideshow_os_commands(t);
    register_slideshow_revert_commands(t);
}

}  // namespace vexlo::app
