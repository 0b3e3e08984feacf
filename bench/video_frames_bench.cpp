// Stills of a 4K clip: our ten analysis stills (one open, key frames, the
// codec's threads) and one still at a time, beside `ffmpeg -ss T -i clip
// -frames:v 1` at the same times in the same run, scaled to the same 1024 px
// edge. Prints the time per still of each and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "fixtures.hpp"
#include "vexlo/image/video_frames.hpp"

namespace {

namespace fx = vexlo::image::testing;
using namespace vexlo::image;

constexpr std::uint32_t kEdge = 1024;

struct Clip {
    fx::TempDir tmp;
    std::string path = tmp.file("clip-4k.mp4");
    // Ten seconds of 4K at 30 frames a second, a key frame every two seconds as phones write them.
    Clip() {
        fx::run({fx::kFfmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30", "-t", "10",
                 "-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-y", path});
    }
};

Clip& clip() {
    static Clip c;
    return c;
}

double ours_per_still = 0;

void BM_TenStills(benchmark::State& state) {
    double total = 0;
    std::size_t stills = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto frames = video_frames::grab_frames(clip().path, 10, kEdge);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!frames || frames->size() != 10) state.SkipWithError("stills missing");
        stills += frames ? frames->size() : 0;
    }
    ours_per_still = total / double(std::max<std::size_t>(stills, 1));
    state.counters["ms_per_still"] = ours_per_still * 1000;
}
BENCHMARK(BM_TenStills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OneStillAt(benchmark::State& state) {
    for (auto _ : state) {
        auto still = video_frames::grab_frame_at(clip().path, 4567, kEdge);
        if (!still) state.SkipWithError(still.error().log_form().c_str());
    }
}
BENCHMARK(BM_OneStillAt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegStills(benchmark::State& state) {
    const auto times = video_frames::frame_times(10000, 10);
    double total = 0;
    std::size_t stills = 0;
    for (auto _ : state) {
        for (const auto t : times) {
            const auto t0 = std::chrono::steady_clock::now();
            fx::run({fx::kFfmpeg, "-v", "error", "-ss", std::to_string(double(t) / 1000.0), "-i", clip().path,
                     "-frames:v", "1", "-vf", "scale=" + std::to_string(kEdge) + ":-2", "-pix_fmt", "rgb24", "-f",
                     "rawvideo", "-y", "/dev/null"});
            total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++stills;
        }
    }
    const double theirs = total / double(std::max<std::size_t>(stills, 1));
    state.counters["ms_per_still"] = theirs * 1000;
    state.counters["ours_over_ffmpeg"] = theirs > 0 ? ours_per_still / theirs : 0;
    std::fprintf(stderr, "[bench] 4K still: ours %.1f ms, ffmpeg -ss T -i clip -frames:v 1 %.1f ms, ratio ours/ffmpeg %.2f\n",
                 ours_per_still * 1000, theirs * 1000, theirs > 0 ? ours_per_still / theirs : 0.0);
}
BENCHMARK(BM_FfmpegStills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
