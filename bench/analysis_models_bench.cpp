// Per-file analysis throughput with models: camera-size JPEGs (12 MP, 500 by
// default, VEXLO_BENCH_FILES to change) handed to the pipeline as a scan
// does, until every file has its row, content keys, grid thumbnail, image
// vector with tags, and faces with their artwork check. Once with the
// stand-in models of the tests and once with heavy stand-ins of about the
// real models' cost, at effort levels 0 to 4. Counters: files per second and
// the mean stage times of the performance report.
//
// Memory, in MB, told apart:
// - "fixed_mb": what the loaded models, their sessions for every worker and
//   the library cost, measured after four other files per worker have
//   passed (so every session exists and has run) and the allocator has
//   handed its free pages back;
// - "in_flight_peak_mb": the peak resident memory of the measured run above
//   that, next to "read_bound_mb", the bound the cycle sets: the files held
//   by the eight readers, the read channel (two per pipeline worker) and the
//   workers analysing, plus each analysing worker's pictures (the decoded
//   photo, the detector's canvas and its scaled copy, the model input);
// - "heap_peak_mb": the live heap above the same start, sampled every 10 ms,
//   so "in_flight_peak_mb" minus it is what the allocator kept cached.
//
// Anchor: vipsthumbnail making 256 px thumbnails of the same files on one
// thread in the same run; "vs_vips" is our wall time per file over its time
// per file (ours also hashes, embeds and finds faces, with all the level's
// workers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.hpp"
#include "process_stats.hpp"
#include "vexlo/analysis/clip.hpp"
#include "vexlo/analysis/faces.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/core/process_memory.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = vexlo::image::testing;
using namespace vexlo;
using namespace std::chrono_literals;

int file_count() {
    const char* n = std::getenv("VEXLO_BENCH_FILES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 500;
}

using bench::reset_peak;
using bench::status_mb;

// Live heap in MB: bytes handed out from the arenas and in mapped blocks.
double heap_mb() {
    const auto info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

struct Files {
    fx::TempDir tmp;
    std::vector<std::string> paths;
    std::int64_t size = 0;

    // One encoded picture; every file gets its own comment segment so that
    // no two have the same content (the pipeline would skip duplicates).
    // Size of the picture a worker decodes from one file.
    std::uint32_t decoded_w = 0, decoded_h = 0;

    Files(int n, const char* tag) {
        auto base = image::jpeg::encode(fx::photo_like(4000, 3000), 90);
        if (!base) std::abort();
        auto decoded = image::decode::decode_scaled_bytes("x.jpg", *base, 1024);
        if (!decoded) std::abort();
        decoded_w = decoded->width;
        decoded_h = decoded->height;
        fs::create_directories(tmp.path() / "photos");
        for (int i = 0; i < n; ++i) {
            char note[32];
            std::snprintf(note, sizeof note, "vexlo-%s-%06d", tag, i);
            const std::size_t len = std::strlen(note) + 2;
            std::vector<std::uint8_t> bytes;
            bytes.reserve(base->size() + len + 2);
            for (std::uint8_t b : {(*base)[0], (*base)[1], std::uint8_t(0xFF), std::uint8_t(0xFE),
                                   std::uint8_t(len >> 8), std::uint8_t(len & 0xFF)})
                bytes.push_back(b);
            for (const char* c = note; *c; ++c) bytes.push_back(std::uint8_t(*c));
            bytes.insert(bytes.end(), base->begin() + 2, base->end());
            const auto path = tmp.path() / "photos" / ("p" + std::to_string(i) + ".jpg");
            fx::write_bytes(path.string(), bytes);
            paths.push_back(path.string());
            size = std::int64_t(bytes.size());
        }
    }
};

Files& files() {
    static Files f(file_count(), "bench");
    return f;
}

// Files of other content that bring every worker's model sessions into being
// and run each of them before the measured run (four files per worker), so
// what the sessions keep for their runs counts as fixed, not as in flight.
Files& warm_up_files() {
    static Files f(int(4 * core::effort::max_workers()), "warm");
    return f;
}

// vipsthumbnail's seconds per file, on up to 50 of the files, one thread.
double vips_seconds_per_file() {
    static const double per = [] {
        const auto& all = files().paths;
        const std::size_t n = std::min<std::size_t>(all.size(), 50);
        const fs::path out = files().tmp.path() / "vips";
        fs::create_directories(out);
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "VIPS_CONCURRENCY=1",
                                         "/usr/bin/vipsthumbnail",
                                         "-s",
                                         "256",
                                         "-o",
                                         (out / "%s_t.jpg[Q=75]").string()};
        argv.insert(argv.end(), all.begin(), all.begin() + std::ptrdiff_t(n));
        const auto t0 = std::chrono::steady_clock::now();
        if (fx::run(argv) != 0) return 0.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
    }();
    return per;
}

void BM_AnalyseWithModels(benchmark::State& state) {
    const auto level = std::uint8_t(state.range(0));
    const bool heavy = state.range(1) == 1;
    const fs::path clip_dir = heavy ? VEXLO_CLIP_HEAVY_FIXTURE : VEXLO_CLIP_FIXTURE;
    const fs::path face_dir = heavy ? VEXLO_FACE_HEAVY_FIXTURE : VEXLO_FACE_FIXTURE;
    auto& data = files();
    const int n = int(data.paths.size());
    const double vips = vips_seconds_per_file();
    // As the program's set-up does before it starts the pipeline.
    core::process::map_large_blocks_directly();
    core::effort::set_level(level);
    double seconds = 0;
    double peak_growth = 0;
    double heap_growth = 0;
    double fixed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        const double bare = status_mb("VmRSS:");
        fx::TempDir dir;
        auto db = index::Db::open(dir.path() / "vexlo.db");
        if (!db) std::abort();
        const auto folder = index::FolderStore(*db).add_folder((data.tmp.path() / "photos").string());
        if (!folder) std::abort();
        const auto& warm = warm_up_files();
        const auto warm_folder = index::FolderStore(*db).add_folder((warm.tmp.path() / "photos").string());
        if (!warm_folder) std::abort();
        const auto to_candidates = [](const Files& f, std::int64_t folder_id) {
            std::vector<index::scanner::Candidate> out;
            for (std::size_t i = 0; i < f.paths.size(); ++i)
                out.push_back({f.paths[i], folder_id, f.size, 1'700'000'000'000 + 10'000LL * std::int64_t(i), false,
                               core::MediaKind::Photo});
            return out;
        };
        const auto candidates = to_candidates(data, *folder);
        auto clip = analysis::ClipEmbedder::load(clip_dir);
        auto faces = analysis::FaceModels::load(face_dir);
        if (!clip || !faces) {
            state.SkipWithError((clip ? faces.error() : clip.error()).log_form().c_str());
            return;
        }
        const std::string version = (*clip)->version();
        const std::string face_version = (*faces)->version();
        auto pipeline = analysis::PhotoPipeline::start(analysis::PipelineConfig::following_effort(
            analysis::PipelineConfig::create(*db, dir.path() / "thumbs", {})));
        pipeline->set_embedder(*clip);
        pipeline->set_face_engine(*faces);
        double heap_top = 0;
        const auto analysed = [&](std::int64_t count) {
            for (;;) {
                heap_top = std::max(heap_top, heap_mb());
                auto vectors = index::AnalysisStore(*db).embedding_counts(version);
                auto scanned = index::AnalysisStore(*db).face_counts(face_version);
                if (vectors && scanned && vectors->first >= count && scanned->first >= count) return;
                std::this_thread::sleep_for(10ms);
            }
        };
        const auto warm_n = std::int64_t(warm.paths.size());
        pipeline->enqueue(to_candidates(warm, *warm_folder));
        analysed(warm_n);
        malloc_trim(0);
        const double before = status_mb("VmRSS:");
        fixed = std::max(fixed, before - bare);
        const double heap_before = heap_mb();
        heap_top = heap_before;
        reset_peak();
        core::perf::reset();
        state.ResumeTiming();

        const auto t0 = std::chrono::steady_clock::now();
        pipeline->enqueue(candidates);
        analysed(warm_n + n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        state.PauseTiming();
        peak_growth = std::max(peak_growth, status_mb("VmHWM:") - before);
        heap_growth = std::max(heap_growth, heap_top - heap_before);
        const auto report = core::perf::report();
        for (const auto& s : report.stages) {
            if (s.count > 0) state.counters[s.name + "_ms"] = s.mean_ms;
        }
        std::fprintf(stderr, "%s\n", report.timeline().c_str());
        pipeline->stop();
        state.ResumeTiming();
    }
    const double files_done = double(state.iterations()) * n;
    // The pipeline follows the effort level: its own worker count (and so
    // the channel) is the largest level's, the workers analysing the level's.
    const unsigned pipeline_workers = core::effort::max_workers();
    const unsigned analysing = core::effort::workers();
    const double mb = 1024.0 * 1024.0;
    const double file_mb = double(data.size) / mb;
    const double long_side = std::max(data.decoded_w, data.decoded_h);
    const double canvas_scale = 640.0 / long_side;
    const double picture_mb =
        (double(data.decoded_w) * data.decoded_h * 3 + 3.0 * 640 * 640 * 4 +
         std::round(data.decoded_w * canvas_scale) * std::round(data.decoded_h * canvas_scale) * 3 +
         3.0 * 224 * 224 * 4) /
        mb;
    const double bound_mb = (8 + 2.0 * pipeline_workers + analysing) * file_mb + analysing * picture_mb;
    state.counters["files_per_s"] = files_done / seconds;
    state.counters["workers"] = analysing;
    state.counters["fixed_mb"] = fixed;
    state.counters["in_flight_peak_mb"] = peak_growth;
    state.counters["heap_peak_mb"] = heap_growth;
    state.counters["read_bound_mb"] = bound_mb;
    state.counters["vs_vips"] = vips > 0 ? (seconds / files_done) / vips : 0;
    state.SetLabel(std::string(heavy ? "heavy" : "stand-in") + " models, " +
                   std::string(core::effort::level_name(level)));
}
BENCHMARK(BM_AnalyseWithModels)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
