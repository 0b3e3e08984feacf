// The room on the disk that holds the library: how much a library needs free
// to take new work, and the sentences that tell the user that its disk is
// full. A full library disk is answered as an Invalid error whose text is
// the sentence, so every command, event and feed shows it as it is.
//
// Plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::core::room {

// Room the library keeps for its own writes before it takes new work: 64 MB,
// or a tenth of a disk smaller than 640 MB, and never less than 2 MB (twice
// the room below which a disk counts as full).
std::uint64_t reserve(const std::filesystem::path& folder);

// The bytes free for this user on the disk that holds `folder` (or its
// nearest existing parent); none when the system cannot tell.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// "512 bytes", "1.5 KB", "64.0 MB", "2.3 GB".
std::string size_text(std::uint64_t bytes);

// "The disk that holds your Vexlo library is full. ..." with the room that
// must be made (at least the reserve of the library's folder).
VexloError library_full(std::uint64_t need);
VexloError library_full_at(const std::filesystem::path& folder);
// The same, for a scan that stopped.
VexloError scan_stopped_full(std::uint64_t need);

// True for the errors above.
bool is_library_full(const VexloError& e);

}  // namespace vexlo::core::room
