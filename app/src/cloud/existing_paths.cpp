#include "vexlo/app/cloud/existing_paths.hpp"

#include <filesystem>

#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::app {

core::Result<std::vector<std::string>> existing_paths(const index::Db& db, const std::vector<std::int64_t>& ids,
                                                      std::size_t most) {
    std::vector<std::string> out;
    for (auto id : ids) {
        if (out.size() >= most) break;
        auto photo = db.get_photo(id);
        if (!photo || !*photo || (*photo)->missing) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file((*photo)->path, ec)) out.push_back(std::move((*photo)->path));
    }
    if (out.empty()) return core::fail(core::VexloError::invalid("Those files are not there any more."));
    return out;
}

}  // namespace vexlo::app
