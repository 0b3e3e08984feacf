// DuplicateStore: the duplicates of the library: the content keys of the
// files, the groups of rows with one content hash and the keeper of each
// (the others flagged as duplicates), the picks and tags carried to the
// keepers, live-photo clips paired with their stills, and bursts of quick
// shots (duplicates/duplicate_flags.cpp, duplicate_status.cpp, live_pairs.cpp,
// bursts.cpp; records in duplicates/duplicate_flags.hpp, core/duplicates.hpp).
//
// Thread safety: safe from any thread. Changes hold the writer's mutex for
// their whole body, those of many rows in one transaction. The walks over the
// whole library (the duplicate groups, the files needing keys, the status,
// the stills for the live pairs, the bursts) read on a reader connection
// beside the writer, so no write waits for them; pair_live_clips then pairs
// on the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct DupGroup;
struct DupStatus;
enum class MediaKind : std::uint8_t;
}  // namespace vexlo::core

namespace vexlo::index {

struct KeeperOrder;
struct KeyWork;

using core::Result;
using core::Status;

class DuplicateStore : public Store {
public:
    using Store::Store;

    Result<KeeperOrder> keeper_order() const;
    // Hash groups of at least two present rows, the largest possible saving first.
    Result<std::vector<core::DupGroup>> duplicate_groups_all() const;
    // Groups without the copies made in the sync folder (the keeper always stays).
    Result<std::vector<core::DupGroup>> duplicate_groups() const;
    // Every group, those copies listed in `synced`.
    Result<std::vector<core::DupGroup>> duplicate_groups_with_synced() const;
    // Flags every present copy of the hash but the keeper, then carries picks
    // and user tags to the keeper.
    Status refresh_dup_group(const std::string& hash) const;
    // Makes every flag true to the stored hashes (one transaction); the number of flags changed.
    Result<std::int64_t> refresh_dup_flags() const;
    Status clear_dup_flags() const;
    // The user's keeper of its hash group, then a full refresh.
    Status set_keep_pick(std::int64_t id) const;
    Result<bool> is_dup(std::int64_t photo_id) const;  // false for an unknown id
    Status set_quick_key(std::int64_t id, const std::string& key) const;
    Status set_hash(std::int64_t id, const std::string& hash) const;
    // Newest first.
    Result<std::vector<KeyWork>> photos_needing_quick_key(core::MediaKind kind, std::int64_t limit) const;
    Result<std::vector<KeyWork>> photos_needing_hash(core::MediaKind kind, std::int64_t limit) const;
    // `paused` and `held` false.
    Result<core::DupStatus> dup_status() const;
    // Of the requested copies, those that may go: present, hashed, not in the
    // sync folder, and with a copy of the group left that was not asked for.
    Result<std::vector<core::Photo>> removable_copies(const std::vector<std::int64_t>& ids) const;
    // Moves picks and user tags of flagged duplicates to the keeper of their
    // content hash, in one transaction; the number of copies moved.
    Result<std::int64_t> carry_to_keepers() const;
    // Marks and hides the short clips that belong to a still; the number paired.
    Result<std::int64_t> pair_live_clips() const;
    Result<std::optional<core::Photo>> live_clip_of(std::int64_t photo_id) const;
    // Runs of quick shots, newest first; `now` in Unix seconds.
    Result<std::vector<std::vector<core::Photo>>> bursts(std::int64_t now) const;
};

}  // namespace vexlo::index
