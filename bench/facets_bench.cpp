// Facet counts of the sidebar on a generated library with machine tags,
// people, picks, user tags and sharing codes: with no switch, and with three
// switches on (a machine tag, a camera vendor and missing location), over the
// whole library and over one folder's month. Each call also carries four tag
// groups, 40 trip windows and a recent period, as the sidebar asks, and a
// recent period of its own, so that no call is answered from the remembered
// counts. Then: a count after a change of one item, and the first count of a
// freshly opened library (its rows read back from the copy kept in the file).
// The anchor of each: the sqlite3 program counting one facet (photos and
// videos) of the same items over the same file, as a whole process.
//
// Rows: VEXLO_BENCH_ROWS (default 100000); VEXLO_BENCH_FILE reuses a library
// made with the sidebar part (VEXLO_BENCH_KEEP=1 keeps one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "bench_library.hpp"
#include "sqlite_anchor.hpp"
#include "test_writer.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/browse/view_filter.hpp"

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

// Each call asks a recent period a second apart from the last one's.
void facets(benchmark::State& state, const std::string& name, ViewFilter view, bool switches) {
    FacetRequest req = request(switches);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ++*req.recent_since;
        auto counts = vexlo::index::FacetStore(library().db()).facet_counts(view, req);
        if (!counts) state.SkipWithError(counts.error().log_form().c_str());
        benchmark::DoNotOptimize(counts);
    }
    const std::chrono::duration<double> all = std::chrono::steady_clock::now() - t0;
    vexlo::bench::note(name, all.count() / double(state.iterations()));
}

// The photos and videos of the same items, as sqlite3 is given it.
std::string one_facet(const ViewFilter& view, bool switches) {
    std::string where = "missing = 0 AND dup = 0 AND hidden = 0";
    if (view.folder_id) where += fmt::format(" AND folder_id = {}", *view.folder_id);
    if (view.since) where += fmt::format(" AND taken_at >= {}", *view.since);
    if (view.until) where += fmt::format(" AND taken_at < {}", *view.until);
    if (switches) {
        where +=
            " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = 'tag0') AND (gps_lat IS NULL OR gps_lon IS NULL)"
            " AND camera IN (SELECT DISTINCT camera FROM photos WHERE camera LIKE 'NIKON%' OR camera LIKE 'Nikon%')";
    }
    return fmt::format("SELECT kind, COUNT(*) FROM photos WHERE {} GROUP BY kind", where);
}

// One item's machine tag put on or taken off, then the count.
void after_a_change(benchmark::State& state) {
    const FacetRequest req = request(false);
    bool on = false;
    double counting = 0;
    for (auto _ : state) {
        {
            auto c = test_writer(library().db());
            const bool done =
                (on = !on)
                    ? bool(c->exec("INSERT OR IGNORE INTO photo_tags(photo_id, tag, score) VALUES (7, 'bench', 1)"))
                    : bool(c->exec("DELETE FROM photo_tags WHERE photo_id = 7 AND tag = 'bench'"));
            if (!done) state.SkipWithError("change failed");
        }
        const auto t0 = std::chrono::steady_clock::now();
        auto counts = vexlo::index::FacetStore(library().db()).facet_counts({}, req);
        counting += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!counts) state.SkipWithError(counts.error().log_form().c_str());
        benchmark::DoNotOptimize(counts);
    }
    vexlo::bench::note("count after a change", counting / double(state.iterations()));
}

void first_after_open(benchmark::State& state) {
    const FacetRequest req = request(false);
    vexlo::bench::timed(
        state, "first count after the open", [] {},
        [&] {
            auto db = vexlo::index::Db::open(library().file());
            return db && vexlo::index::FacetStore(*db).facet_counts({}, req);
        });
}

void anchor(benchmark::State& state) {
    vexlo::bench::anchor(state, library().file(), "first count after the open", one_facet({}, false));
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("VEXLO_BENCH_FILE")) {
        if (!library().use(file)) return 1;
    } else if (!library().make({.rows = vexlo::bench::rows_from_env(), .sidebar = true})) {
        return 1;
    }

    // The counts' copy of the rows is read once here; first_after_open times that read.
    if (!vexlo::index::FacetStore(library().db()).prepare_facet_counts()) return 1;

    ViewFilter month;
    month.folder_id = library().folders().front();
    month.since = 1'600'000'000;
    month.until = 1'600'000'000 + 31 * 86'400;
    for (const bool on : {false, true}) {
        const char* sw = on ? "three_switches" : "no_switch";
        for (const auto& [what, view] : {std::pair{"library", ViewFilter{}}, {"folder_month", month}}) {
            const std::string name = fmt::format("facet_counts/{}/{}", sw, what);
            benchmark::RegisterBenchmark(name.c_str(), facets, name, view, on)->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((name + "/sqlite3_one_facet").c_str(),
                                         [name, query = one_facet(view, on)](benchmark::State& s) {
                                             vexlo::bench::anchor(s, library().file(), name, query);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    benchmark::RegisterBenchmark("facet_counts/after_a_change", after_a_change)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("facet_counts/after_a_change/sqlite3_one_facet",
                                 [](benchmark::State& s) {
                                     vexlo::bench::anchor(s, library().file(), "count after a change",
                                                          one_facet({}, false));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("facet_counts/first_after_open", first_after_open)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("facet_counts/first_after_open/sqlite3_one_facet", anchor)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    return vexlo::bench::run_benchmarks(argc, argv);
}
