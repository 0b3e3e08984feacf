// A library scan from the command to the library: `scan_folders` of a folder
// of 2,000 small, different JPEGs, through the real set-up and dispatcher with
// an empty data folder, until the last row is stored and keyed and every grid
// thumbnail is on disk. Runs at effort levels 2 (Balanced) and 4 (Fastest);
// reports the seconds, files per second and the mean stage times of the
// performance report, and prints the report's timeline to standard error.
//
// The first scan of 800 camera-size (12 MP) JPEGs at the default effort, the
// same way, beside its anchor in the same run: `xargs -P<usable CPUs>` of
// `sha256sum`, `exiftool -fast` and `vipsthumbnail` (256 px) over the same
// files, 20 files per process; "ours_over_anchor" is the ratio, and
// "ours_over_anchor_fastest" the same scan's at the Fastest effort.
// VEXLO_BENCH_PHOTOS changes the 800.
//
// Adding 20 and 800 such photos the same way to a library of a million rows
// with its background work running, over the same into an empty library
// (BM_AddPhotos).
//
// The pictures are made once under $VEXLO_BENCH_DIR (default: the system
// temporary folder) and reused by later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "bench_library.hpp"
#include "fixtures.hpp"
#include "test_writer.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

constexpr int kFiles = 2000;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "scan_job_bench: %s\n", what.c_str());
    std::exit(1);
}

class QuietShell : public app::Shell {
public:
    void post_main(std::function<void()>) override {}
    void request_exit(int) override {}
    core::Status show_window(const app::WindowConfig&) override { return {}; }
};

// A picture that cannot be written whole (a full disk) ends the run: a short
// file would never get its thumbnail, and the wait for it would never end.
void write_whole(const fs::path& path, const char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(data, std::streamsize(size));
    out.close();
    if (!out) die("cannot write " + path.string());
}

const fs::path& pictures() {
    static const fs::path dir = [] {
        const char* base = std::getenv("VEXLO_BENCH_DIR");
        const fs::path root = fs::path(base ? base : fs::temp_directory_path().string()) / "vexlo-scan-job-bench-2k";
        const fs::path ready = root / "ready";
        if (!fs::exists(ready)) {
            fs::remove_all(root);
            fs::create_directories(root / "pics");
            for (int i = 0; i < kFiles; ++i) {
                // Each picture differs, so none is taken for a copy of another.
                image::Picture pic{160, 120, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(160 * 120 * 3)};
                for (std::size_t p = 0; p < pic.pixels.size(); ++p)
                    pic.pixels[p] =
                        std::uint8_t((p * 7 + std::size_t(i) * 13 + (p / 480) * std::size_t(i % 17)) & 0xFF);
                auto jpeg = image::jpeg::encode(pic, 85);
                if (!jpeg) die("cannot encode a picture");
                write_whole(root / "pics" / ("IMG_" + std::to_string(10000 + i) + ".jpg"),
                            reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
            }
            std::ofstream(ready) << "ok";
        }
        return root / "pics";
    }();
    return dir;
}

std::size_t files_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// 12 MP photos, one picture written under distinct comments so that no file
// is a copy of another while each costs the same to decode.
fs::path camera_photos(std::size_t n) {
    static std::map<std::size_t, fs::path> made;
    if (auto it = made.find(n); it != made.end()) return it->second;
    const fs::path dir = [n] {
        const char* base = std::getenv("VEXLO_BENCH_DIR");
        const fs::path root =
            fs::path(base ? base : fs::temp_directory_path().string()) / ("vexlo-first-scan-12mp-" + std::to_string(n));
        const fs::path ready = root / "ready";
        if (!fs::exists(ready)) {
            fs::remove_all(root);
            fs::create_directories(root / "pics");
            const std::string one = (root / "one.jpg").string();
            image::testing::write_jpeg(one, image::testing::photo_like(4000, 3000), 90);
            std::ifstream in(one, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.size() < 2) die("cannot write the first picture");
            for (std::size_t i = 0; i < n; ++i) {
                const std::string note = "photo " + std::to_string(i);
                const std::size_t len = note.size() + 2;
                std::string out = bytes.substr(0, 2);  // the start marker, then a comment
                out += {char(0xFF), char(0xFE), char(len >> 8), char(len & 0xFF)};
                out += note;
                out += bytes.substr(2);
                write_whole(root / "pics" / ("IMG_" + std::to_string(10000 + i) + ".jpg"), out.data(), out.size());
            }
            fs::remove(one);
            std::ofstream(ready) << "ok";
        }
        return root / "pics";
    }();
    made[n] = dir;
    return dir;
}

// Seconds of scan_folders of `pics` (n files) until every row is stored and
// keyed and every grid thumbnail is on disk; `level` none: the default effort.
// With `library`, the app starts on a copy of that library file, its
// background work running as it does after any start; the scan begins
// `settle` after the start, once the start's own reading is done.
double scan_seconds(const fs::path& pics, std::size_t n, std::optional<std::uint8_t> level,
                    core::perf::PerfReport& report, const fs::path* library = nullptr,
                    std::chrono::seconds settle = std::chrono::seconds(0)) {
    std::string tmpl = (fs::temp_directory_path() / "vexlo-scan-job-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("cannot make a data folder");
    const fs::path home = tmpl;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (library) {
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        std::error_code ec;
        fs::copy_file(*library, data / "vexlo.db", ec);
        if (ec) die("cannot copy the library: " + ec.message());
    }
    if (level) core::effort::set_level(*level);
    double secs = 0;
    {
        QuietShell shell;
        app::App application(shell, app::AppOptions{{"vexlo"}, {}}, 2);
        if (auto set = app::run_setup(application); !set) die(set.error().log_form());
        app::Dispatcher dispatcher(application, app::standard_commands());
        auto db = application.managed().get<app::AppState>()->db;
        const fs::path grid = home / "app.vexlo.desktop" / "thumbs" / "grid";
        std::this_thread::sleep_for(settle);
        core::perf::reset();

        const auto start = std::chrono::steady_clock::now();
        std::promise<app::Reply> replied;
        dispatcher.dispatch(app::Call{"scan_folders", R"({"paths":[")" + pics.string() + R"("]})"},
                            [&](app::Reply r) { replied.set_value(std::move(r)); });
        if (!replied.get_future().get().ok) die("scan_folders failed");
        for (;;) {
            // The connection guard holds the library's writer: let it go before waiting.
            const auto keyed = [&] {
                auto c = test_writer(db);
                auto st = c->prepare("SELECT COUNT(*) FROM photos WHERE hash IS NOT NULL AND path >= ?1 AND path < ?2");
                if (!st || !st->bind_many(pics.string() + "/", pics.string() + "0") || !st->step().value_or(false))
                    return std::optional<std::int64_t>{};
                return std::optional<std::int64_t>{st->int64(0)};
            }();
            if (keyed && std::size_t(*keyed) >= n && files_in(grid) >= n) break;
            if (std::chrono::steady_clock::now() - start > std::chrono::minutes(20)) die("the scan did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report = core::perf::report();
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return secs;
}

void report_stages(benchmark::State& state, const core::perf::PerfReport& report) {
    for (const auto& s : report.stages)
        if (s.count > 0) state.counters[s.name + "_ms"] = s.mean_ms;
    std::fprintf(stderr, "%s\n%s\n", report.line().c_str(), report.timeline().c_str());
}

void BM_ScanFoldersToStoredThumbnails(benchmark::State& state) {
    const auto level = std::uint8_t(state.range(0));
    const fs::path& pics = pictures();
    double total_secs = 0;
    core::perf::PerfReport report;
    for (auto _ : state) {
        const double secs = scan_seconds(pics, kFiles, level, report);
        state.SetIterationTime(secs);
        total_secs += secs;
    }
    const double mean = total_secs / double(state.iterations());
    state.counters["secs"] = mean;
    state.counters["files_per_s"] = kFiles / mean;
    report_stages(state, report);
}

std::size_t photo_count() {
    const char* v = std::getenv("VEXLO_BENCH_PHOTOS");
    return v ? std::size_t(std::max(20L, std::atol(v))) : 800;
}

// Seconds of the first scan by effort level, for the anchor's ratios.
std::map<std::string, double>& first_scans() {
    static std::map<std::string, double> m;
    return m;
}

// Arg -1: the default effort (Balanced, 4 workers on 8 or more CPUs); 4: Fastest.
void BM_FirstScan12MP(benchmark::State& state) {
    const std::size_t n = photo_count();
    const fs::path pics = camera_photos(n);
    const std::optional<std::uint8_t> level =
        state.range(0) < 0 ? std::nullopt : std::optional<std::uint8_t>(std::uint8_t(state.range(0)));
    core::perf::PerfReport report;
    double total = 0;
    for (auto _ : state) {
        const double secs = scan_seconds(pics, n, level, report);
        state.SetIterationTime(secs);
        total += secs;
    }
    const double mean = total / double(state.iterations());
    first_scans()[level ? "ours_over_anchor_fastest" : "ours_over_anchor"] = mean;
    state.counters["files_per_s"] = double(n) / mean;
    state.counters["workers"] = double(core::effort::workers());
    report_stages(state, report);
    // The next scan in this process starts at the default again.
    core::effort::set_level(2);
}

void BM_FirstScanAnchor(benchmark::State& state) {
    const std::size_t n = photo_count();
    const fs::path pics = camera_photos(n);
    const std::string cpus = std::to_string(core::usable_cpus().value_or(1));
    double total = 0;
    for (auto _ : state) {
        const image::testing::TempDir out;
        const std::string script =
            "find \"$1\" -name '*.jpg' -print0 | xargs -0 -n 20 -P \"$2\" sh -c 'sha256sum -- \"$@\" > /dev/null && "
            "exiftool -fast \"$@\" > /dev/null && vipsthumbnail -s 256 -o \"$0/%s.jpg\" \"$@\"' \"$3\"";
        const auto start = std::chrono::steady_clock::now();
        if (image::testing::run({"/bin/sh", "-c", script, "sh", pics.string(), cpus, out.path()}) != 0)
            die("the anchor failed");
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (files_in(out.path()) < n) die("the anchor made too few thumbnails");
        state.SetIterationTime(secs);
        total += secs;
    }
    const double anchor = total / double(state.iterations());
    state.counters["cpus"] = double(std::stoul(cpus));
    for (const auto& [name, ours] : first_scans()) state.counters[name] = ours / anchor;
}

// The big library for adding photos: VEXLO_BENCH_LIBRARY (a file made by an
// earlier run, e.g. bench/testhost_checks.py --make-library), else one of
// VEXLO_BENCH_ROWS rows (default 1,000,000) made now, none of it keyed yet.
const fs::path& big_library() {
    static const fs::path file = [] {
        if (const char* given = std::getenv("VEXLO_BENCH_LIBRARY")) {
            if (!bench::library().use(given)) die(std::string("cannot open ") + given);
        } else if (!bench::library().make({.rows = bench::rows_from_env(1'000'000), .sidebar = true})) {
            die("cannot make the library");
        }
        bench::library().close();
        return bench::library().file();
    }();
    return file;
}

std::map<std::int64_t, double>& empty_adds() {
    static std::map<std::int64_t, double> m;
    return m;
}

// Adding N camera-size photos as the user does, a scan of their folder at the
// default effort, 10 s after the start, until their rows, keys and grid
// thumbnails are done: into an empty library (arg 1 = 0), then into the big
// library with its own background work running (its rows' analysis: none is
// keyed yet and their files are gone); "over_empty" is the ratio of the two.
void BM_AddPhotos(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    const bool big = state.range(1) != 0;
    const fs::path pics = camera_photos(n);
    core::perf::PerfReport report;
    double total = 0;
    for (auto _ : state) {
        const double secs =
            scan_seconds(pics, n, std::nullopt, report, big ? &big_library() : nullptr, std::chrono::seconds(10));
        state.SetIterationTime(secs);
        total += secs;
    }
    const double mean = total / double(state.iterations());
    state.counters["seconds"] = mean;
    if (!big) {
        empty_adds()[state.range(0)] = mean;
    } else if (empty_adds().contains(state.range(0))) {
        state.counters["over_empty"] = mean / empty_adds()[state.range(0)];
    }
    report_stages(state, report);
}

BENCHMARK(BM_ScanFoldersToStoredThumbnails)->Arg(2)->Arg(4)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_FirstScan12MP)->Arg(-1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FirstScanAnchor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_AddPhotos)
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({800, 0})
    ->Args({800, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
