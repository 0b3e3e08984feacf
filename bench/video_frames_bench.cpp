// Stills of a 4K clip like a camera's (noise in every frame, a key frame every
// two seconds): one still from a file not yet open, as the viewer's poster
// maker and the face crops take them, and the ten analysis stills (one open,
// key frames, the codec's own threads). Anchor: `ffmpeg -noaccurate_seek -ss T
// -i clip -frames:v 1 -fps_mode passthrough` (the key frame before T, as ours)
// scaled bilinearly to the same 1024 px edge, at its default threads and with
// -threads 1, taking turns with ours in the same run. Prints ours over anchor for the single
// still (never the ten amortised over one open), the peak resident size of
// ours, and the processors this run may use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "fixtures.hpp"
#include "process_stats.hpp"
#include "vexlo/image/video_frames.hpp"

namespace {

namespace fx = vexlo::image::testing;
using namespace vexlo::image;
using vexlo::bench::cpu_seconds;
using vexlo::bench::reset_peak;
using vexlo::bench::status_mb;

constexpr std::uint32_t kEdge = 1024;
constexpr std::uint64_t kStillMs = 4567;

struct Clip {
    fx::TempDir tmp;
    std::string path = tmp.file("clip-4k.mp4");
    // Ten seconds of 4K at 30 frames a second with sensor-like noise that
    // changes every frame, so the frames weigh what a camera's do.
    Clip() {
        fx::run({fx::kFfmpeg, "-v", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=3840x2160:rate=30,noise=alls=24:allf=t+u", "-t", "10", "-c:v", "libx264", "-preset",
                 "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-y", path});
    }
};

Clip& clip() {
    static Clip c;
    return c;
}

// Seconds per call of `still` on the clock and on the processors (of this
// process, or of the children it waited for), and this process's peak
// resident size in MB during the calls (what the allocator kept counts too).
struct Measured {
    int who = RUSAGE_SELF;
    double seconds = 0, cpu = 0, peak_mb = 0;
    std::size_t calls = 0;
    template <class Still>
    bool add(Still still) {
        reset_peak();
        const double c0 = cpu_seconds(who);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = still();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds(who) - c0;
        peak_mb = std::max(peak_mb, status_mb("VmHWM:"));
        ++calls;
        return ok;
    }
    double ms() const { return 1000 * seconds / double(std::max<std::size_t>(calls, 1)); }
    double cpu_ms() const { return 1000 * cpu / double(std::max<std::size_t>(calls, 1)); }
};

// The anchor at -threads `threads` (0: ffmpeg's default, as many as it
// likes), doing our work: the key frame before the time (without passthrough
// ffmpeg decodes on and drops the frames before it), scaled bilinearly to RGB.
bool ffmpeg_still(const std::string& threads) {
    return fx::run({fx::kFfmpeg,
                    "-v",
                    "error",
                    "-threads",
                    threads,
                    "-noaccurate_seek",
                    "-ss",
                    std::to_string(double(kStillMs) / 1000.0),
                    "-i",
                    clip().path,
                    "-frames:v",
                    "1",
                    "-fps_mode",
                    "passthrough",
                    "-filter_threads",
                    threads,
                    "-vf",
                    "scale=" + std::to_string(kEdge) + ":-2:flags=bilinear",
                    "-pix_fmt",
                    "rgb24",
                    "-f",
                    "rawvideo",
                    "-y",
                    "/dev/null"}) == 0;
}

// Ours and both anchors take turns in every round, so that a change of load
// on a shared machine falls on all three alike.
void BM_OneStill(benchmark::State& state) {
    clip();
    Measured ours, ffmpeg_auto{RUSAGE_CHILDREN}, ffmpeg_one{RUSAGE_CHILDREN};
    for (auto _ : state) {
        if (!ours.add([] { return video_frames::grab_frame_at(clip().path, kStillMs, kEdge).has_value(); }))
            state.SkipWithError("no still");
        if (!ffmpeg_auto.add([] { return ffmpeg_still("0"); }) || !ffmpeg_one.add([] { return ffmpeg_still("1"); }))
            state.SkipWithError("ffmpeg failed");
    }
    state.counters["ms_per_still"] = ours.ms();
    state.counters["cpu_ms_per_still"] = ours.cpu_ms();
    state.counters["peak_rss_mb"] = ours.peak_mb;
    state.counters["ours_over_ffmpeg"] = ours.ms() / ffmpeg_auto.ms();
    state.counters["ours_over_ffmpeg_1_thread"] = ours.ms() / ffmpeg_one.ms();
    std::fprintf(stderr,
                 "[bench] 4K still on %d CPUs: ours %.0f ms (CPU %.0f ms, peak %.0f MB), ffmpeg %.0f ms (CPU %.0f ms), "
                 "ffmpeg -threads 1 %.0f ms (CPU %.0f ms); ours/ffmpeg %.2f, ours/ffmpeg -threads 1 %.2f\n",
                 vexlo::bench::allowed_cpus(), ours.ms(), ours.cpu_ms(), ours.peak_mb, ffmpeg_auto.ms(),
                 ffmpeg_auto.cpu_ms(), ffmpeg_one.ms(), ffmpeg_one.cpu_ms(), ours.ms() / ffmpeg_auto.ms(),
                 ours.ms() / ffmpeg_one.ms());
}
BENCHMARK(BM_OneStill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TenStills(benchmark::State& state) {
    Measured ten;
    for (auto _ : state) {
        if (!ten.add([] {
                auto frames = video_frames::grab_frames(clip().path, 10, kEdge);
                return frames && frames->size() == 10;
            }))
            state.SkipWithError("stills missing");
    }
    state.counters["ms_per_still"] = ten.ms() / 10;
    state.counters["cpu_ms_per_still"] = ten.cpu_ms() / 10;
    state.counters["peak_rss_mb"] = ten.peak_mb;
}
BENCHMARK(BM_TenStills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
