#include "vexlo/app/cloud/existing_paths.hpp"

#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

core::Result<std::vector<std::string>> existing_paths(const index::Db& db, const std::vector<std::int64_t>& ids,
                                                      std::size_t most) {
    std::vector<std::string> out;
    index::FolderPaths folders(db);
    for (auto id : ids) {
        if (out.size() >= most) break;
        auto photo = index::PhotoStore(db).get_photo(id);
        if (!photo || !*photo || (*photo)->missing) continue;
        // The path goes to another program: it must name the file beneath the
        // item's folder, not what a link swapped in on the way leads to.
        auto file = folders.of(**photo);
        if (file && !file->folder.empty() && core::path_names_library_file(*file))
            out.push_back(std::move((*photo)->path));
    }
    if (out.empty()) return core::fail(core::VexloError::invalid("Those files are not there any more."));
    return out;
}

}  // namespace vexlo::app
