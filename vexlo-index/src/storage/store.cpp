/*
 * Lends stores their database's writer or reader connection, both obtained through DbAccess.
 */
#include "vexlo/index/storage/store.hpp"

#include "storage/db_access.hpp"

namespace vexlo::index {

ConnectionLoan Store::conn() const { return DbAccess::writer(*db_); }

ConnectionLoan Store::read_conn() const { return DbAccess::reader(*db_); }

}  // namespace vexlo::index
