// Removing what Vexlo's own writers left behind: the regular files of one
// writer's name form anywhere below a folder, never following a link and
// never touching any other name, so a user's own files there stay.
//
// Plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

namespace vexlo::core {

using OwnName = std::function<bool(std::string_view file_name)>;

// Removes, anywhere below `folder` (up to 16 levels), the regular files whose
// name `own` accepts and whose last change is at or before `older_than`;
// answers how many. A folder that cannot be opened removes nothing.
std::uint64_t sweep_files(const std::filesystem::path& folder, const OwnName& own,
                          std::time_t older_than = std::numeric_limits<std::time_t>::max());

// A name that begins with `prefix` and ends with ".part".
OwnName part_files_of(std::string prefix);

}  // namespace vexlo::core
