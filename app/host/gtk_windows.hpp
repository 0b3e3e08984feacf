// The window and monitor operations of the desktop host on GDK monitors.
// Under Wayland a window cannot place itself, so full screen goes to the
// monitor of the last position asked for (or the window's own monitor)
// through gtk_window_fullscreen_on_monitor, which works under X11 as well.
//
// Main thread only, like every GTK call.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>

#include "vexlo/app/shell/window_ops.hpp"

namespace vexlo::app::host {

class GtkWindows final : public WindowOps {
public:
    // `find` answers the window with that label, or null.
    explicit GtkWindows(std::function<GtkWindow*(const std::string&)> find) : find_(std::move(find)) {}

    bool has_window(const std::string& label) override { return find_(label) != nullptr; }
    core::Result<std::vector<Monitor>> monitors(const std::string& label) override;
    core::Result<std::optional<Monitor>> primary_monitor(const std::string& label) override;
    core::Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
    core::Result<WindowPosition> outer_position(const std::string& label) override;
    core::Result<WindowSize> inner_size(const std::string& label) override;
    core::Result<bool> is_maximized(const std::string& label) override;
    core::Status maximize(const std::string& label) override;
    core::Status unmaximize(const std::string& label) override;
    core::Status set_outer_position(const std::string& label, WindowPosition at) override;
    core::Status set_inner_size(const std::string& label, WindowSize size) override;
    core::Status set_full_screen(const std::string& label, bool on) override;
    core::Status set_decorations(const std::string& label, bool on) override;
    core::Status set_always_on_top(const std::string& label, bool on) override;
    core::Status print(const std::string& label) override;

private:
    core::Result<GtkWindow*> window(const std::string& label);

    std::function<GtkWindow*(const std::string&)> find_;
    // Positions asked for since the last full screen, physical pixels.
    std::map<std::string, WindowPosition> asked_;
};

}  // namespace vexlo::app::host
