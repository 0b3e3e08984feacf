// Linked into every benchmark program: the CPUs the process may use (its
// affinity mask lowered to its control group's quota) in the context printed
// before the results, beside the machine's CPU count that the library gives.
#include <benchmark/benchmark.h>

#include <string>

#include "vexlo/core/cpus.hpp"

namespace {

const bool kNoted = [] {
    const auto cpus = vexlo::core::usable_cpus();
    benchmark::AddCustomContext("usable_cpus", cpus ? std::to_string(*cpus) : std::string("unknown"));
    return true;
}();

}  // namespace
