/*
 * Builds the library path of a catalogued photo from its folder id and stored path, reading a
 * folder's path from the database once and then answering from the map kept in FolderPaths.
 */
#include "vexlo/index/storage/library_paths.hpp"

#include "vexlo/core/cloudlib.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::index {

core::Result<core::LibraryPath> library_path(const Db& db, const core::Photo& photo) {
    return FolderPaths(db).of(photo);
}

core::Result<core::LibraryPath> FolderPaths::of(const core::Photo& photo) { return of(photo.folder_id, photo.path); }

core::Result<core::LibraryPath> FolderPaths::of(std::int64_t folder_id, const std::string& path) {
    // Cloud paths need no folder, so this comes before the lookup, which could fail.
    if (core::cloudlib::is_cloud(path)) return core::LibraryPath(path);
    auto known = folders_.find(folder_id);
    if (known == folders_.end()) {
        auto folder = FolderStore(db_).get_folder(folder_id);
        if (!folder) return core::fail(folder.error());
        if (!*folder) return core::fail(core::VexloError::not_found("the file's folder is not in the library"));
        // Only folders found are remembered; a failed lookup is tried again next time.
        known = folders_.emplace(folder_id, (*folder)->path).first;
    }
    return core::LibraryPath(known->second, path);
}

}  // namespace vexlo::index
