// A test tool of the desktop host: drives the main window's menu bar as a
// user would and prints what it sees, one "vexlo-selftest: menu …" line per
// step. It gives the library a folder (so the window leaves its first run),
// reloads the page, then reads the menus, runs a check item, presses F1 and
// picks "Ask Vexlo" at once and later, presses Alt+V, goes in and out of full
// screen, cuts and pastes a text, and hands the host a menu it cannot build.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "gtk_menu_bar.hpp"

namespace vexlo::app::host {

struct MenuSelfTest {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    const NativeMenuBar* menu = nullptr;
    std::string folder;    // photos for the library
    int hold_seconds = 0;  // how long the Edit menu stays open for a picture
    std::function<void(bool passed)> done;
};

void run_menu_self_test(MenuSelfTest test);

}  // namespace vexlo::app::host
