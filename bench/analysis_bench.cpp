// The analysis pipeline's storing cost: one file's row and content keys as the
// pipeline writes them, with the writer's sync level NORMAL (the library's)
// and FULL (for comparison); and whole scan hand-overs of small JPEGs until
// every row and its content keys are stored.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_writer.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

// Times how fast photo rows and their content keys reach the library, first by writing single rows
// straight through the stores, then by handing whole batches of JPEGs to the pipeline and polling
// the database until they are stored. Both work in a temporary folder that is removed afterwards,
// and a failure in setting up the library aborts the program, so no time is reported for work that
// did not happen.
struct Dir {
    Dir() {
        std::string tmpl = (fs::temp_directory_path() / "vexlo-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // path is taken only afterwards.
        if (!mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~Dir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

index::Db open_library(const fs::path& dir, bool full_sync) {
    auto db = index::Db::open(dir / "vexlo.db");
    if (!db) std::abort();
    // SQLite keeps the synchronous level per connection, so it has to be set on the writer, the
    // connection whose commits are measured.
    if (full_sync && !test_writer(*db)->exec("PRAGMA synchronous = FULL")) std::abort();
    return std::move(*db);
}

// One iteration makes two store calls, the row and then its keys, because the keys need the id
// that the first returns. The paths name no real files; only the database is at work.
void BM_StoreOneRow(benchmark::State& state) {
    Dir dir;
    auto db = open_library(dir.path, state.range(0) == 1);
    const auto folder = index::FolderStore(db).add_folder((dir.path / "photos").string());
    if (!folder) std::abort();
    core::PhotoMeta meta;
    meta.width = 4000;
    meta.height = 3000;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string path = (dir.path / "photos" / ("p" + std::to_string(n) + ".jpg")).string();
        auto id =
            index::PhotoStore(db).upsert_photo_dated(*folder, path, 1000 + n, 1'700'000'000'000, meta, std::nullopt);
        if (!id || !index::AnalysisStore(db).set_file_keys(*id, "1000:abc", "def" + std::to_string(n))) std::abort();
        // Gives the next row a new path and second key, so each iteration adds a row instead of
        // updating the last one.
        ++n;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 1 ? "synchronous=FULL" : "synchronous=NORMAL");
}
BENCHMARK(BM_StoreOneRow)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The clock runs from the hand-over until the last row has its hash; making the files, opening the
// library and starting and stopping the pipeline are paused.
void BM_HandOverJpegs(benchmark::State& state) {
    const int files = int(state.range(0));
    image::Picture p;
    p.width = 320;
    p.height = 240;
    for (auto _ : state) {
        state.PauseTiming();
        Dir dir;
        auto db = open_library(dir.path, false);
        const auto folder = index::FolderStore(db).add_folder((dir.path / "photos").string());
        fs::create_directories(dir.path / "photos");
        std::vector<index::scanner::Candidate> candidates;
        for (int i = 0; i < files; ++i) {
            // Fills the picture with one grey value per file: 320 x 240 x 3 = 230,400 bytes of i.
            // The values wrap after 255, so the 200 files used here all differ in content.
            p.pixels.assign(std::size_t(p.width) * p.height * 3, std::uint8_t(i));
            auto bytes = image::jpeg::encode(p, 85);
            const auto path = dir.path / "photos" / ("p" + std::to_string(i) + ".jpg");
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
            candidates.push_back({path.string(), *folder, std::int64_t(bytes->size()), 1'700'000'000'000 + i, false,
                                  core::MediaKind::Photo});
        }
        auto pipeline = analysis::PhotoPipeline::start(analysis::PipelineConfig::create(db, dir.path / "thumbs", {}));
        state.ResumeTiming();
        pipeline->enqueue(candidates);
        for (;;) {
            auto done = test_writer(db)->query_int64("SELECT COUNT(*) FROM photos WHERE hash IS NOT NULL");
            // The checks cover a failed query, then a missing value, then the count; the first two
            // just lead to another poll. There is no time limit, so a file that never gets its
            // hash keeps the loop going.
            if (done && *done && **done >= files) break;
            // The pause keeps polling from competing with the pipeline, at the price of noticing
            // the end about 2 ms late.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.PauseTiming();
        pipeline->stop();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
    // Goes to stderr, so it does not mix with results written to stdout.
    std::fputs((core::perf::report().timeline() + "\n").c_str(), stderr);
}
// Real time, because the work happens on the pipeline's threads while this one mostly sleeps; its
// own CPU time would say little.
BENCHMARK(BM_HandOverJpegs)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
