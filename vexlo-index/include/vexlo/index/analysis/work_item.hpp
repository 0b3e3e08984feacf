// WorkItem: one unit of analysis work, as the work query chooses it from the
// library or as the pipeline makes it from a file a scan handed over.
// Plain value; copy it between threads freely.
#pragma once

#include "vexlo/core/records.hpp"

namespace vexlo::index {

struct WorkItem {
    // The file's row; for a file handed over by a scan the id is 0 and the
    // metadata is empty until the row is stored.
    core::Photo photo;
    bool need_hash = false;   // quick key and content hash (still photos only)
    bool need_embed = false;  // image-text embedding of the current model version
    bool need_faces = false;  // face scan of the current face version
    bool need_art = false;    // artwork decision of faces stored undecided
    bool need_index = false;  // read metadata and store the row first (scan hand-overs only)
    bool operator==(const WorkItem&) const = default;
};

}  // namespace vexlo::index
