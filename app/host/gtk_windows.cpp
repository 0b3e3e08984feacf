/*
 * Carries out window and monitor requests given in physical pixels, while GTK and GDK count in
 * application pixels: what is read is multiplied by the scale factor, what is set is divided by
 * it. Each operation first turns its label into a window and fails without side effects when there
 * is none. A position asked for is also remembered under its label, and the next switch to full
 * screen uses it to choose the monitor, then forgets it.
 */
#include "gtk_windows.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "glib_holders.hpp"

namespace vexlo::app::host {

namespace {

core::VexloError shell_error(std::string text) { return core::VexloError::invalid(std::move(text)); }

// At least 1, since callers divide by it.
int scale_of(GtkWindow* w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w))); }

// Origin and size both grow by the monitor's own factor: 1280x720 at 1280,0 with scale 2 becomes
// 2560x1440 at 2560,0. Negative sizes are cut to 0 before the unsigned conversion, which would
// otherwise make them huge.
Monitor physical(GdkMonitor* m) {
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const int s = std::max(1, gdk_monitor_get_scale_factor(m));
    return {r.x * s, r.y * s, std::uint32_t(std::max(0, r.width)) * std::uint32_t(s),
            std::uint32_t(std::max(0, r.height)) * std::uint32_t(s)};
}

GdkDisplay* display_of(GtkWindow* w) { return gtk_widget_get_display(GTK_WIDGET(w)); }

// Null until the window is realized, as it has no GdkWindow before that.
GdkMonitor* own_monitor(GtkWindow* w) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    return gw ? gdk_display_get_monitor_at_window(display_of(w), gw) : nullptr;
}

// GTK's full screen call takes a monitor's number, not its pointer. -1 means the display no longer
// lists it.
int index_of(GdkDisplay* d, GdkMonitor* m) {
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        if (gdk_display_get_monitor(d, i) == m) return i;
    return -1;
}

}  // namespace

core::Result<GtkWindow*> GtkWindows::window(const std::string& label) {
    GtkWindow* w = find_(label);
    if (!w) return core::fail(shell_error("window not found"));
    return w;
}

core::Result<std::vector<Monitor>> GtkWindows::monitors(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    GdkDisplay* d = display_of(*w);
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
        out.push_back(physical(gdk_display_get_monitor(d, i)));
    return out;
}

// A desktop need not name a primary monitor; that is an empty answer, not an error.
core::Result<std::optional<Monitor>> GtkWindows::primary_monitor(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    GdkMonitor* m = gdk_display_get_primary_monitor(display_of(*w));
    return m ? std::optional<Monitor>(physical(m)) : std::nullopt;
}

core::Result<std::optional<Monitor>> GtkWindows::current_monitor(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    GdkMonitor* m = own_monitor(*w);
    return m ? std::optional<Monitor>(physical(m)) : std::nullopt;
}

core::Result<WindowPosition> GtkWindows::outer_position(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    int x = 0, y = 0;
    gtk_window_get_position(*w, &x, &y);
    const int s = scale_of(*w);
    return WindowPosition{x * s, y * s};
}

core::Result<WindowSize> GtkWindows::inner_size(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    int width = 0, height = 0;
    gtk_window_get_size(*w, &width, &height);
    const auto s = std::uint32_t(scale_of(*w));
    return WindowSize{std::uint32_t(std::max(0, width)) * s, std::uint32_t(std::max(0, height)) * s};
}

core::Result<bool> GtkWindows::is_maximized(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    return gtk_window_is_maximized(*w) != FALSE;
}

// This only asks the window manager, so success means the request went out; is_maximized() may
// still answer false right afterwards.
core::Status GtkWindows::maximize(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    gtk_window_maximize(*w);
    return {};
}

core::Status GtkWindows::unmaximize(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    gtk_window_unmaximize(*w);
    return {};
}

core::Status GtkWindows::set_outer_position(const std::string& label, WindowPosition at) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    const int s = scale_of(*w);
    // Division drops the remainder: 101 at scale 2 moves to 50. The undivided position is what
    // gets remembered.
    gtk_window_move(*w, at.x / s, at.y / s);
    asked_[label] = at;
    return {};
}

core::Status GtkWindows::set_inner_size(const std::string& label, WindowSize size) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    const auto s = std::uint32_t(scale_of(*w));
    // GTK wants sizes above zero, so a height of 1 at scale 2, which divides to 0, is raised to 1.
    gtk_window_resize(*w, int(std::max(1u, size.width / s)), int(std::max(1u, size.height / s)));
    return {};
}

core::Status GtkWindows::set_full_screen(const std::string& label, bool on) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    // Leaving full screen keeps a remembered position for the next time it is entered.
    if (!on) {
        gtk_window_unfullscreen(*w);
        return {};
    }
    GdkDisplay* d = display_of(*w);
    GdkMonitor* target = nullptr;
    // A position of 2560,0 at scale 2 is looked up as 1280,0, which lies on the second of two
    // monitors 1280 wide side by side. For a point outside the monitors GDK picks a near one.
    // Erasing the entry makes a later full screen, with no new position, use the window's own
    // monitor.
    if (auto asked = asked_.find(label); asked != asked_.end()) {
        const int s = scale_of(*w);
        target = gdk_display_get_monitor_at_point(d, asked->second.x / s, asked->second.y / s);
        asked_.erase(asked);
    }
    if (!target) target = own_monitor(*w);
    const int index = target ? index_of(d, target) : -1;
    // With no monitor found, or one the display does not list, the choice is left to the window
    // manager.
    if (index >= 0)
        gtk_window_fullscreen_on_monitor(*w, gtk_window_get_screen(*w), index);
    else
        gtk_window_fullscreen(*w);
    return {};
}

core::Status GtkWindows::set_decorations(const std::string& label, bool on) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    gtk_window_set_decorated(*w, on ? TRUE : FALSE);
    return {};
}

core::Status GtkWindows::set_always_on_top(const std::string& label, bool on) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    gtk_window_set_keep_above(*w, on ? TRUE : FALSE);
    return {};
}

core::Status GtkWindows::print(const std::string& label) {
    auto w = window(label);
    if (!w) return core::fail(w.error());
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(*w));
    if (!view || !WEBKIT_IS_WEB_VIEW(view)) return core::fail(shell_error("the window has no page to print"));
    // The dialog runs its own loop: open it after the command has answered.
    WebKitPrintOperation* op = webkit_print_operation_new(WEBKIT_WEB_VIEW(view));
    // The idle callback runs after this function has returned, so the job holds its own reference
    // to the window and drops it once the dialog is done.
    g_object_ref(*w);
    struct Job {
        WebKitPrintOperation* op;
        GtkWindow* window;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto job = take<Job>(data);
            webkit_print_operation_run_dialog(job->op, job->window);
            g_object_unref(job->op);
            g_object_unref(job->window);
            return G_SOURCE_REMOVE;
        },
        give(std::make_unique<Job>(Job{op, *w})));
    return {};
}

}  // namespace vexlo::app::host
