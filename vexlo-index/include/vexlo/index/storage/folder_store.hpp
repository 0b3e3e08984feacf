// FolderStore: the folder rows of the library: the library folders the user
// added, and closing the rows of import sources (storage/folders.cpp).
//
// Thread safety: safe from any thread. Every method runs on the writer
// connection, holding its mutex for the statement or transaction it makes;
// add_folder closes an open import source at the same path first, with the
// mutex let go in between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Folder;
struct FolderInfo;
}  // namespace vexlo::core

namespace vexlo::index {

using core::Result;
using core::Status;

class FolderStore : public Store {
public:
    using Store::Store;

    Result<std::int64_t> add_folder(const std::string& path) const;
    Result<std::optional<core::Folder>> get_folder(std::int64_t id) const;
    Result<std::vector<core::Folder>> list_folders() const;
    Result<std::vector<core::FolderInfo>> folder_infos() const;
    Status remove_folder(std::int64_t id) const;
    // Closes an open import source; the ids of its photo rows, ascending.
    Result<std::vector<std::int64_t>> remove_source(std::int64_t folder_id) const;
};

}  // namespace vexlo::index
