// Hiding 10,000 photos, as the hide command does it (inside the undo wrapper,
// so that every changed row is journalled and the action is kept), and the
// same hide without the wrapper, to show what journalling costs. The photos
// are shown again, untimed, after every iteration. None of them is picked, so
// the action has 10,000 rows and is kept.
//
// Rows: VEXLO_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/undo/undo_events.hpp"

namespace {

using vexlo::bench::library;
using vexlo::index::Db;

constexpr std::int64_t kIds = 10'000;

std::vector<std::int64_t>& ids() {
    static std::vector<std::int64_t> v;
    return v;
}

void hide(benchmark::State& state, bool undoable) {
    const Db& db = library().db();
    for (auto _ : state) {
        auto hid =
            undoable ? db.undoable("Hid 10000 photos", false, [&] { return vexlo::index::PhotoStore(db).hide(ids()); })
                     : vexlo::index::PhotoStore(db).hide(ids());
        state.PauseTiming();
        const bool kept = !undoable || db.undo_state().undo == "Hid 10000 photos";
        const bool shown = undoable ? db.undo().has_value() : vexlo::index::PhotoStore(db).unhide(ids()).has_value();
        state.ResumeTiming();
        if (!hid || *hid != kIds || !kept || !shown) {
            state.SkipWithError("hide failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!library().make({.rows = std::max(vexlo::bench::rows_from_env(), 2 * kIds), .sidebar = true})) return 1;
    {
        auto c = test_writer(library().db());
        auto st = c->prepare(fmt::format(
            "SELECT id FROM photos WHERE hidden = 0 AND id NOT IN (SELECT photo_id FROM picks) ORDER BY id % 7, id "
            "LIMIT {}",
            kIds));
        if (!st) return 1;
        while (st->step().value_or(false)) ids().push_back(st->int64(0));
    }
    if (static_cast<std::int64_t>(ids().size()) != kIds) return 1;

    benchmark::RegisterBenchmark("hide/10000_ids/undoable", hide, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("hide/10000_ids/plain", hide, false)->Unit(benchmark::kMillisecond);
    return vexlo::bench::run_benchmarks(argc, argv);
}
