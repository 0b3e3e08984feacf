// Walking and re-scanning a tree of 100,000 unchanged files, beside the bare
// walk of `find DIR -printf '%p %s %T@\n'` over the same tree in the same run.
//
// The tree (400 folders of 250 empty files) and its library are made once
// under $VEXLO_BENCH_DIR (default: the system temporary folder) and reused by
// later runs. Each re-scan reports "find_s" (the bare walk timed in the same
// iteration) and "vs_find" (re-scan time / bare-walk time).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "test_writer.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/scan/walker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

constexpr int kFolders = 400;
constexpr int kPerFolder = 250;
// The product is worked out in 64 bits because the first factor is widened: 400 * 250 = 100,000,
// the count that the walks below are checked against.
constexpr std::uint64_t kFiles = std::uint64_t{kFolders} * kPerFolder;

// The database is optional so that the fixture can exist before the library is opened; fixture()
// fills it in.
struct Fixture {
    fs::path tree;
    std::optional<index::Db> db;
    std::int64_t folder_id = 0;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scan_bench: %s\n", what.c_str());
    std::exit(1);
}

// Built once per process, on the first call, which each benchmark makes before its timing loop so
// that the set-up is not measured. The returned reference stays good until the process ends.
Fixture& fixture() {
    static Fixture f = [] {
        Fixture fx;
        const char* base = std::getenv("VEXLO_BENCH_DIR");
        const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) / "vexlo-scan-bench-100k";
        fx.tree = root / "tree";
        const fs::path done = root / "ready";
        // Without the marker, whatever lies under the root may be half made, so it is wiped. The
        // marker does not record the tree's size: after changing kFolders or kPerFolder, remove
        // the old root by hand.
        if (!fs::exists(done)) {
            fs::remove_all(root);
            for (int d = 0; d < kFolders; ++d) {
                // Forty day folders go under each year, so folder 85 becomes year2/day85 and the
                // years run from 0 to 9.
                const fs::path dir = fx.tree / ("year" + std::to_string(d / 40)) / ("day" + std::to_string(d));
                fs::create_directories(dir);
                for (int i = 0; i < kPerFolder; ++i) {
                    // The temporary stream creates an empty file and closes it at once. One name
                    // in ten ends in .mov, 25 per folder, so both media kinds occur.
                    std::ofstream(dir / ("IMG_" + std::to_string(10000 + i) + (i % 10 == 0 ? ".mov" : ".jpg")));
                }
            }
        }
        auto db = index::Db::open(root / "vexlo.db");
        if (!db) die(db.error().log_form());
        fx.db.emplace(std::move(*db));
        auto id = index::FolderStore(*fx.db).add_folder(fx.tree.string());
        if (!id) die(id.error().log_form());
        fx.folder_id = *id;
        if (!fs::exists(done)) {
            // The first walk finds every file new; its rows go in with one
            // transaction so that making the library takes seconds.
            std::atomic<bool> no{false};
            auto w = index::scanner::walk_folder_streaming(*fx.db, fx.folder_id, false, no, {});
            if (!w) die(w.error().log_form());
            auto c = test_writer(*fx.db);
            if (!c->exec("BEGIN")) die("begin failed");
            for (const auto& cand : w->pending) {
                // Size and mtime are stored just as the walk gave them, since the re-scan
                // benchmark expects every file to count as unchanged.
                auto st =
                    c->cached("INSERT INTO photos(folder_id, path, size, mtime, kind) VALUES (?1, ?2, ?3, ?4, ?5)");
                if (!st ||
                    !st->bind_many(cand.folder_id, cand.path, cand.size, cand.mtime,
                                   std::int64_t{cand.kind == vexlo::core::MediaKind::Video}) ||
                    !st->run()) {
                    die("store failed");
                }
            }
            if (!c->exec("COMMIT")) die("commit failed");
            // Written only after the commit, so a run that dies earlier leaves no marker and the
            // next one starts afresh.
            std::ofstream(done) << "ok\n";
        }
        return fx;
    }();
    return f;
}

// Runs find over the tree with its output thrown away; seconds taken.
double bare_walk_seconds(const fs::path& tree) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string dir = tree.string();
    // Printing size and mtime makes find read each file's metadata, not just the directory names.
    // The array points into dir, which must outlive the spawn.
    const char* argv[] = {"find", dir.c_str(), "-printf", "%p %s %T@\n", nullptr};
    // The time covers starting the process and waiting for its end, not only the walk.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        die("cannot start find");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A find that failed part way would give too short a time, so it ends the run.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("find failed");
    return std::chrono::duration<double>(end - start).count();
}

void BM_BareWalkFind(benchmark::State& state) {
    const auto& fx = fixture();
    for (auto _ : state) {
        state.SetIterationTime(bare_walk_seconds(fx.tree));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

void BM_Walk(benchmark::State& state) {
    const auto& fx = fixture();
    std::uint64_t files = 0;
    for (auto _ : state) {
        // Reset for each walk, so the check after the loop looks at the last walk alone.
        files = 0;
        index::walk::Walk w(fx.tree, true);
        while (auto item = w.next()) {
            // The outer value ends the loop and the inner one may hold an error; a failed entry is
            // not counted and so shows up as a wrong total.
            if (*item && (*item)->is_regular()) ++files;
        }
    }
    if (files != kFiles) state.SkipWithError("wrong file count");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

void BM_RescanUnchanged(benchmark::State& state) {
    auto& fx = fixture();
    double scan_total = 0;
    double find_total = 0;
    for (auto _ : state) {
        // Runs before the clock starts, so the re-scan's time leaves it out while both see the
        // tree under like conditions.
        find_total += bare_walk_seconds(fx.tree);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> no{false};
        // The callback drops any candidates it is handed, so this loop stores no new photo rows.
        auto w = index::scanner::walk_folder_streaming(*fx.db, fx.folder_id, false, no, {},
                                                       [](std::vector<index::scanner::Candidate>) {});
        if (!w || w->counts.unchanged != kFiles) {
            state.SkipWithError("re-scan did not find every file unchanged");
            break;
        }
        // Finishing belongs to the timed work. A missing file would mean that the tree and the
        // library no longer match.
        if (!index::scanner::finish_walk(*fx.db, *w) || w->counts.missing != 0) {
            state.SkipWithError("finish failed");
            break;
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        scan_total += secs;
        state.SetIterationTime(secs);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
    const double n = static_cast<double>(state.iterations());
    state.counters["find_s"] = find_total / n;
    // A ratio of sums, not a mean of ratios: finds of 0.1 and 0.3 s with re-scans of 0.3 and 0.5 s
    // give 0.8 / 0.4 = 2.
    state.counters["vs_find"] = scan_total / find_total;
}

BENCHMARK(BM_BareWalkFind)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Manual time is needed here, as the loop body also runs find, which the wall clock would count as
// part of the re-scan.
BENCHMARK(BM_RescanUnchanged)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
