// Facet counts of the sidebar on a generated library with machine tags,
// people, picks, user tags and sharing codes: with no switch, and with three
// switches on (a machine tag, a camera vendor and missing location), over the
// whole library and over one folder's month. Each call also carries four tag
// groups, 40 trip windows and a recent period, as the sidebar asks.
//
// Rows: VEXLO_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_library.hpp"
#include "vexlo/index/facets.hpp"
#include "vexlo/index/view_filter.hpp"

namespace {

using vexlo::bench::library;
using vexlo::index::FacetRequest;
using vexlo::index::ViewFilter;

FacetRequest request(bool switches) {
    FacetRequest r;
    r.tag_groups = {{"tag0", "tag1"}, {"tag2", "tag3", "tag4"}, {"tag5"}, {"tag6", "tag19"}};
    // Forty trips of a week spread over the library's ten years.
    for (std::int64_t k = 0; k < 40; ++k) {
        const std::int64_t start = 1'400'000'000 + k * 7'900'000;
        r.trip_windows.emplace_back(start, start + 7 * 86'400);
    }
    r.recent_since = 1'715'000'000 - 30 * 86'400;
    if (switches) {
        r.tag = "tag0";
        r.camera = "vendor:Nikon";
        r.missing = "location";
    }
    return r;
}

void facets(benchmark::State& state, ViewFilter view, bool switches) {
    const FacetRequest req = request(switches);
    for (auto _ : state) {
        auto counts = library().db().facet_counts(view, req);
        if (!counts) state.SkipWithError(counts.error().log_form().c_str());
        benchmark::DoNotOptimize(counts);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!library().make({.rows = vexlo::bench::rows_from_env(), .sidebar = true})) return 1;

    ViewFilter month;
    month.folder_id = library().folders().front();
    month.since = 1'600'000'000;
    month.until = 1'600'000'000 + 31 * 86'400;
    for (const bool on : {false, true}) {
        const char* sw = on ? "three_switches" : "no_switch";
        benchmark::RegisterBenchmark(fmt::format("facet_counts/{}/library", sw).c_str(), facets, ViewFilter{}, on)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(fmt::format("facet_counts/{}/folder_month", sw).c_str(), facets, month, on)
            ->Unit(benchmark::kMillisecond);
    }
    return vexlo::bench::run_benchmarks(argc, argv);
}
