// Cost of timing one stage with the performance counters: a Timer made and
// ended, from 1 and 8 threads, on one shared stage and on a stage per thread.
// The peer is the bare pair of clock reads that every timing needs anyway.
#include <benchmark/benchmark.h>

#include "vexlo/core/perf.hpp"

namespace perf = vexlo::core::perf;

static void BM_ClockPairOnly(benchmark::State& state) {
    for (auto _ : state) {
        auto a = perf::MonoClock::now();
        auto b = perf::MonoClock::now();
        benchmark::DoNotOptimize(b - a);
    }
}
BENCHMARK(BM_ClockPairOnly)->Threads(1)->Threads(8)->UseRealTime();

static void BM_TimerSharedStage(benchmark::State& state) {
    for (auto _ : state) {
        const auto t = perf::time(perf::Stage::Decode);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimerSharedStage)->Threads(1)->Threads(8)->UseRealTime();

static void BM_TimerOwnStage(benchmark::State& state) {
    const auto stage = static_cast<perf::Stage>(state.thread_index() % perf::kStageCount);
    for (auto _ : state) {
        const auto t = perf::time(stage);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimerOwnStage)->Threads(1)->Threads(8)->UseRealTime();

static void BM_RecordDuration(benchmark::State& state) {
    for (auto _ : state) perf::record(perf::Stage::Wait, std::chrono::nanoseconds(1500));
}
BENCHMARK(BM_RecordDuration)->Threads(1)->Threads(8)->UseRealTime();
