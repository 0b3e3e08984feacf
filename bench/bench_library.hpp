// A generated library for the benchmarks: "vexlo.db" in a fresh temporary
// folder, filled in one transaction. The rows follow one fixed random stream,
// so every run and every benchmark program measures the same library.
//
// VEXLO_BENCH_ROWS sets the number of rows (default 100000, at least 1000);
// VEXLO_BENCH_KEEP=1 keeps the folder. Not thread-safe: made once in main().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "vexlo/index/storage/db.hpp"

namespace vexlo::bench {

struct LibraryShape {
    std::int64_t rows = 100000;
    // Also what the sidebar counts: machine tags, faces of people, picks,
    // user tags and sharing codes, and a sync folder fed by the first folder.
    bool sidebar = false;
};

// The sidebar part, as made: 20 machine tags "tag0".."tag19", people 1..50,
// user tags "utag0".."utag4"; every tenth row is private.
inline constexpr int kMachineTags = 20;
inline constexpr int kPeople = 50;
inline constexpr int kUserTags = 5;

class BenchLibrary {
public:
    BenchLibrary() = default;
    BenchLibrary(const BenchLibrary&) = delete;
    BenchLibrary& operator=(const BenchLibrary&) = delete;
    ~BenchLibrary();

    // Makes the library and says where on standard error; false (with a line
    // on standard error) when it fails.
    bool make(const LibraryShape& shape);
    // Opens a library made by an earlier run instead (and says so).
    bool use(const std::filesystem::path& file);

    index::Db& db() { return *db_; }
    const std::filesystem::path& file() const { return file_; }
    std::int64_t rows() const { return rows_; }
    // Folder ids in the order made: "/bench/photos" (every tenth row is in
    // the second one, "/bench/other").
    const std::vector<std::int64_t>& folders() const { return folders_; }

    // Closes the library (the folder stays for another open).
    void close() { db_.reset(); }

private:
    std::filesystem::path dir_;  // empty when the library was given
    std::filesystem::path file_;
    std::int64_t rows_ = 0;
    std::vector<std::int64_t> folders_;
    std::optional<index::Db> db_;
};

// VEXLO_BENCH_ROWS, or the default.
std::int64_t rows_from_env(std::int64_t fallback = 100000);

// The one library of a benchmark program.
BenchLibrary& library();

// Runs the benchmarks registered (and those named on the command line), then
// closes the library; the exit code of main.
int run_benchmarks(int argc, char** argv);

}  // namespace vexlo::bench
