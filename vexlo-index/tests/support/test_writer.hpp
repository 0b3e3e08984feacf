// test_writer: the library's writer connection for a test that sets rows up
// or reads them back in SQL, its mutex held while the loan lives. Only tests
// and benchmarks have this header on their include path.
#pragma once

#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

struct TestDoor {
    static ConnectionLoan writer(const Db& db) { return db.conn(); }
};

// Found by argument-dependent lookup from any namespace.
inline ConnectionLoan test_writer(const Db& db) { return TestDoor::writer(db); }

}  // namespace vexlo::index
