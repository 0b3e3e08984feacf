// Exports beside their peers on the same files in the same run: a folder
// export of 2 GB as they are (each copy read back and compared, all of them on
// the disk before it ends) against `cp -r`, `sync -f` and `sha256sum` of every
// source and copy (bench/copy_anchor.hpp), a zip export of the same against `zip -0 -r`, and a "smaller"
// export of 500 camera-sized JPEGs in files per second on every core. Prints
// each time ratio. VEXLO_EXPORT_BENCH_MB changes the 2 GB.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "copy_anchor.hpp"
#include "fixtures.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/export/export_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = vexlo::image::testing;
using namespace vexlo::index::exporting;

std::uint64_t total_mb() {
    const char* v = std::getenv("VEXLO_EXPORT_BENCH_MB");
    return v ? std::strtoull(v, nullptr, 10) : 2048;
}

// 2 GB in files of 8 MiB (camera videos and large photos), from the page cache.
struct Media {
    fx::TempDir tmp;
    fs::path src = fs::path(tmp.file("src"));
    ExportPlan plan;
    Media() {
        fs::create_directories(src);
        const std::uint64_t files = std::max<std::uint64_t>(1, total_mb() / 8);
        std::vector<char> block(8 << 20);
        std::uint64_t x = 88172645463325252ull;
        for (std::uint64_t i = 0; i < files; ++i) {
            for (auto& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x);
            }
            const fs::path p = src / fmt::format("IMG_{:04}.MOV", i);
            std::ofstream(p, std::ios::binary).write(block.data(), std::streamsize(block.size()));
            plan.items.push_back({p.string(), p.filename().string(), ExportHow::AsIs, 0, block.size()});
            plan.bytes += block.size();
        }
        fx::run({"/usr/bin/cat", "--", src.string() + "/IMG_0000.MOV"});
    }
};

Media& media() {
    static Media m;
    return m;
}

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double ours_folder = 0, peer_folder = 0, ours_zip = 0, peer_zip = 0;

void run_ours(benchmark::State& state, bool zip, double& into) {
    auto& m = media();
    const std::atomic<bool> stop{false};
    double total = 0;
    for (auto _ : state) {
        const fs::path out = m.tmp.file(zip ? "out.zip" : "out");
        fs::remove_all(out);
        total += seconds_of([&] {
            auto r = run_export(m.plan, {zip, out.string()}, stop, [](const ExportProgress&) {});
            if (r.failed) state.SkipWithError(r.failed->c_str());
        });
        fs::remove_all(out);
    }
    into = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * m.plan.bytes));
}

void run_peer(benchmark::State& state, const std::vector<std::string>& argv, const std::string& out, double& into) {
    auto& m = media();
    double total = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        total += seconds_of([&] {
            if (fx::run(argv) != 0) state.SkipWithError("the peer tool failed");
        });
        fs::remove_all(out);
    }
    into = total / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * m.plan.bytes));
}

void BM_FolderExport(benchmark::State& state) { run_ours(state, false, ours_folder); }
void BM_CheckedCopyAnchor(benchmark::State& state) {
    const std::string out = media().tmp.file("peer");
    run_peer(state, vexlo::bench::checked_copy_anchor(media().src.string(), out), out, peer_folder);
    state.counters["ours_over_anchor"] = ours_folder / peer_folder;
}
void BM_ZipExport(benchmark::State& state) { run_ours(state, true, ours_zip); }
void BM_Zip0R(benchmark::State& state) {
    const std::string out = media().tmp.file("peer.zip");
    // zip names the archive and the folder relative to where it runs.
    run_peer(state, {"/usr/bin/env", "-C", media().tmp.file(""), "/usr/bin/zip", "-q", "-0", "-r", out, "src"}, out,
             peer_zip);
    state.counters["ours_over_zip"] = ours_zip / peer_zip;
}
BENCHMARK(BM_FolderExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CheckedCopyAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZipExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Zip0R)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 500 photos of 4000 x 3000, made once and copied smaller at 2048 px.
void BM_SmallerExport500(benchmark::State& state) {
    fx::TempDir tmp;
    vexlo::image::Picture pic{4000, 3000, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(4000 * 3000 * 3)};
    for (std::size_t i = 0; i < pic.pixels.size(); ++i) pic.pixels[i] = std::uint8_t((i * 2654435761u) >> 13);
    const auto jpeg = vexlo::image::jpeg::encode(pic, 90);
    ExportPlan plan;
    for (int i = 0; i < 500; ++i) {
        const std::string p = tmp.file(fmt::format("DSC_{:04}.JPG", i));
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        plan.items.push_back({p, fmt::format("DSC_{:04}.JPG", i), ExportHow::Smaller, 2048, 1});
    }
    const std::atomic<bool> stop{false};
    double total = 0;
    for (auto _ : state) {
        const fs::path out = tmp.file("out");
        fs::remove_all(out);
        total += seconds_of([&] {
            auto r = run_export(plan, {false, out.string()}, stop, [](const ExportProgress&) {});
            if (r.failed || r.exported != 500) state.SkipWithError("the smaller export failed");
        });
    }
    state.counters["files_per_s"] = 500.0 * double(state.iterations()) / total;
}
BENCHMARK(BM_SmallerExport500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
