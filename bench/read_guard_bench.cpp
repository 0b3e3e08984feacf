// What the read guard adds to each file a scan hands to a decoder: the
// stopped() look-up and the journal record of reading() (two pwrites), on 1
// and 8 threads at once, as the scan's workers call it. Reports "ns_per_file"
// (wall time per file over all threads); a small photo's scan takes about
// 10 ms of work, so a few microseconds here is a few parts in ten thousand.
//
// The library and journal live under $VEXLO_BENCH_DIR (default: the system
// temporary folder) and are made afresh each run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/read_guard.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "read_guard_bench: %s\n", what.c_str());
    std::exit(1);
}

std::shared_ptr<index::ReadGuard> guard() {
    static std::shared_ptr<index::ReadGuard> g = [] {
        const char* base = std::getenv("VEXLO_BENCH_DIR");
        const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) / "vexlo-read-guard-bench";
        fs::remove_all(root);
        fs::create_directories(root);
        auto db = index::Db::open(root / "vexlo.db");
        if (!db) die(db.error().log_form());
        auto opened = index::ReadGuard::open(*db, root / "reading.journal");
        if (!opened) die(opened.error().log_form());
        return *opened;
    }();
    return g;
}

void BM_GuardedRead(benchmark::State& state) {
    const auto g = guard();
    const std::string path =
        "/home/someone/Pictures/2024/summer/IMG_" + std::to_string(state.thread_index()) + "_0001.jpg";
    std::int64_t files = 0;
    for (auto _ : state) {
        if (g->stopped(path, 2'400'000, 1'700'000'000 + files)) die("a file was marked");
        auto reading = g->reading(path, 2'400'000, 1'700'000'000 + files);
        benchmark::DoNotOptimize(reading);
        ++files;
    }
    state.SetItemsProcessed(files);
    state.counters["ns_per_file"] = benchmark::Counter(static_cast<double>(files) * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_GuardedRead)->Threads(1)->Threads(8)->UseRealTime();
