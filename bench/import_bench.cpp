// Zip extraction into the Inbox and keeping imported files into a library
// folder, in MB/s, each beside its anchor on the same files on the same disk:
// `unzip -q` of the same archive, and `cp -r`, `sync -f` and `sha256sum` of
// every source and copy for the same source folder (bench/copy_anchor.hpp).
// Two shapes: camera-size pictures (1 GiB in 5 MiB files) and 10,000 small
// files of 16 KiB. VEXLO_BENCH_IMPORT_MB scales the camera archive down.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zip.h>

#include "copy_anchor.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

// POSIX leaves it to the program to declare this. It goes to posix_spawnp below, so an anchor tool
// runs with the same environment as the bench.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

// Uses std::exit, which does not unwind the stack, so a local Files object's destructor does not
// run on this path.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "import_bench: %s\n", what);
    std::exit(1);
}

// Runs one anchor tool, looked up on PATH, with its standard output discarded, and returns wall
// seconds from just before the spawn until it has exited, so process start-up counts too. The
// arguments are taken by value because argv holds pointers into these strings, which must stay
// alive and unmoved until the spawn.
double run_tool(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument array must end in a null pointer, since no length is passed.
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start the anchor tool");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A tool that was killed or returned nonzero ends the whole bench, so the time of a partial
    // run never enters a ratio.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the anchor tool failed");
    return std::chrono::duration<double>(end - start).count();
}

struct Shape {
    std::size_t files;
    std::size_t bytes_each;
};

// Shape 1 is the small files; any other value gives 5 MiB files. The count is rounded down: the
// default 1024 gives 204 files, or 1020 MiB, and 12 gives 2. A setting below 5, or one that is not
// a number, is raised to 5 and gives one file.
Shape shape_of(int which) {
    if (which == 1) return {10000, 16 << 10};
    std::size_t mb = 1024;
    if (const char* env = std::getenv("VEXLO_BENCH_IMPORT_MB")) mb = std::max(5, std::atoi(env));
    return {mb / 5, 5 << 20};
}

// A stored zip (pictures do not compress) and the same files as a folder.
struct Files {
    fs::path dir;
    fs::path archive;
    fs::path folder;
    std::uint64_t bytes = 0;

    // Works under the current directory, so the directory the bench is started from decides which
    // disk is measured. The process id in the name keeps two runs at once apart.
    explicit Files(const Shape& s) {
        dir = fs::current_path() / ("vexlo-import-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        folder = dir / "card";
        fs::create_directories(folder);
        archive = dir / "card.zip";
        // The fixed seed gives the same bytes on every run.
        std::mt19937_64 rng(7);
        std::string data(s.bytes_each, '\0');
        int err = 0;
        zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za) die("cannot make the archive");
        for (std::size_t i = 0; i < s.files; ++i) {
            // Fills eight bytes at a time; both shapes' sizes are multiples of eight, so no zero
            // tail is left.
            for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
                const std::uint64_t v = rng();
                std::memcpy(data.data() + k, &v, 8);
            }
            const std::string name = "DCIM/IMG_" + std::to_string(i) + ".JPG";
            fs::create_directories(folder / "DCIM");
            std::ofstream(folder / name, std::ios::binary).write(data.data(), std::streamsize(data.size()));
            // This only names the file as the entry's source; libzip reads the contents in
            // zip_close. The file on disk must therefore stay until then, while the data buffer
            // can be refilled for the next one.
            zip_source_t* src = zip_source_file(za, (folder / name).c_str(), 0, -1);
            const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (idx < 0) die("cannot add to the archive");
            zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_STORE, 0);
            bytes += data.size();
        }
        // The archive is written here, so nothing may list or extract it earlier.
        if (zip_close(za) != 0) die("cannot write the archive");
    }
    // The error_code form ignores a failed removal instead of throwing out of a destructor.
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The two times are sums over all iterations while bytes is for one pass, hence the
// multiplication: 1020 MiB in two iterations taking 4 s together is 510 MB/s. The vs_ counter
// divides times, not speeds, so below 1 means ours was faster.
void mb_counters(benchmark::State& state, std::uint64_t bytes, double ours, double anchor, const char* tool) {
    const double mb = double(bytes) / (1 << 20);
    state.counters["MB_per_s"] = mb * double(state.iterations()) / ours;
    state.counters[std::string(tool) + "_MB_per_s"] = mb * double(state.iterations()) / anchor;
    state.counters[std::string("vs_") + tool] = ours / anchor;
}

// Listing the archive is part of our time, as unzip also has to read the directory of entries
// before extracting.
void BM_ExtractZip(benchmark::State& state) {
    const Files f(shape_of(int(state.range(0))));
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const fs::path out = f.dir / "inbox-1";
        const auto start = std::chrono::steady_clock::now();
        auto listing = index::zipsrc::list_zip(f.archive);
        if (!listing) die("cannot list the archive");
        std::atomic<bool> stop{false};
        auto report = index::zipsrc::extract_zip(f.archive, *listing, out, stop, {});
        if (!report || report->failed > 0) die("the extraction failed");
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours += secs;
        // With UseManualTime this value is the reported time, so the clean-up and the anchor run
        // below stay out of it.
        state.SetIterationTime(secs);
        state.PauseTiming();
        // Removed so that the next iteration extracts into a folder that does not exist yet, as
        // this one did.
        fs::remove_all(out);
        anchor += run_tool({"unzip", "-q", "-o", f.archive.string(), "-d", (f.dir / "unzip-1").string()});
        fs::remove_all(f.dir / "unzip-1");
        state.ResumeTiming();
    }
    mb_counters(state, f.bytes, ours, anchor, "unzip");
}

// The database, both folders and the source rows are set up once, untimed; every iteration keeps
// the same ids again.
void BM_KeepIntoLibrary(benchmark::State& state) {
    const Files f(shape_of(int(state.range(0))));
    auto db = index::Db::open(f.dir / "vexlo.db");
    if (!db) die("cannot open the library");
    const fs::path lib = f.dir / "Library";
    fs::create_directories(lib);
    const auto lib_id = index::FolderStore(*db).add_folder(lib.string());
    const auto src = index::SourceStore(*db).add_source(f.folder.string(), "vol:card", "card");
    if (!lib_id || !src) die("cannot register the folders");
    std::vector<std::int64_t> ids;
    for (const auto& e : fs::recursive_directory_iterator(f.folder)) {
        if (!e.is_regular_file()) continue;
        auto id = index::PhotoStore(*db).upsert_photo(*src, e.path().string(), std::int64_t(e.file_size()), 1000,
                                                      core::PhotoMeta{});
        if (!id) die("cannot store a source item");
        ids.push_back(*id);
    }
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> stop{false};
        auto report =
            index::keep::run_keep(*db, {*src, ids, *lib_id, index::keep::Layout{2}, {}, false, {}, {}}, stop, {});
        // Every id must have been copied, so a pass that skipped files stops the bench instead of
        // looking fast.
        if (!report || report->copied != ids.size()) die("the keep failed");
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours += secs;
        state.SetIterationTime(secs);
        state.PauseTiming();
        // Empties the library folder but leaves the folder itself, which is registered in the
        // database.
        for (const auto& e : fs::directory_iterator(lib)) fs::remove_all(e.path());
        anchor += run_tool(vexlo::bench::checked_copy_anchor(f.folder.string(), (f.dir / "cp-1").string()));
        fs::remove_all(f.dir / "cp-1");
        state.ResumeTiming();
    }
    mb_counters(state, f.bytes, ours, anchor, "checked_copy");
}

}  // namespace

// 0: camera-size files, 1: 10,000 small files.
BENCHMARK(BM_ExtractZip)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
// The fixed count of two bounds the run, as each iteration also pays for a full anchor copy.
BENCHMARK(BM_KeepIntoLibrary)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
