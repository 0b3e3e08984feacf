// The Inbox and disk space: free bytes on the volume that would hold a path.
// A plain function, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "vexlo/core/error.hpp"

namespace vexlo::index::inbox {

// Free bytes for unprivileged users on the volume of the nearest existing
// folder at or above `path` (a folder yet to be made can be measured).
core::Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace vexlo::index::inbox
