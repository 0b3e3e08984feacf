// Whole-file reads and writes for small cached files (crops, posters, tiles).
// Writes go to a temporary of the writer's own beside the target (created
// exclusively) and are renamed into place, so two writers of one file never
// share a temporary and readers never see half a file. Safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::image::files {

// The whole file; Io with the system's text when it cannot be read.
core::Result<std::vector<std::uint8_t>> read_file(const std::string& path);

// Makes the target's folder, writes the bytes through a temporary, renames it
// onto the target; the temporary is removed on any failure.
core::Status write_file(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace vexlo::image::files
