// Browse speed on a generated library: pages at several offsets in both
// orders, counting, the position of an id, day groups, and opening the file
// (which re-applies the date rules to every row).
//
// Rows: VEXLO_BENCH_ROWS (default 100000); VEXLO_BENCH_KEEP=1 keeps the file,
// VEXLO_BENCH_FILE=path uses a kept one instead of making a new library. The query plans of the main
// browse statements are printed first.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "bench_library.hpp"
#include "test_writer.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace {

using vexlo::bench::library;
using vexlo::index::Db;
using vexlo::index::ViewFilter;

std::int64_t browse_folder() { return library().folders().front(); }

void print_plan(const std::string& label, const std::string& sql) {
    auto c = test_writer(library().db());
    auto st = c->prepare("EXPLAIN QUERY PLAN " + sql);
    if (!st) {
        fmt::print(stderr, "{}: {}\n", label, st.error().log_form());
        return;
    }
    fmt::print(stderr, "plan of {}:\n", label);
    while (st->step().value_or(false)) fmt::print(stderr, "  {}\n", st->text(3));
}

void print_plans() {
    const vexlo::index::Filter plain = vexlo::index::Filter::from_view({}, false);
    const std::string cols = vexlo::index::PHOTO_COLS;
    // The statement list_photos_in runs.
    auto page = [&](const vexlo::index::Filter& f, vexlo::core::SortOrder order) {
        const auto o = vexlo::index::order_sql(order);
        return fmt::format(
            "SELECT {} FROM photos WHERE id IN (SELECT id FROM photos WHERE missing = 0{} ORDER BY {} LIMIT 200 "
            "OFFSET 0) ORDER BY {}",
            cols, f.sql(), o, o);
    };
    print_plan("newest first page", page(plain, vexlo::core::SortOrder::Newest));
    print_plan("oldest first page", page(plain, vexlo::core::SortOrder::Oldest));
    const auto in_folder = vexlo::index::Filter::from_view({.folder_id = browse_folder()}, false);
    print_plan("folder page", page(in_folder, vexlo::core::SortOrder::Newest));
    print_plan("count", "SELECT COUNT(*) FROM photos WHERE missing = 0" + plain.sql());
}

void list_page(benchmark::State& state, vexlo::core::SortOrder order, std::int64_t offset) {
    ViewFilter v;
    v.order = order;
    for (auto _ : state) {
        auto page = vexlo::index::BrowseStore(library().db()).list_photos_in(v, offset, 200);
        if (!page || page->empty()) state.SkipWithError("empty page");
        benchmark::DoNotOptimize(page);
    }
}

void count(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vexlo::index::BrowseStore(library().db()).count_photos_in({}));
}

void count_folder(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vexlo::index::BrowseStore(library().db()).count_photos_in({.folder_id = browse_folder()}));
}

void position_of(benchmark::State& state, double where) {
    // The id that sits at this fraction of the newest-first listing.
    const auto at = static_cast<std::int64_t>(where * static_cast<double>(library().rows() - 1) * 0.95);
    const auto page = vexlo::index::BrowseStore(library().db()).list_photos_in({}, at, 1);
    if (!page || page->empty()) {
        state.SkipWithError("no photo there");
        return;
    }
    const std::int64_t id = page->front().id;
    for (auto _ : state) {
        auto pos = vexlo::index::BrowseStore(library().db()).position_of({}, id);
        if (!pos || !*pos) state.SkipWithError("not found");
        benchmark::DoNotOptimize(pos);
    }
}

void day_groups(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vexlo::index::BrowseStore(library().db()).day_groups({}));
}

void photos_at(benchmark::State& state) {
    std::vector<std::int64_t> positions;
    for (std::int64_t i = 0; i < 20; ++i) positions.push_back(i * (library().rows() / 25));
    for (auto _ : state) benchmark::DoNotOptimize(vexlo::index::BrowseStore(library().db()).photos_at({}, positions));
}

void geo_points(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(vexlo::index::BrowseStore(library().db()).list_geo_points_in({}));
}

// The map's pins over the whole world at zoom 2 and over a street at zoom 19:
// asked again for one view (`fresh` false), or each time for a view not asked
// before (another period), which reads the located items anew: from the index,
// or from the copy of the facet counts once a count has read it (`copy`).
void map_pins(benchmark::State& state, double zoom, bool fresh, bool copy) {
    if (copy && !vexlo::index::FacetStore(library().db()).facet_counts({}, {}))
        state.SkipWithError("facet counts failed");
    const vexlo::core::Bounds area =
        zoom < 10 ? vexlo::core::Bounds{-85, -180, 85, 180} : vexlo::core::Bounds{45, 0, 45.0005, 0.001};
    const vexlo::index::MapAsk ask{zoom, area, area, (area.west + area.east) / 2};
    std::int64_t since = 0;
    for (auto _ : state) {
        ViewFilter view;
        view.since = fresh ? ++since : 0;
        benchmark::DoNotOptimize(vexlo::index::BrowseStore(library().db()).map_pins(view, ask));
    }
}

void open_library(benchmark::State& state) {
    for (auto _ : state) {
        auto db = Db::open(library().file());
        if (!db) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("VEXLO_BENCH_FILE")) {
        if (!library().use(file)) return 1;
    } else if (!library().make({.rows = vexlo::bench::rows_from_env()})) {
        return 1;
    }
    const std::int64_t rows = library().rows();
    print_plans();

    using vexlo::core::SortOrder;
    const std::int64_t last = rows - rows / 50 - 200;  // the last page of the shown items
    for (const auto order : {SortOrder::Newest, SortOrder::Oldest}) {
        const char* o = order == SortOrder::Newest ? "newest" : "oldest";
        for (const std::int64_t offset : {std::int64_t{0}, rows / 2, last}) {
            benchmark::RegisterBenchmark(fmt::format("list_photos_in/{}/offset:{}", o, offset).c_str(), list_page,
                                         order, offset)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("count_photos_in", count)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("count_photos_in/folder", count_folder)->Unit(benchmark::kMillisecond);
    for (const double where : {0.01, 0.5, 0.99}) {
        benchmark::RegisterBenchmark(fmt::format("position_of/at:{}%", static_cast<int>(where * 100)).c_str(),
                                     position_of, where)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("photos_at/20_positions", photos_at)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("day_groups", day_groups)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("list_geo_points_in", geo_points)->Unit(benchmark::kMillisecond);
    for (const bool copy : {false, true}) {
        for (const double zoom : {2.0, 19.0}) {
            for (const bool fresh : {false, true}) {
                benchmark::RegisterBenchmark(
                    fmt::format("map_pins/{}/zoom:{}/{}", copy ? "copy" : "index", zoom, fresh ? "first" : "again")
                        .c_str(),
                    map_pins, zoom, fresh, copy)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RegisterBenchmark("open_library", open_library)->Unit(benchmark::kMillisecond)->MinTime(2.0);

    return vexlo::bench::run_benchmarks(argc, argv);
}
