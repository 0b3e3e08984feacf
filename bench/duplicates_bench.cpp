// The duplicate finder's library work over a generated library of 100,000 rows
// of which 5,000 are copies of another row: a full flag refresh from nothing
// and of an unchanged library, the status figures, and one idle batch of key
// work; the live pairing pass (every second video a clip of the still before
// it) and the burst search. Beside each, the sqlite3 program on the same file
// in the same run answers the query at the heart of it (the grouping, the
// still list, the burst candidates), as the anchor; each ratio is ours over it.
//
// Rows: VEXLO_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_library.hpp"
#include "sqlite_anchor.hpp"
#include "test_writer.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"

namespace {

using vexlo::bench::library;
using vexlo::index::Db;

using vexlo::bench::timed;

// Runs the query through sqlite3 on the library's own file. The name has to be the one the
// matching timed() call uses, as "status" is in both dup_status benchmarks, since it is what ties
// the two figures of a ratio together.
void anchor(benchmark::State& state, const std::string& name, const std::string& query) {
    vexlo::bench::anchor(state, library().file(), name, query);
}

// The writer lives for this one call, so this helper holds none while the measured code runs. A
// failure comes back as false and the error's details are dropped.
bool exec(const std::string& sql) {
    auto c = test_writer(library().db());
    return c->exec(sql).has_value();
}

// A reset between iterations that fails leaves nothing worth measuring.
void must(const std::string& sql) {
    // A failed reset ends the process and not just the benchmark at hand, because the later ones
    // work on the same library and would start from an unknown state.
    if (!exec(sql)) {
        std::fprintf(stderr, "[bench] cannot reset: %s\n", sql.c_str());
        std::exit(1);
    }
}

// The anchor query of both refresh benchmarks: hashes shared by more than one present row. GROUP
// BY puts all NULLs into one group, so without the IS NOT NULL test the rows with no hash would
// come out as one large set of duplicates.
constexpr const char* kGrouping =
    "SELECT hash, count(*), max(size) FROM photos WHERE missing = 0 AND hash IS NOT NULL GROUP BY hash HAVING "
    "count(*) > 1";

}  // namespace

int main(int argc, char** argv) {
    // Hashes come first because quick_key is built from them: row 40 gets 39 padded to 64 digits,
    // the same as row 39. The size and clip updates read row id - 1, which the same statement does
    // not change (19, 39... and odd ids), so the order in which SQLite visits rows does not
    // matter. A clip takes its still's path with another ending, its time and its camera; ids
    // divisible by 20 are left out so that copies do not become clips. The last statement gives
    // the videos still without a duration their own length and ending.
    if (!library().make({.rows = vexlo::bench::rows_from_env()})) return 1;
    // Every twentieth row a copy of the row before it; videos every second one a clip of the still before it.
    if (!exec("UPDATE photos SET hash = printf('%064d', CASE WHEN id % 20 = 0 THEN id - 1 ELSE id END);"
              "UPDATE photos SET quick_key = printf('%d:', size) || hash;"
              "UPDATE photos SET size = (SELECT size FROM photos p WHERE p.id = photos.id - 1) WHERE id % 20 = 0;"
              "UPDATE photos SET duration_ms = 3000, path = (SELECT replace(p.path, '.jpg', '.MOV') FROM photos p "
              "WHERE p.id = photos.id - 1), taken_at = (SELECT p.taken_at FROM photos p WHERE p.id = photos.id - 1), "
              "camera = (SELECT p.camera FROM photos p WHERE p.id = photos.id - 1) WHERE kind = 1 AND id % 2 = 0 AND "
              "id % 20 != 0;"
              "UPDATE photos SET duration_ms = 3000, path = replace(path, '.jpg', '.mov') WHERE kind = 1 AND "
              "duration_ms IS NULL;"))
        return 1;
    // The benchmark lambdas hold db and none by reference, which works because run_benchmarks is
    // called before main returns.
    const Db& db = library().db();
    // The reset for benchmarks that leave nothing to undo between iterations.
    const auto none = [] {};

    benchmark::RegisterBenchmark(
        "finder/refresh_from_no_flags",
        [&](benchmark::State& s) {
            // The flags are cleared before the refresh because a second pass over flags already
            // set would find nothing to change. An error becomes 0 through value_or and so fails
            // the "> 0" check, just as a refresh that set no flag does.
            timed(
                s, "refresh from no flags", [&] { must("UPDATE photos SET dup = 0"); },
                [&] { return vexlo::index::DuplicateStore(db).refresh_dup_flags().value_or(0) > 0; });
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("finder/refresh_from_no_flags/sqlite3",
                                 [](benchmark::State& s) { anchor(s, "refresh from no flags", kGrouping); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("finder/refresh_unchanged",
                                 [&](benchmark::State& s) {
                                     timed(s, "refresh unchanged", none, [&] {
                                         // Here 0 is the right answer, so an error has to map to
                                         // -1 to be told apart from it. The check counts on flags
                                         // that are already up to date, which the refresh
                                         // benchmark registered earlier leaves behind.
                                         return vexlo::index::DuplicateStore(db).refresh_dup_flags().value_or(-1) == 0;
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("finder/refresh_unchanged/sqlite3",
                                 [](benchmark::State& s) { anchor(s, "refresh unchanged", kGrouping); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("finder/dup_status",
                                 [&](benchmark::State& s) {
                                     // Just success is checked, as the figures depend on the
                                     // number of rows asked for.
                                     timed(s, "status", none,
                                           [&] { return vexlo::index::DuplicateStore(db).dup_status().has_value(); });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("finder/dup_status/sqlite3",
                                 [](benchmark::State& s) {
                                     anchor(s, "status",
                                            "SELECT count(*) FROM photos WHERE missing = 0 AND hidden < 2");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(
        "finder/idle_batch",
        [&](benchmark::State& s) {
            // The stop flag handed to work_once stays false, so the batch runs to its own end. The
            // expected result of 0 is what makes it an idle batch: if it found work to do, the
            // check would fail.
            std::atomic<bool> never{false};
            timed(s, "idle batch", none,
                  [&] { return vexlo::index::dupes::work_once(db, never, vexlo::core::MediaKind::Video) == 0; });
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark(
        "finder/idle_batch/sqlite3",
        [](benchmark::State& s) {
            anchor(s, "idle batch",
                   "SELECT quick_key FROM photos WHERE kind = 1 AND missing = 0 AND quick_key IS NOT NULL GROUP BY "
                   "quick_key HAVING count(*) > 1");
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);

    benchmark::RegisterBenchmark(
        "live/pairing_pass",
        [&](benchmark::State& s) {
            // Clips paired by the previous iteration would no longer count as new, so the reset
            // takes the live and hidden marks off the videos. The clips that main laid beside
            // their stills guarantee pairs to find, hence the "> 0".
            timed(
                s, "live pairing", [&] { must("UPDATE photos SET live = 0, hidden = 0 WHERE kind = 1"); },
                [&] { return vexlo::index::DuplicateStore(db).pair_live_clips().value_or(0) > 0; });
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("live/pairing_pass/sqlite3",
                                 [](benchmark::State& s) {
                                     anchor(s, "live pairing",
                                            "SELECT path, taken_at, camera FROM photos WHERE kind = 0 AND missing = 0");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);

    benchmark::RegisterBenchmark("bursts/search",
                                 [&](benchmark::State& s) {
                                     timed(s, "bursts", none, [&] {
                                         // The current time is a fixed number so that the anchor
                                         // below can hold the matching limit as a constant.
                                         return vexlo::index::DuplicateStore(db).bursts(1'800'000'000).has_value();
                                     });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(
        "bursts/search/sqlite3",
        [](benchmark::State& s) {
            // The upper limit is the time given to bursts() plus one day: 1,800,000,000 + 86,400 =
            // 1,800,086,400. Copies and hidden rows are left out, so the marks set by the earlier
            // benchmarks decide how many rows are read. The sort brings the stills of a folder
            // together in capture order.
            anchor(
                s, "bursts",
                "SELECT id, folder_id, path, size, mtime, width, height, taken_at, camera, gps_lat, gps_lon, missing, "
                "kind, duration_ms FROM photos WHERE missing = 0 AND hidden = 0 AND dup = 0 AND kind = 0 AND taken_at "
                ">= 631152000 AND taken_at < 1800086400 ORDER BY folder_id, taken_at, path");
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    return vexlo::bench::run_benchmarks(argc, argv);
}
