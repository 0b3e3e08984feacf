// The structured search and the trips over a generated library: find_run's
// work (narrowing by a place's box and a year, then showing what fits as the
// search hits) and list_trips's (every dated item read in capture order, the
// trips computed and named). Beside each, the sqlite3 program on the same file
// in the same run answers the query it is built on, as the anchor; each ratio
// is ours over it.
//
// Rows: VEXLO_BENCH_ROWS (default 100000; two thirds of them located).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_library.hpp"
#include "sqlite_anchor.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/trips/trip_store.hpp"
#include "vexlo/index/trips/trips.hpp"

namespace {

using vexlo::bench::library;

constexpr std::int64_t kFrom = 1'420'070'400;  // 2015-01-01
constexpr std::int64_t kTo = 1'451'606'400;    // 2016-01-01
constexpr std::int64_t kNow = 1'800'000'000;

const char* kNarrowing =
    "SELECT id, gps_lat, gps_lon FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND taken_at >= 1420070400 "
    "AND taken_at < 1451606400 AND gps_lat BETWEEN 44 AND 46 AND gps_lon BETWEEN 0 AND 2 ORDER BY taken_at DESC, id "
    "DESC";
const char* kTripItems =
    "SELECT taken_at, gps_lat, gps_lon, kind, camera FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0 AND "
    "taken_at >= 631152000 AND taken_at < 1800086400 ORDER BY taken_at, id";

void find_run(benchmark::State& state) {
    vexlo::app::find::FindJob job;
    vexlo::app::find::Areas areas{{"box", vexlo::geo::Area{{}, 44, 46, 0, 2}}};
    const vexlo::app::find::RunContext ctx{library().db(), "", job, areas, nullptr, nullptr};
    const vexlo::app::find::FindPlan plan{kFrom, kTo, {}, {"box"}, std::nullopt};
    std::uint64_t shown = 0;
    vexlo::bench::timed(
        state, "find_run", [] {},
        [&] {
            auto r = vexlo::app::find::run_plan(ctx, plan, std::nullopt);
            if (r) shown = r->shown;
            return r.has_value();
        });
    state.counters["shown"] = double(shown);
}

void list_trips(benchmark::State& state) {
    const vexlo::index::TripSettings home{45.0, 0.0, 50.0, 1};
    std::size_t trips = 0;
    vexlo::bench::timed(
        state, "list_trips", [] {},
        [&] {
            auto r = vexlo::index::TripStore(library().db()).trips(home, kNow);
            if (r) trips = r->size();
            return r.has_value();
        });
    state.counters["trips"] = double(trips);
}

}  // namespace

int main(int argc, char** argv) {
    if (!library().make({.rows = vexlo::bench::rows_from_env()})) return 1;
    const auto file = library().file();
    benchmark::RegisterBenchmark("find_run/box_and_year", find_run)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("find_run/sqlite3",
                                 [file](benchmark::State& s) { vexlo::bench::anchor(s, file, "find_run", kNarrowing); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("list_trips/home_50km", list_trips)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark(
        "list_trips/sqlite3", [file](benchmark::State& s) { vexlo::bench::anchor(s, file, "list_trips", kTripItems); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    return vexlo::bench::run_benchmarks(argc, argv);
}
