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
#include <filesystem>
#include <random>
#include <string>

#include "vexlo/index/db.hpp"

namespace {

using vexlo::index::Db;
using vexlo::index::ViewFilter;

struct Library {
    std::filesystem::path dir;
    std::filesystem::path file;
    std::int64_t rows = 0;
    std::int64_t folder = 0;
    std::optional<Db> db;
};

Library& library() {
    static Library lib;
    return lib;
}

bool make_library(std::int64_t rows) {
    Library& lib = library();
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    lib.dir = tmpl;
    lib.file = lib.dir / "vexlo.db";
    lib.rows = rows;
    auto db = Db::open(lib.file);
    if (!db) {
        fmt::print(stderr, "open failed: {}\n", db.error().log_form());
        return false;
    }
    auto f = db->add_folder("/bench/photos");
    auto other = db->add_folder("/bench/other");
    if (!f || !other) return false;
    lib.folder = *f;
    {
        auto c = db->conn();
        if (!c->exec("BEGIN")) return false;
        auto st = c->prepare(
            "INSERT INTO photos(folder_id, path, size, mtime, width, height, taken_at, exif_at, camera, gps_lat, "
            "gps_lon, kind) VALUES (?1, ?2, ?3, ?4, 4000, 3000, ?5, ?5, ?6, ?7, ?8, ?9)");
        if (!st) return false;
        std::mt19937_64 rng(42);
        // Ten years of pictures, many taken in the same second (bursts).
        std::uniform_int_distribution<std::int64_t> when(1'400'000'000, 1'715'000'000);
        for (std::int64_t i = 0; i < rows; ++i) {
            const bool undated = rng() % 50 == 0;
            const std::int64_t t = when(rng) / 4 * 4;
            const bool located = rng() % 3 != 0;
            (void)st->bind_many(i % 10 == 0 ? *other : *f, fmt::format("/bench/photos/{:07}.jpg", i),
                                std::int64_t{2'000'000} + i, (t + 60) * 1000,
                                undated ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{t},
                                std::string(rng() % 2 ? "NIKON D750" : "iPhone 12"),
                                located ? std::optional<double>{40.0 + static_cast<double>(rng() % 1000) / 100.0}
                                        : std::optional<double>{},
                                located ? std::optional<double>{-5.0 + static_cast<double>(rng() % 1000) / 100.0}
                                        : std::optional<double>{},
                                std::int64_t{rng() % 20 == 0 ? 1 : 0});
            if (!st->run()) return false;
            st->reset();
        }
        if (!c->exec("COMMIT")) return false;
    }
    // Rows as the date rules leave them, so that opening measures the usual case: nothing to rewrite.
    if (!db->apply_date_rules(db->date_rules())) return false;
    lib.db.emplace(std::move(*db));
    return true;
}

bool lib_given() { return std::getenv("VEXLO_BENCH_FILE") != nullptr; }

// A library made by an earlier run (VEXLO_BENCH_KEEP), opened as it is.
bool use_library(const std::filesystem::path& file) {
    Library& lib = library();
    lib.file = file;
    auto db = Db::open(file);
    if (!db) return false;
    auto rows = db->count_photos_in({});
    auto folders = db->list_folders();
    if (!rows || !folders || folders->empty()) return false;
    lib.rows = *rows;
    lib.folder = folders->back().id;
    lib.db.emplace(std::move(*db));
    return true;
}

void print_plan(const std::string& label, const std::string& sql) {
    auto c = library().db->conn();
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
    const auto in_folder = vexlo::index::Filter::from_view({.folder_id = library().folder}, false);
    print_plan("folder page", page(in_folder, vexlo::core::SortOrder::Newest));
    print_plan("count", "SELECT COUNT(*) FROM photos WHERE missing = 0" + plain.sql());
}

void list_page(benchmark::State& state, vexlo::core::SortOrder order, std::int64_t offset) {
    ViewFilter v;
    v.order = order;
    for (auto _ : state) {
        auto page = library().db->list_photos_in(v, offset, 200);
        if (!page || page->empty()) state.SkipWithError("empty page");
        benchmark::DoNotOptimize(page);
    }
}

void count(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library().db->count_photos_in({}));
}

void count_folder(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library().db->count_photos_in({.folder_id = library().folder}));
}

void position_of(benchmark::State& state, double where) {
    // The id that sits at this fraction of the newest-first listing.
    const auto at = static_cast<std::int64_t>(where * static_cast<double>(library().rows - 1) * 0.95);
    const auto page = library().db->list_photos_in({}, at, 1);
    if (!page || page->empty()) {
        state.SkipWithError("no photo there");
        return;
    }
    const std::int64_t id = page->front().id;
    for (auto _ : state) {
        auto pos = library().db->position_of({}, id);
        if (!pos || !*pos) state.SkipWithError("not found");
        benchmark::DoNotOptimize(pos);
    }
}

void day_groups(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library().db->day_groups({}));
}

void photos_at(benchmark::State& state) {
    std::vector<std::int64_t> positions;
    for (std::int64_t i = 0; i < 20; ++i) positions.push_back(i * (library().rows / 25));
    for (auto _ : state) benchmark::DoNotOptimize(library().db->photos_at({}, positions));
}

void geo_points(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(library().db->list_geo_points_in({}));
}

void open_library(benchmark::State& state) {
    for (auto _ : state) {
        auto db = Db::open(library().file);
        if (!db) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t rows = 100000;
    if (const char* env = std::getenv("VEXLO_BENCH_ROWS")) rows = std::max<std::int64_t>(1000, std::atoll(env));
    if (const char* file = std::getenv("VEXLO_BENCH_FILE")) {
        if (!use_library(file)) return 1;
    } else if (!make_library(rows)) {
        return 1;
    }
    rows = library().rows;
    fmt::print(stderr, "library of {} rows in {}\n", rows, library().file.string());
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
    benchmark::RegisterBenchmark("open_library", open_library)->Unit(benchmark::kMillisecond)->MinTime(2.0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    library().db.reset();
    if (!std::getenv("VEXLO_BENCH_KEEP") && !lib_given()) {
        std::error_code ec;
        std::filesystem::remove_all(library().dir, ec);
    }
    return 0;
}
