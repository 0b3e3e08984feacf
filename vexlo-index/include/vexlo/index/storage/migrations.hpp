// The library file's schema: an ordered table of migration scripts. A new file
// runs all of them; a file at version v runs scripts v+1 to the last. Scripts
// never change once released, since libraries of every version exist.
//
// New tables, indexes or triggers of our own go in the idempotent step of
// query structures (migrations.cpp), never as a new migration number.
#pragma once

#include <array>
#include <string_view>

#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

inline constexpr int SCHEMA_VERSION = 42;

// Entry n-1 is migration n.
extern const std::array<std::string_view, SCHEMA_VERSION> MIGRATIONS;

// Brings the connection from its user_version up to `target` (at most
// SCHEMA_VERSION), one transaction per script with user_version set before the
// commit, then, at SCHEMA_VERSION, makes this build's query structures. A file
// of the earlier builds that numbered their structures 43 to 46 is brought
// back to SCHEMA_VERSION; any other file newer than this build is refused. Tests use a lower target to make libraries
// of older versions.
core::Status migrate(sql::Connection& conn, int target = SCHEMA_VERSION);

}  // namespace vexlo::index
