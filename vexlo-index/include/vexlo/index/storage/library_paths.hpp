// Where a library file lies, so that readers open it beneath its library
// folder (core/open_beneath.hpp) and never follow a link put below it.
//
// FolderPaths reads each folder's path once; one instance belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index {

class Db;

// The photo's file with its folder. A cloud item's path stands alone: its
// copy is read from the cloud cache, which is the program's own.
core::Result<core::LibraryPath> library_path(const Db& db, const core::Photo& photo);

class FolderPaths {
public:
    explicit FolderPaths(const Db& db) : db_(db) {}
    core::Result<core::LibraryPath> of(const core::Photo& photo);
    core::Result<core::LibraryPath> of(std::int64_t folder_id, const std::string& path);

private:
    const Db& db_;
    std::map<std::int64_t, std::string> folders_;
};

}  // namespace vexlo::index
