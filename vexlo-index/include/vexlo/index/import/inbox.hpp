// The Inbox: the folder "inbox" of the data folder where zip archives are
// extracted, one numbered folder per archive, each opened as an import
// source. Only folders inside it are ever deleted by an import, and the
// test for "inside" works on canonical paths, so no spelling of a path (a
// "..", a link, a relative path) can reach outside it. Also the free space
// of the volume that would hold a path. Plain functions, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::inbox {

// base/inbox, made when missing.
core::Result<std::filesystem::path> inbox_root(const std::filesystem::path& base);
// The next numbered folder "{N}-{name}" for an archive, made now.
core::Result<std::filesystem::path> new_inbox_dir(const std::filesystem::path& inbox, std::string_view archive_name);
// "zip:{size}:{mtime ms}:{lower-case file name}": the same file gives the same key.
core::Result<std::string> zip_key(const std::filesystem::path& archive);
// True only for an absolute path without ".." parts, not itself a link, whose
// canonical form lies below the Inbox's canonical form.
bool is_in_inbox(const std::filesystem::path& inbox, const std::string& path);
// Deletes an open Inbox source's folder and closes the source; the ids of
// its removed rows. A source outside the Inbox is refused.
core::Result<std::vector<std::int64_t>> discard_source(const Db& db, const std::filesystem::path& inbox,
                                                       std::int64_t source_id);
// Deletes the Inbox folders no open source uses; the number deleted.
core::Result<std::uint64_t> remove_leftovers(const Db& db, const std::filesystem::path& inbox);
// Deletes a folder and everything in it without following a link; a
// folder that is already gone is fine.
core::Status remove_tree(const std::filesystem::path& folder);

// Free bytes for unprivileged users on the volume of the nearest existing
// folder at or above `path` (a folder yet to be made can be measured).
core::Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace vexlo::index::inbox
