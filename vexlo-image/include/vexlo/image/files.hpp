// Whole-file reads and writes for small cached files (crops, posters, tiles).
// Writes go to a temporary of the writer's own beside the target (created
// exclusively) and are renamed into place, so two writers of one file never
// share a temporary and readers never see half a file. Safe from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"

namespace vexlo::image::files {

// The whole file; Io with the system's text when it cannot be read. Every
// reader of this library opens only regular files and never follows a final
// symbolic link, and opens a library file beneath its folder with no link
// followed below it: a link put where a library file or one of its folders
// was leads nowhere.
core::Result<std::vector<std::uint8_t>> read_file(const core::LibraryPath& path);

// True when something other than a regular file is at the path (a symbolic
// link, a folder, a pipe); false for a regular file and for nothing at all.
bool not_a_regular_file(const std::string& path);

// The length of a regular file, without following a final link; Io otherwise.
core::Result<std::uint64_t> regular_file_size(const std::string& path);

// Makes the target's folder, writes the bytes through a temporary, renames it
// onto the target; the temporary is removed on any failure. For caches (face
// crops, tiles, posters): not synced, since they are made again when lost.
core::Status write_file(const std::string& target, std::span<const std::uint8_t> bytes);

// Pictures the user creates never replace a file. free_name: "{name}.{ext}" in
// the folder, else "{name} {n}.{ext}" for n = 2, 3, ..., the first path where
// nothing exists (links followed). write_new: the bytes written through an
// exclusive temporary, synced, and named `target`, or when something is at
// `target` by then, the next free name of its stem, with `mtime` as the
// file's modification time when given; answers the path taken.
std::string free_name(const std::string& folder, const std::string& name, const std::string& ext);
core::Result<std::string> write_new(const std::string& target, std::span<const std::uint8_t> bytes,
                                    const std::optional<timespec>& mtime = std::nullopt);

// True for the name of the temporaries that write_file and the thumbnail
// writers make beside their targets ("{name}.{n}.tmp"): what a write killed
// half-way leaves behind.
bool is_write_temporary(std::string_view file_name);

}  // namespace vexlo::image::files
