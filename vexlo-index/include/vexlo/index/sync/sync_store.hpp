// SyncStore: the share state of each photo (normal, private, or copied to
// the sync folder) and the sync folder itself: where it is, which library
// folders feed it, the photos waiting to be copied, and the log of copies
// made (sync/privacy.cpp, sync/sync_folder.cpp; records in sync/privacy.hpp,
// sync/sync_folder.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body; a change of the sync folder, of its subfolder or of the
// marks of many photos is one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::index {

struct ShareCounts;
struct PendingItem;
struct CopyCounts;
struct SyncCopies;

using core::Result;
using core::Status;

class SyncStore : public Store {
public:
    using Store::Store;

    // Share codes: 0 normal, 3 private, 4 copied to the sync folder.
    Result<std::int64_t> make_private(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> release_private(const std::vector<std::int64_t>& ids) const;
    Result<std::int64_t> photo_share(std::int64_t id) const;  // 0 for an unknown id
    Result<ShareCounts> share_counts() const;
    // Share codes: 4 once a copy with the same content is in the sync subfolder.
    Result<std::optional<std::string>> master_folder() const;
    Result<std::optional<std::string>> sync_subfolder() const;  // an empty value is none
    // The folder row whose path is the sync folder's, byte for byte.
    Result<std::optional<std::int64_t>> sync_folder_id() const;
    Result<std::optional<SyncCopies>> sync_copies() const;
    // Sets (adding it as a library folder) or clears the sync folder; a new
    // one drops every copied mark first, then the marks follow its content.
    Status set_master_folder(const std::optional<std::string>& path) const;
    // Refuses a name that cannot be a folder path; a change drops the copied marks first.
    Status set_sync_subfolder(const std::string& name) const;
    // The sync folder itself never feeds.
    Status set_folder_feeds(std::int64_t folder_id, bool on) const;
    Result<std::vector<PendingItem>> pending_items() const;  // by id
    Result<CopyCounts> copy_counts() const;
    // A copy made (outcome "copied") or found ("already there"): the photo is
    // marked copied and the copy logged.
    Status mark_copied(std::int64_t id, const std::string& source, const std::string& dest,
                       const std::string& outcome) const;
    Status log_copy_problem(std::int64_t id, const std::string& source, const std::string& outcome,
                            const std::string& detail) const;
    // The copy becomes a library row of the sync folder with the source's
    // facts and keys, in one duplicate group with it. Does nothing without a
    // sync folder, a source row, a readable copy or a key.
    Status register_copy(std::int64_t id, const std::filesystem::path& dest, const std::string& hash) const;
    // Share codes follow the content of the sync subfolder; the rows changed.
    Result<std::int64_t> reconcile_sync() const;
};

}  // namespace vexlo::index
