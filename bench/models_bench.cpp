// The image-text model's hot paths beside their anchors:
// - top_k over 1,000,000 stored vectors of 512 floats, on one thread and on
//   every processor, against the plain dot-product floor of the same data
//   ("vs_floor": top_k time / floor time);
// - the image encoder's input tensor of a 12 MP photo's 1024-pixel decode,
//   against scaling the whole decode and then cutting ("vs_whole_scale");
// - the start-up digest check of a model-sized set of files (about 194 MB),
//   against `openssl dgst -sha256` of the same files ("vs_openssl").
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "dot_floor.hpp"
#include "vexlo/analysis/clip_pre.hpp"
#include "vexlo/analysis/models.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/resample.hpp"
#include "vexlo/image/thumbs.hpp"

// POSIX leaves it to the program to declare this. It hands our environment to the openssl child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using Clock = std::chrono::steady_clock;

// Ends the whole program, not one benchmark: it is called from set-up and helper code that has no
// benchmark state to report through.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "models_bench: %s\n", what);
    std::exit(1);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- top_k ----

constexpr std::size_t kVectors = 1'000'000;
// With a million vectors this makes 1,000,000 * 512 * 4 bytes, about 2.05 GB of floats for each
// pass to read.
constexpr std::size_t kDim = 512;

struct Library {
    analysis::vectors::VectorList list;
    std::vector<float> query;
};

// Built once, on first use, outside the timed spans. The fixed seed gives the same vectors in each
// run, so figures from two runs compare like with like.
const Library& library() {
    static const Library lib = [] {
        Library l;
        std::mt19937 rng(42);
        std::normal_distribution<float> d;
        // Room for the vectors and for all 512,000,000 floats up front; growing step by step would
        // copy gigabytes again and again.
        l.list.reserve(kVectors, kVectors * kDim);
        std::vector<float> v(kDim);
        for (std::size_t i = 0; i < kVectors; ++i) {
            for (auto& x : v) x = d(rng);
            // Unit length makes a dot product equal to the cosine. Two independent random
            // directions in 512 dimensions have a cosine spread of about 1 / sqrt(512) = 0.044, so
            // few pairs reach the 0.2 minimum by chance.
            analysis::vectors::normalize(v);
            // Ids start at 1 while positions start at 0. The query below copies position 123,
            // which has id 124, so at least that vector scores about 1 and passes the minimum.
            l.list.add(std::int64_t(i + 1), v);
        }
        // A query near a few hundred of them, so that some pass the minimum.
        l.query.assign(l.list.vector(123).begin(), l.list.vector(123).end());
        return l;
    }();
    return lib;
}

// An argument of 0 stands for all usable processors, or one thread if their number cannot be told.
unsigned threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? vexlo::core::usable_cpus().value_or(1) : unsigned(state.range(0));
}

// Times the bare dot products over the same vectors, query and minimum as top_k. It walks the data
// from vector 0's pointer, so it depends on the list keeping its vectors back to back, kDim floats
// apart.
double floor_seconds(const Library& lib, unsigned threads) {
    const float* data = lib.list.vector(0).data();
    // A hit list for each thread, so the workers write without a lock.
    std::vector<std::vector<std::uint32_t>> out(threads);
    const auto start = Clock::now();
    {
        // This inner scope is what waits for the work: destroying the jthreads joins them, so the
        // clock below is read after the last slice is done.
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                // Multiplying before dividing makes neighbouring slices share their bounds and the
                // last one end at kVectors. Three threads get 0 to 333,333, then to 666,666, then
                // to 1,000,000.
                bench::dot_floor(data, kDim, kVectors * t / threads, kVectors * (t + 1) / threads, lib.query.data(),
                                 0.2f, out[t]);
            });
    }
    const double s = seconds_since(start);
    benchmark::DoNotOptimize(out);
    return s;
}

// Each iteration times top_k and then the floor, so both meet the machine in much the same
// condition. Just the first goes to SetIterationTime; the floor shows up in the ratio alone. That
// ratio is of sums: 30 ms against 20 ms in each round gives 1.5.
void BM_TopK(benchmark::State& state) {
    const auto& lib = library();
    const unsigned threads = threads_of(state);
    double ours = 0, floor = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto found = analysis::vectors::top_k(lib.query, lib.list, 500, 0.2f, threads);
        const double s = seconds_since(start);
        hits = found.size();
        benchmark::DoNotOptimize(found);
        state.SetIterationTime(s);
        ours += s;
        floor += floor_seconds(lib, threads);
    }
    state.counters["threads"] = threads;
    state.counters["hits"] = double(hits);
    state.counters["vs_floor"] = ours / floor;
    state.SetBytesProcessed(std::int64_t(state.iterations() * kVectors * kDim * sizeof(float)));
}
// UseManualTime makes the library take the seconds given to SetIterationTime; otherwise the
// floor's time would be counted as ours. Arg(1) is one thread and Arg(0) all processors.
BENCHMARK(BM_TopK)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- to_tensor ----

const image::Picture& decoded_photo() {
    // Draws a 4000 x 3000 picture, sends it through a real JPEG encode and decode, and shrinks it
    // to fit 1024 x 1024, which for this 4:3 shape is 1024 x 768. It is built once, so the timed
    // loop sees neither the encode nor the decode.
    static const image::Picture p = [] {
        image::Picture big;
        big.width = 4000;
        big.height = 3000;
        big.pixels.resize(std::size_t(big.width) * big.height * 3);
        for (std::uint32_t y = 0; y < big.height; ++y)
            for (std::uint32_t x = 0; x < big.width; ++x) {
                auto* px = big.pixels.data() + (std::size_t(y) * big.width + x) * 3;
                // The casts keep the low 8 bits, so the values wrap and the picture has edges and
                // detail instead of flat areas. x * y stays below 12 million, well inside 32 bits.
                px[0] = std::uint8_t((x / 7) ^ (y / 5));
                px[1] = std::uint8_t(x * y / 997);
                px[2] = std::uint8_t((x + y) / 31);
            }
        auto jpeg = image::jpeg::encode(big, 90);
        if (!jpeg) die("cannot encode the 12 MP photo");
        auto decoded = image::decode::decode_scaled_bytes("photo.jpg", *jpeg, 1024);
        if (!decoded) die("cannot decode the 12 MP photo");
        const auto [w, h] = image::resample::fit_within(decoded->width, decoded->height, 1024, 1024);
        return image::resample::area_shrink(*decoded, w, h);
    }();
    return p;
}

// Scaling the whole decode to the covering size, then cutting the square.
std::vector<float> whole_scale_tensor(const image::Picture& p) {
    // The shorter side becomes exactly 224 and the longer one keeps the proportion. 1024 x 768
    // gives w = lround(298.67) = 299 and h = 224. A square picture takes the else branch and comes
    // out as 224 x 224.
    std::uint32_t w = 224, h = 224;
    if (p.width > p.height)
        w = std::uint32_t(std::lround(double(p.width) * 224 / p.height));
    else
        h = std::uint32_t(std::lround(double(p.height) * 224 / p.width));
    const auto scaled = image::resample::resize(p, w, h, image::resample::Filter::CatmullRom);
    std::vector<float> out(3 * 224 * 224);
    // Centres the cut, rounded down: for 299 x 224 x0 is 37 and y0 is 0. Neither difference can go
    // below zero, as both sides are at least 224.
    const std::uint32_t x0 = (w - 224) / 2, y0 = (h - 224) / 2;
    // Turns interleaved RGB into three planes of 224 * 224 = 50,176 floats scaled to 0..1. For i =
    // 225, row 1 and column 1, channel 2 reads byte (1 * 299 + 37 + 1) * 3 + 2 = 1013 of a
    // 299-wide picture and writes out[100,577].
    for (std::size_t i = 0; i < 224 * 224; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out[c * 224 * 224 + i] = float(scaled.pixels[((y0 + i / 224) * w + x0 + i % 224) * 3 + c]) / 255.f;
    return out;
}

void BM_ToTensor(benchmark::State& state) {
    const auto& p = decoded_photo();
    double ours = 0, whole = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto t = analysis::clip_pre::to_tensor(p);
        // Read before the whole-picture scaling starts, so just to_tensor's time is reported; the
        // other feeds the ratio.
        const double s = seconds_since(start);
        benchmark::DoNotOptimize(t);
        state.SetIterationTime(s);
        ours += s;
        start = Clock::now();
        auto r = whole_scale_tensor(p);
        whole += seconds_since(start);
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(std::to_string(p.width) + "x" + std::to_string(p.height));
    state.counters["vs_whole_scale"] = ours / whole;
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_ToTensor)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the digest check ----

struct ModelFolder {
    fs::path dir;
    std::vector<analysis::ModelFile> files;
    ~ModelFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Files of the two sets' sizes, about 194 MB in all.
const ModelFolder& model_folder() {
    static const ModelFolder f = [] {
        ModelFolder m;
        std::string tmpl = (fs::temp_directory_path() / "vexlo-models-bench-XXXXXX").string();
        // mkdtemp writes the final name into the string's own buffer, so tmpl becomes the folder's
        // path after this call and not before.
        if (!mkdtemp(tmpl.data())) die("mkdtemp failed");
        m.dir = tmpl;
        std::mt19937_64 rng(9);
        for (const auto* set : {&analysis::clip_models(), &analysis::face_models()})
            for (const auto& file : set->files) {
                // Rounds up to whole 8-byte words: a size of 10 gives (10 + 7) / 8 = 2 words, of
                // which the write below stores the first 10 bytes.
                std::vector<std::uint64_t> bytes((file.size + 7) / 8);
                for (auto& b : bytes) b = rng();
                std::ofstream(m.dir / file.name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(file.size));
                // Keeps the published size and digest with the name, though the file on disk holds
                // random bytes of that size.
                m.files.push_back(file);
            }
        return m;
    }();
    return f;
}

double openssl_seconds(const ModelFolder& m) {
    std::vector<std::string> args{"openssl", "dgst", "-sha256"};
    for (const auto& f : m.files) args.push_back((m.dir / f.name).string());
    // These pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until the child has started. The null entry ends the list, as exec-style
    // calls require.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output, descriptor 1, to /dev/null, so that its digests do not
    // land among the benchmark's results.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Starts before the spawn, so openssl's process start and exit count as part of its time.
    const auto start = Clock::now();
    pid_t pid = 0;
    // The p variant looks openssl up on PATH. It returns an error number instead of setting errno,
    // hence the test against 0.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) die("cannot start openssl");
    int status = 0;
    waitpid(pid, &status, 0);
    const double s = seconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    // A failed openssl may have stopped early, and its short time would spoil the ratio.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("openssl failed");
    return s;
}

void BM_DigestCheck(benchmark::State& state) {
    const auto& m = model_folder();
    std::uint64_t bytes = 0;
    for (const auto& f : m.files) bytes += f.size;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        int intact = 0;
        // Checks the files one after another, as the single openssl process does with its list of
        // arguments. intact adds up the booleans and is there to keep the calls from being
        // optimised away.
        for (const auto& f : m.files) intact += analysis::file_ok(m.dir / f.name, f.sha256);
        const double s = seconds_since(start);
        benchmark::DoNotOptimize(intact);  // the digests are of other bytes: every check reads to the end
        state.SetIterationTime(s);
        ours += s;
        peer += openssl_seconds(m);
    }
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["vs_openssl"] = ours / peer;
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_DigestCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
