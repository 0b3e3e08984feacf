// Thumbnails per second per worker (grid 256 px and view 1600 px) from 12 MP
// and 24 MP JPEGs, a 12 MP HEIC with and without its own thumbnail and a 12 MP PNG, the service's throughput with all its
// workers, and vipsthumbnail making the same 256 px thumbnails from the same
// files in the same run (one thread, many files per process so that its start
// is spread out). The vips rows print our time per thumbnail over theirs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo::image;

namespace fx = vexlo::image::testing;

struct Fixtures {
    fx::TempDir tmp;
    fs::path dir = tmp.path();
    std::map<std::string, std::string> files;  // by the names registered below

    Fixtures() {
        files["12mp"] = make_jpeg(4000, 3000, "12mp.jpg");
        files["24mp"] = make_jpeg(6000, 4000, "24mp.jpg");
        files["heic"] = make_heic(4032, 3024, "12mp.heic");
        files["heic-thumb"] = make_heic(4032, 3024, "12mp-thumb.heic", true);
        files["png"] = make_png(4000, 3000, "12mp.png");
    }

    // A gradient with noise, so the entropy coder has a photo's work.
    std::string make_jpeg(std::uint32_t w, std::uint32_t h, const char* name) {
        const auto path = tmp.file(name);
        fx::write_jpeg(path, fx::photo_like(w, h), 90);
        return path;
    }

    // As phones write them: a grid picture, with its own 320 px thumbnail when asked.
    std::string make_heic(std::uint32_t w, std::uint32_t h, const char* name, bool thumbnail = false) {
        const auto path = tmp.file(name);
        const auto src = make_jpeg(w, h, "heic-source.jpg");
        std::vector<std::string> argv = {fx::kHeifEnc, "-q", "60", "-p", "preset=ultrafast"};
        if (thumbnail) argv.insert(argv.end(), {"-t", "320"});
        argv.insert(argv.end(), {"-o", path, src});
        fx::run(argv);
        return path;
    }

    std::string make_png(std::uint32_t w, std::uint32_t h, const char* name) {
        const auto path = tmp.file(name);
        fx::run({fx::kConvert, make_jpeg(w, h, "png-source.jpg"), path});
        return path;
    }
};

Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// Seconds per grid thumbnail of ours, by file, for the vips comparison.
std::map<std::string, double>& our_grid_seconds() {
    static std::map<std::string, double> m;
    return m;
}

std::atomic<std::int64_t> g_next_id{1};

void BM_Thumbnail(benchmark::State& state, const std::string& which, ThumbClass cls) {
    const auto& src = fixtures().files.at(which);
    const auto root = (fixtures().dir / ("thumbs-" + which)).string();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto r = thumbs::ensure_thumbnail(root, cls, g_next_id++, 1, 1, src);
        if (!r) state.SkipWithError(r.error().log_form().c_str());
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    if (cls == ThumbClass::Grid && state.iterations() > 0)
        our_grid_seconds()[which] = secs / double(state.iterations());
}

// Reports our time per thumbnail, measured just before, over vips'.
void BM_VipsRatio(benchmark::State& state, const std::string& which) {
    const auto& src = fixtures().files.at(which);
    const fs::path out = fixtures().dir / ("ratio-" + which);
    fs::create_directories(out);
    constexpr int kFiles = 12;
    std::vector<std::string> inputs;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path link = out / ("in" + std::to_string(i) + fs::path(src).extension().string());
        if (!fs::exists(link)) fs::create_symlink(src, link);
        inputs.push_back(link.string());
    }
    double vips_total = 0;
    std::int64_t thumbs = 0;
    for (auto _ : state) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "VIPS_CONCURRENCY=1",
                                         "/usr/bin/vipsthumbnail",
                                         "-s",
                                         "256",
                                         "-o",
                                         (out / "%s_t.jpg[Q=75]").string()};
        argv.insert(argv.end(), inputs.begin(), inputs.end());
        const auto t0 = std::chrono::steady_clock::now();
        fx::run(argv);
        vips_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        thumbs += kFiles;
    }
    const double vips_per = vips_total / double(std::max<std::int64_t>(thumbs, 1));
    const double ours = our_grid_seconds().count(which) ? our_grid_seconds()[which] : 0;
    state.counters["vips_ms_per_thumb"] = vips_per * 1000;
    state.counters["ours_ms_per_thumb"] = ours * 1000;
    if (ours <= 0 || vips_per <= 0) {
        state.SkipWithError("no figure of ours or of vipsthumbnail for this file");
        return;
    }
    state.counters["ours_over_vips"] = ours / vips_per;
    std::fprintf(stderr, "[bench] grid thumbnail from %s: ours %.2f ms, vipsthumbnail %.2f ms, ratio ours/vips %.2f\n",
                 which.c_str(), ours * 1000, vips_per * 1000, ours / vips_per);
}

// Many distinct grid thumbnails through the service with all its workers.
void BM_ServiceThroughput(benchmark::State& state) {
    const unsigned workers = unsigned(state.range(0));
    const auto& src = fixtures().files.at("12mp");
    auto svc = ThumbService::create((fixtures().dir / "service").string(), workers);
    constexpr int kBatch = 48;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        int left = kBatch;
        for (int i = 0; i < kBatch; ++i)
            svc.request_with({ThumbClass::Grid, g_next_id++, 1, 1}, src, [&](const vexlo::core::Result<std::string>&) {
                std::lock_guard lock(m);
                if (--left == 0) cv.notify_one();
            });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return left == 0; });
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void register_all() {
    for (const char* which : {"12mp", "24mp", "heic", "heic-thumb", "png"}) {
        benchmark::RegisterBenchmark((std::string("BM_GridThumbnail/") + which).c_str(), BM_Thumbnail, which,
                                     ThumbClass::Grid)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("BM_ViewThumbnail/") + which).c_str(), BM_Thumbnail, which,
                                     ThumbClass::View)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* which : {"12mp", "24mp", "heic", "heic-thumb", "png"})
        benchmark::RegisterBenchmark((std::string("BM_VipsthumbnailVsOurs/") + which).c_str(), BM_VipsRatio, which)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    const unsigned n = vexlo::core::usable_cpus().value_or(1);
    benchmark::RegisterBenchmark("BM_ServiceThroughput/workers", BM_ServiceThroughput)
        ->Arg(1)
        ->Arg(std::min(std::max(n - 1, 2u), 6u))
        ->Arg(n)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
