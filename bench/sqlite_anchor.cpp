/*
 * Spawns the sqlite3 program, feeds it a script through a pipe and turns its wall times into a
 * ratio against figures measured in this process. A map keyed by benchmark name joins the two
 * halves: timed and note store seconds in it, and anchor reads them back, so the storing call must
 * run before the anchor of the same name. A failed process travels up as an empty optional and
 * ends the benchmark with an error instead of a figure.
 */
#include "sqlite_anchor.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <map>
#include <vector>

extern char** environ;

namespace vexlo::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Made on first use and kept until the process ends; storing under a name again replaces the
// earlier figure.
std::map<std::string, double>& ours() {
    static std::map<std::string, double> m;
    return m;
}

}  // namespace

std::optional<double> sqlite3_seconds(const std::filesystem::path& file, const std::string& script) {
    int in[2];
    if (::pipe(in) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // If the child kept its own copy of the write end, it would never see the end of its input.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"sqlite3", "-readonly", "-bail", file.string()};
    // These pointers lead into the strings of args, which must not change until the spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "sqlite3", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    if (started != 0) {
        ::close(in[1]);
        std::fprintf(stderr, "[bench] sqlite3 could not be started\n");
        return std::nullopt;
    }
    bool written = true;
    // One write may take only part of a long script, so the loop goes on from the first unsent
    // byte.
    for (std::size_t at = 0; at < script.size();) {
        const ssize_t n = ::write(in[1], script.data() + at, script.size() - at);
        if (n <= 0) {
            written = false;
            break;
        }
        at += std::size_t(n);
    }
    ::close(in[1]);
    // The write end had to be closed first: sqlite3 quits at the end of its input, and waiting
    // earlier would hang both sides.
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !written) {
        std::fprintf(stderr, "[bench] sqlite3 failed on %s\n", file.c_str());
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::optional<double> sqlite3_query_seconds(const std::filesystem::path& file, const std::string& query, int runs) {
    runs = std::max(runs, 1);
    std::string script = ".output /dev/null\n";
    // Counted rather than printed: the program's printing of rows is none of the query's work.
    for (int i = 0; i < runs; ++i) script += "SELECT count(*) FROM (" + query + ");\n";
    // The same process without the query: its start, the file's opening and its schema.
    const auto start = sqlite3_seconds(file, ".output /dev/null\nSELECT count(*) FROM sqlite_schema;\n");
    if (!start) return std::nullopt;
    const auto all = sqlite3_seconds(file, script);
    if (!all) return std::nullopt;
    // With 0.01 s for the bare process and 0.26 s for 50 runs, one run is 0.005 s. Noise can make
    // the difference negative, hence the floor of 0.
    return std::max(*all - *start, 0.0) / double(runs);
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
    // Reached only when each body succeeded, so a failed benchmark stores no new figure.
    ours()[name] = total / double(state.iterations());
}

void note(const std::string& name, double seconds) { ours()[name] = seconds; }

void anchor(benchmark::State& state, const std::filesystem::path& file, const std::string& name,
            const std::string& query, bool opening) {
    const auto mine = ours().find(name);
    if (mine == ours().end() || mine->second <= 0) {
        state.SkipWithError("no figure of ours to compare with");
        return;
    }
    // As many runs as take about a quarter of a second, from a first run.
    const auto once = sqlite3_query_seconds(file, query, 1);
    if (!once) {
        state.SkipWithError("sqlite3 failed");
        return;
    }
    // A first run of 0.01 s gives 25 runs, one of 0.2 s is raised to 3, and one measured as 0
    // counts as 1e-5 s and is capped at 2000.
    const int runs = opening ? 1 : int(std::clamp(0.25 / std::max(*once, 1e-5), 3.0, 2000.0));
    std::vector<double> samples;
    for (auto _ : state) {
        const auto each = opening ? sqlite3_seconds(file, ".output /dev/null\nSELECT count(*) FROM (" + query + ");\n")
                                  : sqlite3_query_seconds(file, query, runs);
        if (!each) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        samples.push_back(*each);
    }
    std::sort(samples.begin(), samples.end());
    // The middle sample, or the upper of the middle two: with 4 samples, index 2.
    const double theirs = samples[samples.size() / 2];
    if (theirs <= 0) {
        state.SkipWithError("sqlite3's time is below what its process start lets us see");
        return;
    }
    const double ratio = mine->second / theirs;
    state.counters["ours_over_sqlite3"] = ratio;
    state.counters["sqlite3_runs"] = runs;
    std::fprintf(stderr, "[bench] %s: ours %.2f ms, sqlite3 %.2f ms (median of %zu processes %s), ratio %.2f\n",
                 name.c_str(), mine->second * 1000, theirs * 1000, samples.size(),
                 opening ? "opening the file" : fmt::format("of {} runs", runs).c_str(), ratio);
}

}  // namespace vexlo::bench
