// Coverage for libFuzzer from gcc's -fsanitize-coverage=trace-pc: every
// instrumented block reports its address; the address is hashed into a table
// of 8-bit counters that libFuzzer reads as its coverage signal.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {
constexpr std::size_t kCounters = 1u << 18;
std::uint8_t g_counters[kCounters];

__attribute__((constructor)) void register_counters() {
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kCounters);
}
}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
    static thread_local std::uintptr_t previous = 0;
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    // Edges rather than blocks: mix in the previous block, as AFL does.
    const std::uintptr_t edge = (pc ^ (pc >> 13)) ^ (previous >> 1);
    previous = pc ^ (pc >> 13);
    ++g_counters[edge & (kCounters - 1)];
}

// gcc also reports floating-point comparisons, which libFuzzer has no hook for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
