// A lifetime's library: every browse call on a generated library of
// VEXLO_BENCH_ROWS rows (default 100000; run it with 1000000 too) while the
// analysis pipeline works through its rows beside it (no row is keyed or
// hashed yet; their files do not exist, so each is read, found unreadable and
// written back), as p50 and p99 of the calls and the first call apart; the
// map's pins at zoom 2 and 19; and opening the file up to its first page.
// Adding photos to such a library, as a scan does it, is timed by
// scan_job_bench (BM_AddPhotos).
// The anchor of each call: the sqlite3 program answering a like query on the
// same file (the page at the offset, the count, the days, one facet, the
// positions, the located rows), warm in one process (sqlite_anchor.hpp), and
// for the opening a whole process that opens the file; ours is the p50.
// The same calls end to end through the test host: bench/testhost_checks.py.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "bench_library.hpp"
#include "sqlite_anchor.hpp"
#include "test_writer.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using bench::library;
using Clock = std::chrono::steady_clock;

struct Analysis {
    std::shared_ptr<analysis::PhotoPipeline> pipeline;
    fs::path thumbs = fs::temp_directory_path() / ("vexlo-bench-thumbs-" + std::to_string(::getpid()));
    void start(index::Db& db) {
        pipeline = analysis::PhotoPipeline::start(analysis::PipelineConfig::create(db, thumbs, {}));
    }
    ~Analysis() {
        if (pipeline) pipeline->stop();
        std::error_code ec;
        fs::remove_all(thumbs, ec);
    }
};

Analysis& beside() {
    static Analysis a;
    return a;
}

// The first call of each command (by label) builds what the later ones reuse,
// such as the remembered page boundaries and facet counts: it is timed once,
// outside the samples, and reported as first_ms.
std::map<std::string, double>& first_calls() {
    static std::map<std::string, double> m;
    return m;
}

template <class F>
void timed(benchmark::State& state, F&& call, const std::string& label = {}) {
    if (!label.empty() && !first_calls().contains(label)) {
        const auto t0 = Clock::now();
        if (!call()) state.SkipWithError("call failed");
        first_calls()[label] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    if (!label.empty()) state.counters["first_ms"] = first_calls()[label];
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!call()) state.SkipWithError("call failed");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::size_t(q * double(ms.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    if (!label.empty()) bench::note(label, at(0.5) / 1000);
}

// What every browse query asks, as sqlite3 is given it.
constexpr const char* kShown = "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0";

std::string page_query(std::int64_t offset, int limit) {
    return fmt::format(
        "SELECT id, path, taken_at {} ORDER BY (taken_at IS NULL), taken_at DESC, id DESC LIMIT {} OFFSET {}", kShown,
        limit, offset);
}

// The anchor of the benchmark timed under `label`, registered after it.
void anchored(const std::string& label, const std::string& query, bool opening = false) {
    benchmark::RegisterBenchmark(
        fmt::format("sqlite3/{}", label).c_str(),
        [label, query, opening](benchmark::State& s) { bench::anchor(s, library().file(), label, query, opening); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

index::FacetRequest sidebar_request() {
    index::FacetRequest r;
    r.tag_groups = {{"tag0", "tag1"}, {"tag2", "tag3", "tag4"}};
    r.recent_since = 1'715'000'000 - 30 * 86'400;
    return r;
}

void register_browse() {
    const std::int64_t rows = library().rows();
    // The last page of the items shown: 999,800 of a million.
    const std::int64_t shown = index::BrowseStore(library().db()).count_photos_in({}).value_or(rows);
    for (const std::int64_t offset : {std::int64_t{0}, rows / 2, std::max<std::int64_t>(0, shown - 200)}) {
        benchmark::RegisterBenchmark(
            fmt::format("list_photos/offset:{}", offset).c_str(),
            [offset](benchmark::State& s) {
                timed(
                    s, [&] { return bool(index::BrowseStore(library().db()).list_photos_in({}, offset, 200)); },
                    fmt::format("page{}", offset));
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        anchored(fmt::format("page{}", offset), page_query(offset, 200));
    }
    benchmark::RegisterBenchmark("count_photos",
                                 [](benchmark::State& s) {
                                     timed(
                                         s, [] { return bool(index::BrowseStore(library().db()).count_photos_in({})); },
                                         "count");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    anchored("count", fmt::format("SELECT COUNT(*) {}", kShown));
    benchmark::RegisterBenchmark("list_day_groups",
                                 [](benchmark::State& s) {
                                     timed(
                                         s, [] { return bool(index::BrowseStore(library().db()).day_groups({})); },
                                         "days");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    anchored("days", fmt::format("SELECT taken_at / 86400, COUNT(*) {} GROUP BY 1 ORDER BY 1 DESC", kShown));
    // Each count asks a recent period a second apart from the last one's, so that none is a remembered answer.
    benchmark::RegisterBenchmark(
        "facet_counts",
        [](benchmark::State& s) {
            auto req = sidebar_request();
            timed(
                s, [&] { return ++*req.recent_since, bool(index::FacetStore(library().db()).facet_counts({}, req)); },
                "facets");
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    anchored("facets", fmt::format("SELECT kind, COUNT(*) {} GROUP BY kind", kShown));
    benchmark::RegisterBenchmark(
        "facet_counts/three_switches",
        [](benchmark::State& s) {
            auto req = sidebar_request();
            req.tag = "tag0";
            req.person = 1;
            req.share = "private";
            timed(
                s, [&] { return ++*req.recent_since, bool(index::FacetStore(library().db()).facet_counts({}, req)); },
                "facets3");
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    anchored("facets3", fmt::format("SELECT kind, COUNT(*) {} AND share = 3 AND id IN (SELECT photo_id FROM photo_tags "
                                    "WHERE tag = 'tag0') AND id IN (SELECT photo_id FROM faces WHERE person_id = 1) "
                                    "GROUP BY kind",
                                    kShown));
    std::vector<std::int64_t> at;
    for (std::int64_t i = 0; i < 20; ++i) at.push_back(i * (rows / 25));
    benchmark::RegisterBenchmark("photos_at/20",
                                 [at](benchmark::State& s) {
                                     timed(
                                         s, [&] { return bool(index::BrowseStore(library().db()).photos_at({}, at)); },
                                         "at");
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    std::string positions;
    for (const auto p : at)
        positions += (positions.empty() ? "" : " UNION ALL ") + fmt::format("SELECT * FROM ({})", page_query(p, 1));
    anchored("at", positions);
    benchmark::RegisterBenchmark(
        "list_geo_points",
        [](benchmark::State& s) {
            timed(
                s, [] { return bool(index::BrowseStore(library().db()).list_geo_points_in({})); }, "geo");
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const std::string located =
        fmt::format("SELECT id, gps_lat, gps_lon, taken_at {} AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL", kShown);
    anchored("geo", located);
    // The pins of the world at zoom 2 and of a street at zoom 19; the first
    // call reads the located items, the later ones again whenever the pipeline changed rows.
    for (const double zoom : {2.0, 19.0}) {
        const core::Bounds area = zoom < 10 ? core::Bounds{-85, -180, 85, 180} : core::Bounds{45, 0, 45.0005, 0.001};
        const index::MapAsk ask{zoom, area, area, (area.west + area.east) / 2};
        const std::string label = fmt::format("pins{}", zoom);
        benchmark::RegisterBenchmark(
            fmt::format("map_pins/zoom:{}", zoom).c_str(),
            [ask, label](benchmark::State& s) {
                timed(
                    s, [&] { return bool(index::BrowseStore(library().db()).map_pins({}, ask)); }, label);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        anchored(label, located);
    }
}

void BM_OpenToFirstPage(benchmark::State& state) {
    timed(
        state,
        [] {
            auto db = index::Db::open(library().file());
            return db && index::BrowseStore(*db).list_photos_in({}, 0, 200);
        },
        "open");
}

}  // namespace

int main(int argc, char** argv) {
    if (!library().make({.rows = bench::rows_from_env(), .sidebar = true})) return 1;
    // As the app does at its start: the facet counts' rows read ahead (and kept in the file).
    if (!index::FacetStore(library().db()).prepare_facet_counts()) return 1;
    beside().start(library().db());
    register_browse();
    benchmark::RegisterBenchmark("open_to_first_page", BM_OpenToFirstPage)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    anchored("open", page_query(0, 200), true);
    return bench::run_benchmarks(argc, argv);
}
