// The sqlite3 program as the anchor of library benchmarks: the same query on
// the same file in the same run, so that each of our figures comes with a
// ratio over it. Like our calls, which run warm in a process that has the
// library open, the query runs many times in one sqlite3 process: its time is
// that process's less that of one that only opens the file, over the runs.
// Its rows are counted, not printed (the program's printing is no part of the
// query): a floor below a call that also reads the values out.
// Not thread-safe: used from main's benchmarks only.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexlo::bench {

// Seconds of one sqlite3 process on the file that runs `script` (its output
// dropped); none when it cannot be started or does not end well.
std::optional<double> sqlite3_seconds(const std::filesystem::path& file, const std::string& script);

// Seconds of one run of the query (its rows counted) in a sqlite3 process
// that runs it `runs` times (at least 1), less the process's own start; none as above.
std::optional<double> sqlite3_query_seconds(const std::filesystem::path& file, const std::string& query, int runs);

// Times `body` per iteration (after `reset`, untimed) and keeps the mean
// under `name`; a body that answers false ends the benchmark with an error.
void timed(benchmark::State& state, const std::string& name, const std::function<void()>& reset,
           const std::function<bool()>& body);

// Keeps `seconds` as our figure under `name`, for a benchmark that times itself.
void note(const std::string& name, double seconds);

// Times the query with sqlite3 per iteration and reports ours over theirs
// (the counter "ours_over_sqlite3" and a line on standard error); the
// benchmark ends with an error when sqlite3 fails or ours was not measured.
// With `opening` the anchor is instead one whole sqlite3 process that opens
// the file and runs the query once (for our figures that include an open).
void anchor(benchmark::State& state, const std::filesystem::path& file, const std::string& name,
            const std::string& query, bool opening = false);

}  // namespace vexlo::bench
