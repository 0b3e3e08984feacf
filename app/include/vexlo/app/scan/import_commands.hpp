// The commands of import and watching: library folders and their states,
// library scans, removable drives and the network rescan period.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

class CommandTable;

// The scan_folders reply: the library folders of the paths, and whether a
// scan was queued for them.
struct ScanStart {
    std::vector<std::int64_t> folder_ids;
    bool queued = false;
};
VEXLO_RECORD(ScanStart, "ScanStart", folder_ids, queued)

// One folder has one path in the library: other spellings of it ("//", "."
// and "..", links on the way) become the same canonical path before it is
// compared or stored. Anything but an existing folder is refused.
core::Result<std::string> canonical_folder(const std::string& path);

void register_import_commands(CommandTable& table);

}  // namespace vexlo::app
