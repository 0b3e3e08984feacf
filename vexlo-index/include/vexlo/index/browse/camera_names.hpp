// Tidy camera names and vendors for the camera texts present in the library,
// kept in the writer connection's temporary table camera_norm so that the
// camera switch, the facet counts and live slideshows can join on them in SQL.
//
// Thread safety: the caller holds the library's writer lock (a store's conn).
#pragma once

#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// Rebuilds camera_norm from scratch; call it right before reading the table.
core::Status sync_camera_names(sql::Connection& conn);

}  // namespace vexlo::index
