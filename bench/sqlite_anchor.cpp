#include "sqlite_anchor.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

extern char** environ;

namespace vexlo::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, double>& ours() {
    static std::map<std::string, double> m;
    return m;
}

}  // namespace

double sqlite3_seconds(const std::filesystem::path& file, const std::string& query) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"sqlite3", "-readonly", file.string(), query};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (started != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void timed(benchmark::State& state, const std::string& name, const std::function<void()>& reset,
           const std::function<bool()>& body) {
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (!body()) {
            state.SkipWithError("failed");
            return;
        }
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ours()[name] = total / double(state.iterations());
}

void note(const std::string& name, double seconds) { ours()[name] = seconds; }

void anchor(benchmark::State& state, const std::filesystem::path& file, const std::string& name,
            const std::string& query) {
    double total = 0;
    for (auto _ : state) total += sqlite3_seconds(file, query);
    const double theirs = total / double(state.iterations());
    const double ratio = theirs > 0 ? ours()[name] / theirs : 0;
    state.counters["ours_over_sqlite3"] = ratio;
    std::fprintf(stderr, "[bench] %s: ours %.1f ms, sqlite3 %.1f ms, ratio %.2f\n", name.c_str(), ours()[name] * 1000,
                 theirs * 1000, ratio);
}

}  // namespace vexlo::bench
