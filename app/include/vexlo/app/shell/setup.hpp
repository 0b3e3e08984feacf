// The set-up hook: makes the data folder, opens the library and the place
// cache, starts the services in their fixed order, and registers FindState,
// FindJob, AppState and AutoScan as managed state. Runs once, on the host's
// main thread, after the main window exists.
#pragma once

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

class App;

// $XDG_DATA_HOME/app.vexlo.desktop, or ~/.local/share/app.vexlo.desktop when
// XDG_DATA_HOME is unset, empty or not absolute; an error without HOME.
core::Result<std::filesystem::path> data_folder();
// Makes the folder (and its parents) with access for its owner only.
core::Status make_private_folder(const std::filesystem::path& dir);

// Thumbnail workers for n processors: min(max(n - 1, 2), 6); 3 when n is 0.
std::size_t thumb_worker_count(unsigned processors);

// The hook. On failure nothing made so far is undone.
core::Status run_setup(App& app);

// "Failed to setup app: error encountered during setup hook: {}".
std::string setup_failure_text(const core::VexloError& error);

}  // namespace vexlo::app
