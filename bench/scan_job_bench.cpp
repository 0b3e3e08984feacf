// A library scan from the command to the library: `scan_folders` of a folder
// of 2,000 small, different JPEGs, through the real set-up and dispatcher with
// an empty data folder, until the last row is stored and every grid thumbnail
// is on disk. Runs at effort levels 2 (Balanced) and 4 (Fastest); reports the
// seconds, files per second and the mean stage times of the performance
// report, and prints the report's timeline to standard error.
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
#include <thread>

#include "test_writer.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/setup.hpp"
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
                    pic.pixels[p] = std::uint8_t((p * 7 + std::size_t(i) * 13 + (p / 480) * std::size_t(i % 17)) & 0xFF);
                auto jpeg = image::jpeg::encode(pic, 85);
                if (!jpeg) die("cannot encode a picture");
                std::ofstream(root / "pics" / ("IMG_" + std::to_string(10000 + i) + ".jpg"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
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

void BM_ScanFoldersToStoredThumbnails(benchmark::State& state) {
    const auto level = std::uint8_t(state.range(0));
    const fs::path& pics = pictures();
    double total_secs = 0;
    core::perf::PerfReport report;
    for (auto _ : state) {
        std::string tmpl = (fs::temp_directory_path() / "vexlo-scan-job-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) die("cannot make a data folder");
        const fs::path home = tmpl;
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        core::effort::set_level(level);
        {
            QuietShell shell;
            app::App application(shell, app::AppOptions{{"vexlo"}, {}}, 2);
            if (auto set = app::run_setup(application); !set) die(set.error().log_form());
            app::Dispatcher dispatcher(application, app::standard_commands());
            auto db = application.managed().get<app::AppState>()->db;
            const fs::path grid = home / "app.vexlo.desktop" / "thumbs" / "grid";
            core::perf::reset();

            const auto start = std::chrono::steady_clock::now();
            std::promise<app::Reply> replied;
            dispatcher.dispatch(app::Call{"scan_folders", R"({"paths":[")" + pics.string() + R"("]})"},
                                [&](app::Reply r) { replied.set_value(std::move(r)); });
            if (!replied.get_future().get().ok) die("scan_folders failed");
            for (;;) {
                // The connection guard holds the library's writer: let it go before waiting.
                const auto rows = [&] { return test_writer(db)->query_int64("SELECT COUNT(*) FROM photos"); }();
                if (rows && *rows && **rows >= kFiles && files_in(grid) >= std::size_t(kFiles)) break;
                if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) die("the scan did not end");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(secs);
            total_secs += secs;
            report = core::perf::report();
        }
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    const double mean = total_secs / double(state.iterations());
    state.counters["secs"] = mean;
    state.counters["files_per_s"] = kFiles / mean;
    for (const auto& s : report.stages)
        if (s.count > 0) state.counters[s.name + "_ms"] = s.mean_ms;
    std::fprintf(stderr, "%s\n%s\n", report.line().c_str(), report.timeline().c_str());
}

BENCHMARK(BM_ScanFoldersToStoredThumbnails)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
