// Created pictures. The edit preview of a 24 MP JPEG at the screen size the
// editor asks (1200 px), cold (decoded each time) and with the reduced source
// kept, against vipsthumbnail to 1200 px plus a vips colour operation (gamma)
// on the same file in the same run; and an A4 page at 300 dpi with nine photos
// (grid, border, rounded corners, shadow) rendered and saved as PNG, against
// vips making nine cell-sized thumbnails and joining them into one PNG.
// The anchor rows print our time over theirs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/collage_render.hpp"
#include "vexlo/image/edit.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = vexlo::image::testing;
using namespace vexlo::image;

// Our previews and vipsthumbnail both use this size, so the two sides produce pictures of like
// scale.
constexpr std::uint32_t kScreen = 1200;

// tmp must stay declared before photo, whose initialiser asks it for a path; members are built in
// that order. The JPEG is 6000 x 4000, which is the 24 MP.
struct Fixtures {
    fx::TempDir tmp;
    std::string photo = tmp.file("24mp.jpg");
    Fixtures() { fx::write_jpeg(photo, fx::photo_like(6000, 4000), 90); }
};

// Each benchmark calls this before its timed loop, so writing the JPEG is not measured.
Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// The cold and the cached preview share this recipe, so their difference is the cost of getting
// the source.
edit::Recipe recipe() {
    edit::Recipe r;
    r.brightness = 0.3f;
    r.saturation = 0.2f;
    r.turn = 1;
    return r;
}

// Mean seconds per iteration, left by our benchmarks for the anchors that run after them. Zero
// means no figure yet, as when a filter leaves ours out. The library may call a benchmark several
// times with growing iteration counts; the last call's mean stays.
double g_cold = 0, g_cached = 0, g_collage = 0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The recipe is applied to the source as given, and only the result is fitted to kScreen and
// encoded. A failed encode aborts the program, so it cannot pass as a fast preview.
std::vector<std::uint8_t> preview_of(const Picture& source) {
    auto shown = edit::fit_edge(edit::apply(source, recipe()), kScreen);
    std::vector<std::uint8_t> jpeg;
    if (!collage::encode_to(shown, jpeg, collage::Kind::Jpeg, 72, 85)) std::abort();
    return jpeg;
}

void BM_EditPreviewCold(benchmark::State& state) {
    const auto& f = fixtures();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto source = edit::preview_source(f.photo, kScreen);
        if (!source) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(preview_of(*source));
        total += seconds_since(t0);
    }
    g_cold = total / double(state.iterations());
}
BENCHMARK(BM_EditPreviewCold)->Unit(benchmark::kMillisecond)->MinTime(3);

// The source is made once, before the clock starts: the loop times only the edit, the fit and the
// encode.
void BM_EditPreviewCached(benchmark::State& state) {
    auto source = edit::preview_source(fixtures().photo, kScreen);
    if (!source) return state.SkipWithError("decode failed");
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(preview_of(*source));
        total += seconds_since(t0);
    }
    g_cached = total / double(state.iterations());
}
BENCHMARK(BM_EditPreviewCached)->Unit(benchmark::kMillisecond)->MinTime(3);

// Each round starts two processes, so their start-up and the intermediate file count in the vips
// time. VIPS_CONCURRENCY=1 holds vips to one worker thread, and the [Q=85] suffix is its way of
// passing a JPEG quality to the saver.
void BM_VipsPreviewAnchor(benchmark::State& state) {
    const auto& f = fixtures();
    const std::string small = f.tmp.file("vips-small.v"), out = f.tmp.file("vips-out.jpg");
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        fx::run({"/usr/bin/env", "VIPS_CONCURRENCY=1", "/usr/bin/vipsthumbnail", "-s", std::to_string(kScreen), "-o",
                 small, f.photo});
        fx::run({"/usr/bin/env", "VIPS_CONCURRENCY=1", "/usr/bin/vips", "gamma", small, out + "[Q=85]", "--exponent",
                 "0.8"});
        total += seconds_since(t0);
    }
    const double vips = total / double(state.iterations());
    // Also keeps the ratios below from dividing by zero.
    if (g_cold <= 0 || g_cached <= 0 || vips <= 0) {
        state.SkipWithError("no figure of ours or of vips");
        return;
    }
    // Above 1 means ours is slower: 0.12 s cold against 0.10 s for vips gives 1.2.
    state.counters["cold_over_vips"] = g_cold / vips;
    state.counters["cached_over_vips"] = g_cached / vips;
    std::fprintf(stderr,
                 "[bench] edit preview 24 MP -> %u px: cold %.1f ms, cached %.1f ms, vips %.1f ms; "
                 "cold/vips %.2f, cached/vips %.2f\n",
                 kScreen, g_cold * 1000, g_cached * 1000, vips * 1000, g_cold / vips, g_cached / vips);
}
// Benchmarks run in the order registered, so this must stay below the two previews whose means it
// reads.
BENCHMARK(BM_VipsPreviewAnchor)->Unit(benchmark::kMillisecond)->MinTime(3);

collage::CollageRequest nine_photo_page() {
    collage::CollageRequest req;
    req.paper_w_mm = 210;
    req.paper_h_mm = 297;
    req.dpi = 300;
    req.border_mm = 3;
    req.corner_mm = 4;
    req.shadow = true;
    req.border = {250, 250, 250};
    req.background = {30, 30, 30};
    // The last template decides the number of frames. It has to be the nine-cell one for the
    // comparison with the nine vips thumbnails to hold. Each frame is drawn in by 0.01 on every
    // edge: x 0 and w 0.5 become 0.01 and 0.48, which leaves 0.02 between cells that touched.
    for (const auto& cell : collage::templates().back().cells)
        req.frames.push_back(
            {fixtures().photo, cell.x + 0.01f, cell.y + 0.01f, cell.w - 0.02f, cell.h - 0.02f, 0.5f, 0.5f, 1.2f});
    return req;
}

void BM_CollageA4NinePhotos(benchmark::State& state) {
    const auto req = nine_photo_page();
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto page = collage::render(req);
        if (!page) return state.SkipWithError("render failed");
        // Each iteration writes a new name; n starts again at 0 when the library calls the
        // function again, and those names are reused.
        auto saved = collage::save(*page, fixtures().tmp.file("page-" + std::to_string(n++) + ".png"), 300, 92);
        if (!saved) return state.SkipWithError("save failed");
        total += seconds_since(t0);
    }
    g_collage = total / double(state.iterations());
}
BENCHMARK(BM_CollageA4NinePhotos)->Unit(benchmark::kMillisecond)->MinTime(5);

void BM_VipsCollageAnchor(benchmark::State& state) {
    const auto& f = fixtures();
    // Nine cells of an A4 page at 300 dpi: 2480 / 3 by 3508 / 3.
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string joined;
        // The photo is opened anew for each cell, by a process of its own. The centre crop fills
        // the whole 826 x 1169 box instead of fitting inside it.
        for (int i = 0; i < 9; ++i) {
            const std::string cell = f.tmp.file("cell" + std::to_string(i) + ".v");
            fx::run({"/usr/bin/env", "VIPS_CONCURRENCY=1", "/usr/bin/vipsthumbnail", "-s", "826x1169", "--smartcrop",
                     "centre", "-o", cell, f.photo});
            // arrayjoin takes its inputs as one argument split at spaces, so the temporary path
            // must not contain any.
            joined += (i ? " " : "") + cell;
        }
        fx::run({"/usr/bin/env", "VIPS_CONCURRENCY=1", "/usr/bin/vips", "arrayjoin", joined,
                 f.tmp.file("vips-page.png"), "--across", "3"});
        total += seconds_since(t0);
    }
    const double vips = total / double(state.iterations());
    // g_collage stays zero if the page benchmark was filtered out or failed.
    if (g_collage <= 0 || vips <= 0) {
        state.SkipWithError("no figure of ours or of vips");
        return;
    }
    state.counters["ours_over_vips"] = g_collage / vips;
    std::fprintf(stderr,
                 "[bench] A4 300 dpi page of 9 photos saved as PNG: ours %.0f ms, vips %.0f ms, ours/vips %.2f\n",
                 g_collage * 1000, vips * 1000, g_collage / vips);
}
BENCHMARK(BM_VipsCollageAnchor)->Unit(benchmark::kMillisecond)->MinTime(5);

}  // namespace
