// The desktop host: GTK windows with WebKitGTK web views. The page is served
// from the embedded asset table through the app's own scheme; the `vexlo`
// scheme goes to the SchemeRouter; IPC arrives through a script message
// handler with reply; events reach every window through evaluate_javascript.
//
// Every GTK and WebKit object is touched on the main thread only; other
// threads reach it through post_main().
#pragma once

#include <memory>

#include "vexlo/app/shell/app.hpp"

namespace vexlo::app {

class DesktopHost;

// Builds the shell and runs it; answers the process's exit status.
int run_desktop(std::vector<std::string> args);

}  // namespace vexlo::app
