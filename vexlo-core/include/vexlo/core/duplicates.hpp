// Records of the duplicate finder: its state (also the "duplicate-status"
// event payload) and one group of identical files. Plain values; JSON
// writers are in json_records.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo/core/records.hpp"

namespace vexlo::core {

struct DupStatus {
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t groups = 0;
    std::int64_t extra_files = 0;
    std::int64_t extra_bytes = 0;
    std::int64_t hidden = 0;
    bool paused = false;
    bool held = false;
    bool operator==(const DupStatus&) const = default;
};
VEXLO_RECORD(DupStatus, "DupStatus", done, total, groups, extra_files, extra_bytes, hidden, paused, held)

struct DupGroup {
    std::string hash;  // the content key the group shares
    std::vector<Photo> photos;
    std::int64_t keeper = 0;
    std::vector<std::int64_t> synced;  // ids of copies inside the sync folder
    bool operator==(const DupGroup&) const = default;
};
VEXLO_RECORD(DupGroup, "DupGroup", hash, photos, keeper, synced)

}  // namespace vexlo::core
