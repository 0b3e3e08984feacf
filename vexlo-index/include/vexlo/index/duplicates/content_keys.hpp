// Content keys of files on disk or held in memory: the quick key (the length, ":", and
// the SHA-256 of the first 64 KiB followed by the last 64 KiB, the two spans
// never overlapping) and the content hash (SHA-256 of every byte), both in
// lower-case hexadecimal. Identical content always gives identical text.
// Pure functions, safe from any thread; the file forms read in blocks, so a
// file of any size costs the same small memory, and meter the wait for an
// online-only cloud file while it arrives.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::index::dupes {

std::string quick_key_bytes(std::span<const std::uint8_t> bytes);
std::string full_hash_bytes(std::span<const std::uint8_t> bytes);

struct FileKeys {
    std::string quick_key;
    std::string hash;
};
// Both keys of a file's content as it reads now, streamed in 1 MiB blocks.
core::Result<FileKeys> file_keys(const std::string& path);
// The quick key alone: at most two 64 KiB reads; a file that shrinks meanwhile fails.
core::Result<std::string> quick_key(const std::string& path);
// The content hash, streamed in 1 MiB blocks.
core::Result<std::string> full_hash(const std::string& path);

}  // namespace vexlo::index::dupes
