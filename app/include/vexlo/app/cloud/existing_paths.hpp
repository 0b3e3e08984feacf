// The local files of library items that are still there, for the hand-offs
// that need real files (share links, the share sheet). Reads through the
// shared Db handle; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

// The files of the ids in their order (an id given twice gives its file
// twice), leaving out unknown ids, items marked missing and paths that are no
// regular file; at most `most` of them, so a caller that only needs to know
// "more than n" stops early. None left: "Those files are not there any more."
core::Result<std::vector<std::string>> existing_paths(const index::Db& db, const std::vector<std::int64_t>& ids,
                                                      std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace vexlo::app
