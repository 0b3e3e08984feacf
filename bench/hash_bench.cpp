// Content hash of a 1 GB file (both keys in one read as the analysis keys a
// look-alike, and the content hash alone as the duplicate finder does, each
// streamed in 1 MiB blocks) beside `openssl dgst -sha256` on the same file in the same run,
// both from the page cache after one warming read. Prints the time ratio and
// how much the process's peak resident memory grew while hashing: the peak is
// reset after the file is made and warmed, so growth of any size shows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"

namespace {

namespace fx = vexlo::image::testing;

constexpr std::uint64_t kBytes = 1ull << 30;

struct BigFile {
    fx::TempDir tmp;
    std::string path = tmp.file("big.bin");
    BigFile() {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::uint64_t x = 88172645463325252ull;
        for (std::uint64_t i = 0; i < kBytes / block.size(); ++i) {
            for (auto& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
        out.close();
        // Into the page cache, one block at a time.
        std::ifstream in(path, std::ios::binary);
        while (in.read(block.data(), std::streamsize(block.size()))) {
        }
    }
};

BigFile& big() {
    static BigFile f;
    return f;
}

// Peak resident set of this process in KiB.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

double ours_seconds = 0;
double full_hash_seconds = 0;

// The peak from now on starts at the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_FileKeys1GB(benchmark::State& state) {
    const auto& path = big().path;
    reset_peak();
    const long before = peak_kib();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto keys = vexlo::index::dupes::file_keys(path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!keys) state.SkipWithError(keys.error().log_form().c_str());
        benchmark::DoNotOptimize(keys);
    }
    ours_seconds = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_FileKeys1GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FullHash1GB(benchmark::State& state) {
    const auto& path = big().path;
    reset_peak();
    const long before = peak_kib();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto hash = vexlo::index::dupes::full_hash(path);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!hash) state.SkipWithError(hash.error().log_form().c_str());
        benchmark::DoNotOptimize(hash);
    }
    full_hash_seconds = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
    state.counters["peak_growth_MiB"] = double(peak_kib() - before) / 1024.0;
}
BENCHMARK(BM_FullHash1GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpensslDgst1GB(benchmark::State& state) {
    const auto& path = big().path;
    double total = 0;
    for (auto _ : state) {
        std::string out;
        const auto t0 = std::chrono::steady_clock::now();
        fx::run({"/usr/bin/openssl", "dgst", "-sha256", path}, &out);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double theirs = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBytes));
    state.counters["ours_over_openssl"] = theirs > 0 ? ours_seconds / theirs : 0;
    state.counters["full_hash_over_openssl"] = theirs > 0 ? full_hash_seconds / theirs : 0;
    std::fprintf(stderr, "[bench] 1 GB hash: ours %.0f ms, openssl dgst -sha256 %.0f ms, ratio ours/openssl %.2f\n",
                 ours_seconds * 1000, theirs * 1000, theirs > 0 ? ours_seconds / theirs : 0.0);
    std::fprintf(stderr, "[bench] 1 GB content hash alone: %.0f ms (%.0f MB/s), ratio over openssl %.2f\n",
                 full_hash_seconds * 1000, full_hash_seconds > 0 ? double(kBytes) / 1e6 / full_hash_seconds : 0.0,
                 theirs > 0 ? full_hash_seconds / theirs : 0.0);
}
BENCHMARK(BM_OpensslDgst1GB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
