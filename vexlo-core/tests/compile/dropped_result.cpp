// Compiled once per CASE by compile_cases.sh: a Result the caller keeps, or
// drops on purpose with (void), builds; each way of dropping one must not.
#include <functional>

#include "vexlo/core/error.hpp"

using vexlo::core::Result;
using vexlo::core::Status;

Result<int> count();

struct Store {
    Status save();
};

int use(Store& store, const std::function<Status()>& job) {
#if CASE == 0
    (void)store.save();  // dropped on purpose
    auto n = count();
    return n ? *n : job().has_value();
#elif CASE == 1
    count();
#elif CASE == 2
    store.save();
#elif CASE == 3
    job();
#endif
    return 0;
}
