// The sqlite3 program as the anchor of library benchmarks: the same query on
// the same file in the same run, timed as a whole process, so that each of
// our figures comes with a ratio over it. Not thread-safe: used from main's
// benchmarks only.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vexlo::bench {

// Seconds of one run of the sqlite3 program on the file, its output dropped;
// 0 when it cannot be started.
double sqlite3_seconds(const std::filesystem::path& file, const std::string& query);

// Times `body` per iteration (after `reset`, untimed) and keeps the mean
// under `name`; a body that answers false ends the benchmark with an error.
void timed(benchmark::State& state, const std::string& name, const std::function<void()>& reset,
           const std::function<bool()>& body);

// Keeps `seconds` as our figure under `name`, for a benchmark that times itself.
void note(const std::string& name, double seconds);

// Runs the query with sqlite3 per iteration and reports ours over theirs
// (the counter "ours_over_sqlite3" and a line on standard error).
void anchor(benchmark::State& state, const std::filesystem::path& file, const std::string& name,
            const std::string& query);

}  // namespace vexlo::bench
