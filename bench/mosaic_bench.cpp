// Photo mosaics: indexing the signatures of 10,000 photos with an empty and a
// filled thumbnail cache, the assignment of 250,000 cells over 20,000 tiles,
// and full builds of an A2 page at 300 dpi with 15 mm tiles and of a page of
// 16,384 px a side. Each prints wall time, the cores it kept busy (CPU time
// over wall time) and its peak resident memory. Anchors, on the same data in
// the same run: vipsthumbnail making the same 256 px (cold) and 12 px (warm)
// pictures with as many processes as our workers; every cell's nearest colour
// in a plain k-d tree (no exclusion) for the assignment; vips dzsave writing
// the same page's tile pyramid. Each ratio is ours over its anchor.
//
// The photos are 200 distinct 1024 x 768 JPEGs, hard-linked under 10,000
// names (each name is its own library photo and its own thumbnail).
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fixtures.hpp"
#include "process_stats.hpp"
#include "test_writer.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/image/mosaic_match.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = vexlo::image::testing;
using namespace vexlo;

using bench::cpu_seconds;
using bench::reset_peak;
using bench::status_mb;

// Leaves one processor free and stops at 8: 16 usable give 8 workers, 4 give 3, and 1 or an
// unknown number gives 1. The early return also keeps n - 1 from wrapping round at 0.
unsigned our_workers() {
    const unsigned n = vexlo::core::usable_cpus().value_or(0);
    return n <= 1 ? 1 : std::min(n - 1, 8u);
}

// Runs the argument lists as parallel processes and waits for them all.
double run_parallel(const std::vector<std::vector<std::string>>& jobs) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::jthread> threads;
    // One thread for each job, which starts its process and waits on it. The capture refers to the
    // element of jobs and not to the loop's own variable, so it stays valid while jobs lives.
    for (const auto& argv : jobs) threads.emplace_back([&argv] { fx::run(argv); });
    // Destroying the jthreads joins them. Without this the clock would be read while processes
    // still ran.
    threads.clear();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Library {
    // Declared first so that it is destroyed last, after the database that lives in its folder has
    // been closed.
    fx::TempDir tmp;
    std::optional<index::Db> db;
    std::vector<std::string> files;
    std::vector<std::int64_t> ids;
    std::optional<app::MosaicJob> job;

    explicit Library(int photos) {
        auto opened = index::Db::open(tmp.path() / "vexlo.db");
        if (!opened) throw std::runtime_error(opened.error().log_form());
        db.emplace(std::move(*opened));
        const fs::path src = tmp.path() / "src", lib = tmp.path() / "photos";
        fs::create_directories(src);
        fs::create_directories(lib);
        std::mt19937 rng(3);
        std::vector<std::string> distinct;
        for (int i = 0; i < 200; ++i) {
            auto pic = fx::photo_like(1024, 768);
            // One shift for each channel of the whole picture, from -80 to 79, which gives the 200
            // pictures different overall colours for the matcher to tell apart. The fixed seed
            // repeats them from run to run.
            const int r = int(rng() % 160) - 80, g = int(rng() % 160) - 80, b = int(rng() % 160) - 80;
            for (std::size_t k = 0; k < pic.pixels.size(); k += 3) {
                // The sum is worked out as an int and then limited: 250 + 60 is 310 and becomes
                // 255, where a bare cast would wrap it to 54.
                pic.pixels[k] = std::uint8_t(std::clamp(pic.pixels[k] + r, 0, 255));
                pic.pixels[k + 1] = std::uint8_t(std::clamp(pic.pixels[k + 1] + g, 0, 255));
                pic.pixels[k + 2] = std::uint8_t(std::clamp(pic.pixels[k + 2] + b, 0, 255));
            }
            distinct.push_back((src / (std::to_string(i) + ".jpg")).string());
            fx::write_jpeg(distinct.back(), pic, 88);
        }
        auto folder = index::FolderStore(*db).add_folder(lib.string());
        for (int i = 0; i < photos; ++i) {
            const fs::path p = lib / (std::to_string(i) + ".jpg");
            // Photos 0, 200, 400 and so on are names for the same bytes, 50 names to a picture at
            // 10,000 photos. Hard links need one file system, which holds as both folders are
            // under tmp.
            fs::create_hard_link(distinct[std::size_t(i) % distinct.size()], p);
            files.push_back(p.string());
            core::PhotoMeta m;
            // The last number differs by one from photo to photo, so no two rows share it.
            auto id = index::PhotoStore(*db).upsert_photo(*folder, p.string(), std::int64_t(fs::file_size(p)),
                                                          1'600'000'000'000 + i, m);
            ids.push_back(*id);
        }
        // Just names the two folders; the thumbnail cache starts empty and the first index run
        // fills it.
        job.emplace(tmp.path() / "mosaic", tmp.path() / "thumbs");
    }
    // Drops the stored signatures so that the next index run has to work out all of them. It
    // throws on failure, since left-over rows would make that run look faster than it is.
    void clear_sigs() {
        auto c = test_writer(*db);
        if (auto st = c->exec("DELETE FROM tile_sigs"); !st) throw std::runtime_error(st.error().log_form());
    }
};

// The index and build benchmarks share this one library, so the thumbnails and signatures that one
// leaves behind are there for the next.
Library& library() {
    static Library lib(10'000);
    return lib;
}

void report(benchmark::State& state, const char* what, double wall, double cpu, double peak, double anchor) {
    state.counters["wall_s"] = wall;
    state.counters["cores"] = wall > 0 ? cpu / wall : 0;
    state.counters["peak_rss_mb"] = peak;
    state.counters["anchor_s"] = anchor;
    if (wall <= 0 || anchor <= 0) {
        state.SkipWithError("no figure of ours or of the anchor");
        return;
    }
    state.counters["ours_over_anchor"] = wall / anchor;
    std::fprintf(stderr, "[bench] %s: %.2f s, %.1f cores, peak %.0f MB; anchor %.2f s, ratio ours/anchor %.2f\n", what,
                 wall, cpu / wall, peak, anchor, wall / anchor);
}

void index_once(benchmark::State& state, bool cached) {
    auto& lib = library();
    for (auto _ : state) {
        lib.clear_sigs();
        // Signatures go in both cases, thumbnails in the cold case alone. The warm case does not
        // fill the cache itself, so it needs an index run before it.
        if (!cached) fs::remove_all(lib.job->thumbs_dir);
        // Brings the recorded peak down to the present size, so that VmHWM, Linux's highest
        // resident size, tells of this run and not of an earlier one.
        reset_peak();
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto done = app::mosaic::index_core(*lib.db, *lib.job, {}, {});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Both are read before vipsthumbnail starts, so its cost stays out of our figures.
        const double cpu = cpu_seconds() - c0, peak = status_mb("VmHWM:");
        // A skipped photo would mean less work done than the time is reported for.
        if (!done || done->skipped) state.SkipWithError("indexing failed");
        // The anchor: the same pictures made by vipsthumbnail, one process per worker.
        const fs::path out = lib.tmp.path() / "vips";
        fs::remove_all(out);
        fs::create_directories(out);
        std::vector<std::string> inputs;
        // Warm, the anchor shrinks our own 256 px grid thumbnails to 12 px; cold, it makes 256 px
        // pictures from the photos themselves.
        if (cached) {
            for (const auto& e : fs::recursive_directory_iterator(lib.job->thumbs_dir / "grid"))
                if (e.is_regular_file()) inputs.push_back(e.path().string());
        } else {
            inputs = lib.files;
        }
        const unsigned n = our_workers();
        // One argument list for each worker. VIPS_CONCURRENCY=1 holds a process to one thread, so
        // the number of processes alone sets the parallelism. The output pattern carries the
        // worker's number, which keeps two processes from writing the same name.
        std::vector<std::vector<std::string>> jobs(n);
        for (unsigned k = 0; k < n; ++k)
            jobs[k] = {"/usr/bin/env",
                       "VIPS_CONCURRENCY=1",
                       "/usr/bin/vipsthumbnail",
                       "-s",
                       cached ? "12" : "256",
                       "-o",
                       (out / ("%s_" + std::to_string(k) + ".jpg[Q=75]")).string()};
        // Deals the files out in turn: 10,000 over 8 workers is 1,250 each. With n not a divisor
        // the shares differ by one at most.
        for (std::size_t i = 0; i < inputs.size(); ++i) jobs[i % n].push_back(inputs[i]);
        const double anchor = run_parallel(jobs);
        report(state, cached ? "index 10000 photos, thumbnails cached" : "index 10000 photos, no thumbnails", wall, cpu,
               peak, anchor);
    }
}

void BM_IndexNoThumbnails(benchmark::State& state) { index_once(state, false); }
void BM_IndexCachedThumbnails(benchmark::State& state) { index_once(state, true); }

// A plain k-d tree over colours: nodes are the middles of index ranges split
// at the median on L*, a*, b* in turn, with ranges of a few points as leaves.
class FloorTree {
public:
    // The points stay where they are; building reorders order_, a list of indexes into them. So
    // nearest() can return a position in the caller's own list.
    explicit FloorTree(std::vector<image::mosaic::Lab> points) : points_(std::move(points)), order_(points_.size()) {
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        build(0, order_.size(), 0);
    }
    // Starts from an infinite distance, so the first point visited always wins. The result means
    // something just for a tree that has points, as an empty one gives 0.
    std::uint32_t nearest(const image::mosaic::Lab& q) const {
        float best = std::numeric_limits<float>::infinity();
        std::uint32_t at = 0;
        search(0, order_.size(), 0, {q.l, q.a, q.b}, best, at);
        return at;
    }

private:
    static constexpr std::size_t kLeaf = 8;
    static float axis_of(const image::mosaic::Lab& p, int axis) { return axis == 0 ? p.l : axis == 1 ? p.a : p.b; }
    // No nodes are stored: the tree is the order of order_ alone. search() must therefore find the
    // same middle, turn the axes in the same order and stop at the same leaf size, or it would
    // look on the wrong side.
    void build(std::size_t lo, std::size_t hi, int axis) {
        if (hi - lo <= kLeaf) return;
        // For the range 0 to 20 the node is 10, with 0..9 on its left and 11..19 on its right. The
        // node itself belongs to neither half.
        const std::size_t mid = lo + (hi - lo) / 2;
        // Puts the median at mid, with nothing greater on this axis before it and nothing smaller
        // after it. That is all the search needs, and it costs less than a full sort.
        std::nth_element(order_.begin() + std::ptrdiff_t(lo), order_.begin() + std::ptrdiff_t(mid),
                         order_.begin() + std::ptrdiff_t(hi), [&](std::uint32_t x, std::uint32_t y) {
                             return axis_of(points_[x], axis) < axis_of(points_[y], axis);
                         });
        build(lo, mid, (axis + 1) % 3);
        build(mid + 1, hi, (axis + 1) % 3);
    }
    void search(std::size_t lo, std::size_t hi, int axis, const std::array<float, 3>& q, float& best,
                std::uint32_t& at) const {
        // Compares squared distances, which rank the same as true ones and spare the square root.
        // The strict test keeps the first of equally near points.
        const auto visit = [&](std::uint32_t i) {
            const auto& p = points_[i];
            const float d = (q[0] - p.l) * (q[0] - p.l) + (q[1] - p.a) * (q[1] - p.a) + (q[2] - p.b) * (q[2] - p.b);
            if (d < best) best = d, at = i;
        };
        if (hi - lo <= kLeaf) {
            for (std::size_t k = lo; k < hi; ++k) visit(order_[k]);
            return;
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        visit(order_[mid]);
        // Signed distance from the query to the splitting plane. Its sign says which half holds
        // the query, and its square is the least squared distance a point of the other half can
        // have.
        const float gap = q[std::size_t(axis)] - axis_of(points_[order_[mid]], axis);
        const int next = (axis + 1) % 3;
        if (gap < 0) {
            search(lo, mid, next, q, best, at);
            // best has already been lowered by the nearer half. With best at 25, a gap of -6 gives
            // 36 and the far half is skipped, while -4 gives 16 and it has to be searched.
            if (gap * gap < best) search(mid + 1, hi, next, q, best, at);
        } else {
            search(mid + 1, hi, next, q, best, at);
            if (gap * gap < best) search(lo, mid, next, q, best, at);
        }
    }
    // Must stay above order_, whose initialiser reads points_.size().
    std::vector<image::mosaic::Lab> points_;
    std::vector<std::uint32_t> order_;
};

void BM_Assign(benchmark::State& state) {
    std::mt19937 rng(11);
    // Each cast keeps the low 8 bits of a draw. With the fixed seed the cells and tiles are the
    // same in each run.
    auto colour = [&] { return image::mosaic::Rgb{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())}; };
    std::vector<image::mosaic::Rgb> cells(250'000), tiles(20'000);
    for (auto& c : cells) c = colour();
    for (auto& t : tiles) t = colour();
    for (auto _ : state) {
        reset_peak();
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        // 250,000 cells at 500 make a square grid of 500 by 500; the last argument is the gap.
        const auto a = image::mosaic::assign(cells, 500, tiles, 8);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0, peak = status_mb("VmHWM:");
        benchmark::DoNotOptimize(a.tiles.data());
        state.counters["radius"] = a.radius;
        // The anchor: every cell's nearest tile (no exclusion) in a plain k-d tree, on one thread as ours.
        std::vector<image::mosaic::Lab> tl;
        // Converting the tiles is left out of the anchor's time; building the tree, converting the
        // cells and searching are in it.
        for (const auto& t : tiles) tl.push_back(image::mosaic::lab(t));
        const auto s0 = std::chrono::steady_clock::now();
        const FloorTree tree(tl);
        // Adding up the answers gives the searches a visible result, so the compiler cannot drop
        // them.
        std::uint64_t sum = 0;
        for (const auto& c : cells) sum += tree.nearest(image::mosaic::lab(c));
        benchmark::DoNotOptimize(sum);
        const double anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        report(state, "assign 250000 cells over 20000 tiles, gap 8", wall, cpu, peak, anchor);
    }
}

void build_once(benchmark::State& state, float w_mm, float h_mm, const char* what) {
    auto& lib = library();
    // Makes sure that the signatures exist, outside the timed part, so a build run by itself does
    // not count the indexing as its own time.
    if (auto done = app::mosaic::index_core(*lib.db, *lib.job, {}, {}); !done) state.SkipWithError("indexing failed");
    app::mosaic::DraftArgs args;
    args.source.which = "library";
    args.target = lib.ids[7];
    args.paper_w_mm = w_mm;
    args.paper_h_mm = h_mm;
    args.dpi = 300;
    // 15 mm at 300 dpi is about 177 pixels.
    args.tile_mm = 15;
    args.gap = 8;
    args.blend = 0.2f;
    for (auto _ : state) {
        reset_peak();
        const double c0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        auto built = app::mosaic::build_core(*lib.db, *lib.job, args, {}, {});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - c0, peak = status_mb("VmHWM:");
        if (!built) {
            state.SkipWithError(built.error().log_form().c_str());
            // Must leave here, as a failed build has no value for the lines below to read.
            return;
        }
        state.counters["width"] = built->width;
        state.counters["height"] = built->height;
        const fs::path dz = lib.tmp.path() / "dz";
        // Clears the last pyramid so that dzsave starts on a free name.
        fs::remove_all(dz);
        // Reads the full.png of the build just timed, so it has to come after it. The list holds a
        // single job: run_parallel serves here as a timer around one process.
        const double anchor =
            run_parallel({{"/usr/bin/vips", "dzsave", (lib.job->mosaic_dir / "full.png").string(), dz.string(),
                           "--tile-size", "256", "--overlap", "0", "--suffix", ".jpg[Q=85]"}});
        report(state, what, wall, cpu, peak, anchor);
    }
}

void BM_BuildA2(benchmark::State& state) { build_once(state, 420, 594, "build A2 at 300 dpi, 15 mm tiles"); }
// 1387.2 mm / 25.4 * 300 is 16,384.3 pixels, hence the side of 16,384.
void BM_Build16k(benchmark::State& state) { build_once(state, 1387.2f, 1387.2f, "build 16384 px square, 15 mm tiles"); }

// Iterations(1) runs each body once instead of repeating it to fill a minimum time, as one pass is
// long enough to measure. The order counts too: the assignment comes before the library takes up
// memory, and the cold index run leaves the thumbnails that the warm one reads.
BENCHMARK(BM_Assign)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IndexNoThumbnails)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_IndexCachedThumbnails)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BuildA2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Build16k)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
