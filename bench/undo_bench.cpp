// Undo and redo of one action of 10,000 journal rows (the largest action
// that is kept): tagging 10,000 photos with a new user tag. Each undo
// iteration is followed by an untimed redo, and the other way round, so every
// iteration replays the same action.
//
// Rows: VEXLO_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_library.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/undo/undo_events.hpp"

namespace {

using vexlo::bench::library;
using vexlo::index::Db;

constexpr std::int64_t kRows = 10'000;

// A step that must replay the action.
bool replayed(const Db& db, bool undo) {
    auto event = undo ? db.undo() : db.redo();
    return event && *event && (*event)->what == (undo ? "undone" : "redone");
}

void step(benchmark::State& state, bool undo) {
    const Db& db = library().db();
    // Undo needs the action on the undo stack, redo on the redo stack.
    if (!undo && !replayed(db, true)) {
        state.SkipWithError("could not undo");
        return;
    }
    for (auto _ : state) {
        if (!replayed(db, undo)) {
            state.SkipWithError("step failed");
            break;
        }
        state.PauseTiming();
        const bool back = replayed(db, !undo);
        state.ResumeTiming();
        if (!back) {
            state.SkipWithError("step back failed");
            break;
        }
    }
    if (!undo && !replayed(db, false)) state.SkipWithError("the last redo failed");
    state.counters["rows"] = static_cast<double>(kRows);
}

}  // namespace

int main(int argc, char** argv) {
    if (!library().make({.rows = std::max(vexlo::bench::rows_from_env(), 2 * kRows), .sidebar = true})) return 1;

    const Db& db = library().db();
    std::vector<std::int64_t> ids;
    const std::int64_t stride = library().rows() / kRows;
    for (std::int64_t k = 0; k < kRows; ++k) ids.push_back(1 + k * stride);
    auto tagged = db.undoable("Tagged 10000 photos holiday", false,
                              [&] { return vexlo::index::UserTagStore(db).tag_photos(ids, "holiday"); });
    if (!tagged || db.undo_state().undo != "Tagged 10000 photos holiday") {
        fmt::print(stderr, "the action was not kept\n");
        return 1;
    }

    benchmark::RegisterBenchmark("undo/10000_rows", step, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("redo/10000_rows", step, false)->Unit(benchmark::kMillisecond);
    return vexlo::bench::run_benchmarks(argc, argv);
}
