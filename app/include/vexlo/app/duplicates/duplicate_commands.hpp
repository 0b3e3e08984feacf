// The commands of duplicates, bursts and live pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class CommandTable;

void register_duplicate_commands(CommandTable& table);

// Moves the removable copies among `ids` to the Trash, each only while its
// file is still the one the library knows (size and modification time); the
// ids moved, in order.
core::Result<std::vector<std::int64_t>> remove_duplicates(const index::Db& db, const std::vector<std::int64_t>& ids);

// One burst as the page gets it: its frames and the sharpest of them.
struct BurstOut {
    std::vector<core::Photo> photos;
    std::int64_t best = 0;
};
VEXLO_RECORD(BurstOut, "BurstOut", photos, best)

// The id of the frame whose grid thumbnail is sharpest (the earlier one on a
// tie; the first when no thumbnail can be made). Each frame is read beneath its library folder.
std::int64_t sharpest(const index::Db& db, const std::string& thumbs_dir, const std::vector<core::Photo>& frames);

}  // namespace vexlo::app
