// SourceStore: the import sources the user looks through (folder rows of
// kind 'source') and their items, and the batches of files kept from them
// (import/sources.cpp; records in import/sources.hpp).
//
// Thread safety: safe from any thread. Every method holds the writer's mutex
// for its whole body; those that write several rows do so in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::index {

namespace source {
struct SourceInfo;
struct ItemState;
struct SourceSummary;
}  // namespace source

using core::Result;
using core::Status;

class SourceStore : public Store {
public:
    using Store::Store;

    // The id of the source at that path, or of a new one; refuses a folder
    // that is, holds or lies in a library folder or overlaps another source.
    Result<std::int64_t> add_source(const std::string& path, const std::string& key, const std::string& label) const;
    Result<std::vector<source::SourceInfo>> list_sources() const;
    // Deletes the photo row only when it belongs to a source.
    Status forget_source_photo(std::int64_t photo_id) const;
    // Present items by id: kept before from this source's key, looking like
    // a shown library photo (same name in any case and size), or new.
    Result<std::vector<std::pair<std::int64_t, source::ItemState>>> source_item_states(std::int64_t folder_id) const;
    Result<std::vector<std::int64_t>> source_new_ids(std::int64_t folder_id) const;
    // Writes the states as hidden codes 2 (new) and 3 (already there).
    Status refresh_source_seen(std::int64_t folder_id) const;
    Result<source::SourceSummary> source_summary(std::int64_t folder_id) const;
    Result<std::int64_t> start_batch(const std::string& key, const std::string& label, std::int64_t dest_folder) const;
    // One kept file, and the batch's totals, in one transaction.
    Status log_kept(std::int64_t batch, const std::string& key, const std::string& path, std::int64_t size,
                    std::int64_t mtime, const std::optional<std::string>& hash, const std::string& dest) const;
    // Picked present items of the folder, oldest pick first.
    Result<std::vector<std::int64_t>> picked_in(std::int64_t folder_id) const;
};

}  // namespace vexlo::index
