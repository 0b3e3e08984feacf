// A test tool of the desktop host: VEXLO_SELFTEST=1 makes the host check its
// main window once the page has loaded and answered one IPC call, print the
// result ("vexlo-selftest: …" lines) and exit. More variables ask for more:
// VEXLO_SELFTEST_SHOT (a picture of the window), _VIDEO (a folder whose videos
// are scanned and played), _VIEWER (the grid's first item played in the
// viewer), _SCRIPT (a file of script run in the window, its answer printed),
// _INSTANCE (a second start must bring the hidden window forward), _MENU and
// _MENU_HOLD (the menu bar driven, menu_self_test.hpp).
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "gtk_menu_bar.hpp"

namespace vexlo::app::host {

// The main window's widgets, borrowed from the host while the window is open.
struct MainWidgets {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
};

// What the self-test asks of the host.
struct SelfTestHost {
    std::function<std::optional<MainWidgets>()> main_window;  // none once it is closed
    std::function<const NativeMenuBar*()> menu_bar;
    std::function<void(int status)> set_status;    // the status the program ends with
    std::function<void(int status)> request_exit;  // ends the main loop later with that status
};

class WindowSelfTest {
public:
    // Reads the variables; off unless VEXLO_SELFTEST is set.
    explicit WindowSelfTest(SelfTestHost host);
    WindowSelfTest(const WindowSelfTest&) = delete;
    WindowSelfTest& operator=(const WindowSelfTest&) = delete;

    bool on() const { return on_; }
    // While a script runs, every `vexlo` request is timed on standard error.
    bool times_requests() const { return !script_.empty(); }

    // The start's time limit: the page must load and call the back end within it.
    void start_watchdog();
    // The main window finished loading Vexlo's own page at `uri`; only the first load counts.
    void main_page_loaded(WebKitWebView* view, const char* uri);
    // A second start brought the main window forward.
    void brought_forward(int attempt = 0);

private:
    void check();
    void menu();
    void wait_for_second();
    void look_again_after(guint ms, void (WindowSelfTest::*step)(int), int attempt);
    void shot(int attempt);
    bool save_main_picture(bool painted = false);
    void save_shot(int attempt = 0);
    void viewer();
    void script();
    void video();
    void quit();

    SelfTestHost host_;
    bool on_ = false;
    bool loaded_ = false;
    std::string page_;
    std::string ipc_;
    bool ipc_ok_ = false;
    std::string shot_;  // where to save the window's picture, when asked
    std::string heading_;
    std::string video_folder_;  // a folder to scan and play the videos of, when asked
    bool viewer_ = false;       // open the grid's first item in the viewer and play it
    // A file holding the body of an async function to run in the main window
    // once the check passed, when asked; its answer is printed.
    std::string script_;
    guint watchdog_ = 0;
    bool instance_ = false;    // hide the window and wait for a second start to bring it forward
    std::string menu_folder_;  // drive the menu bar, with a library of this folder
    int menu_hold_ = 0;        // seconds the Edit menu stays open for a picture
};

}  // namespace vexlo::app::host
