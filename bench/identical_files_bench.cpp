// A first scan's keying of 100,000 identical files: each photo's row takes
// its content keys, its look-alikes (same size, within 2 s) are keyed, its
// duplicate group is refreshed and its flag read, as the analysis does for
// every photo it hashes. The group grows by one each photo, so the cost of a
// photo late in the run against one early in the same run shows whether
// keying slows as the group grows: "late_over_early" is the time per photo of
// the last 2,000 over that of the first 2,000 (flat: about 1).
//
// Files: VEXLO_BENCH_ROWS (default 100000); the library is made afresh in the
// system temporary folder for every run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "test_writer.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

constexpr std::int64_t kSize = 2'345'678;
constexpr std::int64_t kWindow = 2'000;  // files this close in time are look-alikes
const std::string kHash(64, 'a');
const std::string kQuick = "2345678:" + std::string(16, 'b');

std::int64_t files() {
    const char* v = std::getenv("VEXLO_BENCH_ROWS");
    return v ? std::atoll(v) : 100'000;
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "identical_files_bench: %s\n", what.c_str());
    std::exit(1);
}

void BM_KeyIdenticalFiles(benchmark::State& state) {
    const std::int64_t n = files();
    const std::int64_t edge = std::min<std::int64_t>(2'000, n / 4);
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir = fs::temp_directory_path() / ("vexlo-identical-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::optional<index::Db> db;
        {
            auto opened = index::Db::open(dir / "vexlo.db");
            if (!opened) die(opened.error().log_form());
            db.emplace(std::move(*opened));
        }
        auto folder = index::FolderStore(*db).add_folder((dir / "photos").string());
        if (!folder) die(folder.error().log_form());
        {
            // The walk's rows: one file copied every 10 ms, so a photo has
            // about 400 look-alikes by time.
            auto c = index::test_writer(*db);
            if (!c->exec("BEGIN")) die("begin failed");
            for (std::int64_t i = 0; i < n; ++i) {
                auto st =
                    c->cached("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (?1, ?2, ?3, ?4, 0)");
                if (!st ||
                    !st->bind_many(*folder, (dir / "photos" / ("copy" + std::to_string(i) + ".jpg")).string(), kSize,
                                   1'700'000'000'000 + i * 10) ||
                    !st->run())
                    die("insert failed");
            }
            if (!c->exec("COMMIT")) die("commit failed");
        }
        const index::AnalysisStore analysis(*db);
        const index::DuplicateStore dupes(*db);
        state.ResumeTiming();

        double early = 0, late = 0;
        std::int64_t flagged = 0;
        for (std::int64_t id = 1; id <= n; ++id) {
            const auto start = std::chrono::steady_clock::now();
            if (!analysis.set_file_keys(id, kQuick, kHash)) die("set_file_keys failed");
            auto twins = analysis.unhashed_twins(id, kSize, 1'700'000'000'000 + (id - 1) * 10);
            if (!twins) die("unhashed_twins failed");
            for (const auto& [twin, path] : *twins) {
                if (!analysis.set_file_keys(twin, kQuick, kHash)) die("twin keys failed");
            }
            if (!dupes.refresh_dup_group(kHash)) die("refresh_dup_group failed");
            auto dup = dupes.is_dup(id);
            if (!dup) die("is_dup failed");
            flagged += *dup ? 1 : 0;
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (id <= edge) early += secs;
            if (id > n - edge) late += secs;
        }
        if (flagged < n - 1 - kWindow / 10) state.SkipWithError("copies were not flagged");
        state.counters["early_ms_per_photo"] = early * 1e3 / double(edge);
        state.counters["late_ms_per_photo"] = late * 1e3 / double(edge);
        state.counters["late_over_early"] = late / early;
        state.PauseTiming();
        db.reset();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_KeyIdenticalFiles)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
