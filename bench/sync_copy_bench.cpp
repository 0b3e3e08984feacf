// The sync-folder copy of 2 GB of photos (512 files of 4 MiB) into an empty
// sync folder on the same disk, beside `cp -r`, `sync -f` and `sha256sum` of
// every source and copy (bench/copy_anchor.hpp) on the same files in the same
// run; the hashing share (the content hash of the same files alone) beside
// `openssl dgst -sha256` of them as the hashing floor. All reads come from the
// page cache after one warming read. Prints MB/s and the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "copy_anchor.hpp"
#include "fixtures.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = vexlo::image::testing;

// Four benchmarks share one set of generated photos, made on first use, and each averages its own
// stopwatch readings into a file-level variable. Later benchmarks divide by what earlier ones left
// there, so they depend on running in the order they are registered: sync copy, anchor copy, our
// hash, openssl. The last one prints the summary once all four figures exist.
constexpr int kFiles = 512;
constexpr std::uint64_t kFileBytes = 4ull << 20;
constexpr double kMB = 1e6;

// `lib` is initialised from `tmp`, so `tmp` has to stay declared first.
struct Photos {
    fx::TempDir tmp;
    fs::path lib = fs::path(tmp.file("lib"));
    std::vector<std::string> files;
    Photos() {
        fs::create_directories(lib);
        std::vector<char> block(kFileBytes);
        // The fixed start value gives the same bytes in every run. It must not be zero, since
        // shifts and xors of zero stay zero. The state carries on from file to file, so the photos
        // differ from each other.
        std::uint64_t x = 88172645463325252ull;
        for (int i = 0; i < kFiles; ++i) {
            for (auto& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x);
            }
            files.push_back((lib / ("IMG_" + std::to_string(i) + ".jpg")).string());
            // The temporary stream is flushed and closed at the end of this statement, so the
            // warming read below finds the whole file.
            std::ofstream(files.back(), std::ios::binary).write(block.data(), std::streamsize(block.size()));
        }
        std::vector<std::string> cat = {"/usr/bin/cat"};
        cat.insert(cat.end(), files.begin(), files.end());
        std::string sink;
        fx::run(cat, &sink);
    }
};

// Each benchmark calls this before its loop, so building the files stays out of the timings.
Photos& photos() {
    static Photos p;
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean seconds per round, zero until the benchmark that owns the figure has finished; a filtered
// run that leaves one out makes the ratios built on it meaningless.
double sync_s = 0, cp_s = 0, hash_s = 0, openssl_s = 0;
// 512 × 4,194,304 bytes / 1e6 = about 2147.5 MB, decimal megabytes.
const double total_mb = double(kFiles) * double(kFileBytes) / kMB;

void BM_SyncCopy2GB(benchmark::State& state) {
    auto& p = photos();
    double total = 0;
    int round = 0;
    for (auto _ : state) {
        // A new directory per round (sync-0, sync-1) gives each copy an empty database and an
        // empty target.
        const fs::path base = fs::path(p.tmp.file("sync-" + std::to_string(round++)));
        fs::create_directories(base / "to");
        auto db = vexlo::index::Db::open(base / "vexlo.db");
        if (!db) {
            state.SkipWithError(db.error().log_form().c_str());
            return;
        }
        const auto folder = vexlo::index::FolderStore(*db).add_folder(p.lib.string()).value();
        // The copier is handed only the database, so the photo rows, the master folder and the
        // folder's feed setting must be stored before it runs.
        for (const auto& f : p.files) {
            vexlo::core::PhotoMeta m;
            m.taken_at = 1717160000;
            if (!vexlo::index::PhotoStore(*db).upsert_photo(folder, f, std::int64_t(kFileBytes), 1000, m)) {
                state.SkipWithError("a photo row cannot be stored");
                return;
            }
        }
        if (!vexlo::index::SyncStore(*db).set_master_folder((base / "to").string()) ||
            !vexlo::index::SyncStore(*db).set_folder_feeds(folder, true)) {
            state.SkipWithError("the sync folder cannot be set");
            return;
        }
        std::atomic<bool> stop{false};
        // This stopwatch covers the copier alone. The library's own time per iteration also
        // includes the database set-up above, so read MB_per_s for the copy's speed.
        const auto t0 = std::chrono::steady_clock::now();
        auto report = vexlo::index::copier::run(*db, stop, {});
        total += seconds_since(t0);
        // Fewer than 512 copied files would make the round look faster than it was, so it counts
        // as an error.
        if (!report || report->copied != std::uint64_t(kFiles)) state.SkipWithError("the copy did not go through");
        state.PauseTiming();
        fs::remove_all(base);
        state.ResumeTiming();
    }
    sync_s = total / double(state.iterations());
    state.counters["MB_per_s"] = total_mb / sync_s;
}
BENCHMARK(BM_SyncCopy2GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CpR2GB(benchmark::State& state) {
    auto& p = photos();
    double total = 0;
    for (auto _ : state) {
        const std::string to = p.tmp.file("cp");
        const auto t0 = std::chrono::steady_clock::now();
        // The target has the same name every round and is removed below, so each copy starts
        // without one.
        const int rc = fx::run(vexlo::bench::checked_copy_anchor(p.lib.string(), to));
        total += seconds_since(t0);
        if (rc != 0) state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove_all(to);
        state.ResumeTiming();
    }
    cp_s = total / double(state.iterations());
    state.counters["MB_per_s"] = total_mb / cp_s;
    // A ratio of times: 3 s for ours against 2 s for the anchor gives 1.5, and above 1 means ours
    // is slower.
    state.counters["sync_over_anchor"] = sync_s / cp_s;
}
BENCHMARK(BM_CpR2GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_HashShare2GB(benchmark::State& state) {
    auto& p = photos();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Hashes the files one after another on this thread; DoNotOptimize keeps the unused
        // results from being optimised away.
        for (const auto& f : p.files) benchmark::DoNotOptimize(vexlo::index::dupes::full_hash(f));
        total += seconds_since(t0);
    }
    hash_s = total / double(state.iterations());
    state.counters["MB_per_s"] = total_mb / hash_s;
    // Compares two separate measurements: 0.5 s of hashing beside a 2 s copy gives 0.25.
    state.counters["share_of_sync"] = hash_s / sync_s;
}
BENCHMARK(BM_HashShare2GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_OpensslDgst2GB(benchmark::State& state) {
    auto& p = photos();
    std::vector<std::string> argv = {"/usr/bin/openssl", "dgst", "-sha256"};
    // All files go to one openssl process, so its start-up cost is paid once per round.
    argv.insert(argv.end(), p.files.begin(), p.files.end());
    double total = 0;
    for (auto _ : state) {
        std::string out;
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = fx::run(argv, &out);
        total += seconds_since(t0);
        if (rc != 0) state.SkipWithError("openssl failed");
    }
    openssl_s = total / double(state.iterations());
    state.counters["MB_per_s"] = total_mb / openssl_s;
    state.counters["hash_over_openssl"] = hash_s / openssl_s;
    std::printf(
        "sync copy %.0f MB/s, checked copy anchor %.0f MB/s (sync/anchor time %.2fx); hashing %.0f%% of the copy; "
        "our hash %.2fx openssl's time\n",
        total_mb / sync_s, total_mb / cp_s, sync_s / cp_s, 100.0 * hash_s / sync_s, hash_s / openssl_s);
}
BENCHMARK(BM_OpensslDgst2GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
