// What the supervisor asks of services built elsewhere: pairing live-photo
// clips with their stills, and regrouping people (the library's own).
#pragma once

#include <cstdint>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::analysis::neighbours {

// The number of clips marked as belonging to a live photo and hidden.
core::Result<std::int64_t> pair_live_clips(const index::Db& db);

// Regroups people; false when the plan could not be applied (the people
// revision moved meanwhile), so the caller tries again later.
core::Result<bool> regroup_people(const index::Db& db);

}  // namespace vexlo::analysis::neighbours
