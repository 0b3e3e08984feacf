// The folder search of suggest_more over a home folder of 20,000 folders
// (20 × 10 × 100 below it, one in 50 of the deepest holding 60 photos, and a
// Pictures folder of 2,000), timed from the start to "suggestions-done",
// beside `find HOME -maxdepth 3 -type d` over the same tree in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <sys/wait.h>
#include <spawn.h>

#include "vexlo/app/scan/folder_suggest.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace sniff = vexlo::app::sniff;

// A temporary folder tree that lives as long as the object: the constructor fills it and the
// destructor deletes it.
struct Home {
    fs::path root;
    Home() {
        std::string tmpl = (fs::temp_directory_path() / "vexlo-suggest-XXXXXX").string();
        root = ::mkdtemp(tmpl.data());
        int n = 0;
        for (int a = 0; a < 20; ++a)
            for (int b = 0; b < 10; ++b)
                for (int c = 0; c < 100; ++c) {
                    const fs::path d =
                        root / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) / ("c" + std::to_string(c));
                    fs::create_directories(d);
                    // The counter runs on across all parents and is raised before the test, so c49
                    // and c99 under each b folder get the photos: 400 folders with 24,000 files in
                    // all.
                    if (++n % 50 == 0)
                        for (int i = 0; i < 60; ++i) std::ofstream(d / ("IMG_" + std::to_string(i) + ".jpg")) << "x";
                }
        fs::create_directories(root / "Pictures");
        for (int i = 0; i < 2000; ++i) std::ofstream(root / "Pictures" / ("P" + std::to_string(i) + ".jpg")) << "x";
    }
    ~Home() {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Built on the first call and shared, so both benchmarks walk the same tree and its making stays
// outside their timed sections.
Home& home() {
    static Home h;
    return h;
}

// Mean seconds per pass, carried from one benchmark to the next for the ratio.
double ours = 0, find_s = 0;

// Sums the wall time of whole run_sniff_with calls. The known places and the thread group are made
// once before the loop, so their cost is not in the figure.
void BM_SuggestMore20000Folders(benchmark::State& state) {
    const auto& h = home();
    vexlo::index::suggest::Places places;
    places.home = h.root;
    places.pictures = h.root / "Pictures";
    const auto known = vexlo::index::suggest::known_places(places);
    std::size_t found = 0;
    double total = 0;
    vexlo::core::ThreadGroup probes("bench");
    for (auto _ : state) {
        found = 0;
        const auto t0 = std::chrono::steady_clock::now();
        sniff::run_sniff_with(
            true, known, h.root, {}, {}, {},
            [&](const sniff::SniffEvent& e) {
                // Other kinds of event pass uncounted. The count restarts with each pass, so the
                // counter shows the last pass, not a sum.
                if (std::holds_alternative<vexlo::index::suggest::Suggestion>(e)) ++found;
            },
            probes);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    ours = total / double(state.iterations());
    state.counters["found"] = double(found);
}
// Registered ahead of the find benchmark, which divides by its own time the mean stored here. Real
// time is used because CPU time of the calling thread would miss work done on other threads.
BENCHMARK(BM_SuggestMore20000Folders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FindMaxdepth3(benchmark::State& state) {
    const std::string root = home().root.string();
    double total = 0;
    for (auto _ : state) {
        // The path is absolute because posix_spawn, unlike posix_spawnp, does not search PATH.
        std::vector<std::string> args = {"/usr/bin/find", root, "-maxdepth", "3", "-type", "d"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = 0;
        int status = 0;
        // The spawn returns while find is still running; the clock may stop only after the wait.
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        posix_spawn_file_actions_destroy(&fa);
    }
    find_s = total / double(state.iterations());
    // With 0.3 s for ours and 0.1 s for find, the ratio is 3.0, and the line below prints 300 ms,
    // 100 ms and 3.0x.
    state.counters["ours_over_find"] = ours / find_s;
    std::printf("suggest_more to suggestions-done %.0f ms; find -maxdepth 3 %.0f ms (%.1fx)\n", ours * 1000,
                find_s * 1000, ours / find_s);
}
BENCHMARK(BM_FindMaxdepth3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
