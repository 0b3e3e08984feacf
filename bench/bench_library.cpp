/*
 * Builds a SQLite library from fixed random seeds, or reopens an earlier one, and shares it with
 * the benchmarks through one static object. make() adds the folders, fills photos and optionally
 * the sidebar tables in one transaction, applies the date rules and only then hands the open
 * database to the object. The sidebar step addresses photos by id from 1 to the row count, so it
 * must follow the photo rows in an empty library. run_benchmarks() closes the database at its end;
 * the folder goes when the static object is destroyed.
 */
#include "bench_library.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include "test_writer.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::bench {
namespace {

using index::Db;

// Ten years of pictures, many taken in the same second (bursts), two cameras,
// two thirds located, one in twenty a video, one in fifty undated.
bool add_rows(Db& db, const std::vector<std::int64_t>& folders, std::int64_t rows) {
    auto c = test_writer(db);
    auto st = c->prepare(
        "INSERT INTO photos(folder_id, path, size, mtime, width, height, taken_at, exif_at, camera, gps_lat, "
        "gps_lon, kind) VALUES (?1, ?2, ?3, ?4, 4000, 3000, ?5, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return false;
    // The generator is shared by all rows, so adding or removing one draw changes the values of
    // the rows after it.
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> when(1'400'000'000, 1'715'000'000);
    for (std::int64_t i = 0; i < rows; ++i) {
        const bool undated = rng() % 50 == 0;
        // Rounds down to a multiple of four seconds, which makes bursts likelier: 1400000003
        // becomes 1400000000.
        const std::int64_t t = when(rng) / 4 * 4;
        const bool located = rng() % 3 != 0;
        // Rows 0, 10, 20 and so on go to the second folder, so two ids are needed. The mtime is in
        // milliseconds and a minute after t, and is set for undated rows too.
        auto bound = st->bind_many(
            i % 10 == 0 ? folders[1] : folders[0], fmt::format("/bench/photos/{:07}.jpg", i),
            std::int64_t{2'000'000} + i, (t + 60) * 1000,
            undated ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{t},
            std::string(rng() % 2 ? "NIKON D750" : "iPhone 12"),
            located ? std::optional<double>{40.0 + static_cast<double>(rng() % 1000) / 100.0} : std::optional<double>{},
            located ? std::optional<double>{-5.0 + static_cast<double>(rng() % 1000) / 100.0} : std::optional<double>{},
            std::int64_t{rng() % 20 == 0 ? 1 : 0});
        if (!bound || !st->run()) return false;
        // SQLite refuses new bindings on a statement that has run until it is reset.
        st->reset();
    }
    return true;
}

// Machine tags (0 to 3 a row, the first ones commonest), faces (a quarter of
// the rows, one in eight faces without a person), picks, user tags and sharing codes.
bool add_sidebar(Db& db, std::int64_t rows) {
    auto c = test_writer(db);
    // The first matching WHEN wins: id 30 divides by both 10 and 3 and gets 3, not 4.
    if (!c->exec("UPDATE photos SET share = CASE WHEN id % 10 = 0 THEN 3 WHEN id % 3 = 0 THEN 4 ELSE 0 END;"
                 "UPDATE folders SET feeds_master = 1 WHERE path = '/bench/photos';"
                 "INSERT OR REPLACE INTO settings(key, value) VALUES ('master_folder', '/bench/sync');")) {
        return false;
    }
    // Ids start at 1 to match the person drawn for a face below.
    for (int p = 1; p <= kPeople; ++p) {
        if (!c->exec(fmt::format("INSERT INTO people(id, name, centroid) VALUES ({0}, 'Person {0}', x'')", p))) {
            return false;
        }
    }
    // The same tag can be drawn twice for one photo; OR IGNORE keeps that from failing the fill.
    auto tag = c->prepare("INSERT OR IGNORE INTO photo_tags(photo_id, tag, score) VALUES (?1, ?2, 0.5)");
    auto face = c->prepare(
        "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (?1, 0, 0, 1, 1, 1, x'', ?2)");
    auto pick = c->prepare("INSERT INTO picks(photo_id, picked_at) VALUES (?1, ?2)");
    auto utag = c->prepare("INSERT INTO user_tags(photo_id, tag) VALUES (?1, ?2)");
    if (!tag || !face || !pick || !utag) return false;
    std::mt19937_64 rng(43);
    // Resets after a failure as well as a success; a failed bind skips the run.
    const auto one = [](index::sql::Statement& st, const auto&... args) {
        const bool ok = st.bind_many(args...) && st.run();
        st.reset();
        return ok;
    };
    for (std::int64_t id = 1; id <= rows; ++id) {
        for (auto n = rng() % 4; n > 0; --n) {
            // The lower of two draws favours small numbers: tag0 comes up in 39 of 400 draws,
            // tag19 in 1 of 400.
            const auto k = std::min(rng() % kMachineTags, rng() % kMachineTags);
            if (!one(*tag, id, fmt::format("tag{}", k))) return false;
        }
        if (rng() % 4 == 0) {
            for (auto n = 1 + rng() % 2; n > 0; --n) {
                const auto person = rng() % 8 == 0 ? std::optional<std::int64_t>{}
                                                   : std::optional<std::int64_t>{1 + std::int64_t(rng() % kPeople)};
                if (!one(*face, id, person)) return false;
            }
        }
        // The draw is tested first, so the insert runs for about one row in twenty, and only a
        // failed insert ends the fill.
        if (rng() % 20 == 0 && !one(*pick, id, id)) return false;
        for (int k = 0; k < kUserTags; ++k) {
            if (rng() % 10 == 0 && !one(*utag, id, fmt::format("utag{}", k))) return false;
        }
    }
    return true;
}

}  // namespace

// The database is closed before its folder is removed. dir_ is empty after use(), so a library
// that was passed in stays on disk. The mere presence of VEXLO_BENCH_KEEP keeps the folder,
// whatever its value.
BenchLibrary::~BenchLibrary() {
    db_.reset();
    if (!dir_.empty() && !std::getenv("VEXLO_BENCH_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool BenchLibrary::make(const LibraryShape& shape) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexlo-bench-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place. dir_ is set straight after, so the
    // destructor also removes a half-made library.
    if (!mkdtemp(tmpl.data())) return false;
    dir_ = tmpl;
    file_ = dir_ / "vexlo.db";
    rows_ = shape.rows;
    auto db = Db::open(file_);
    if (!db) {
        fmt::print(stderr, "open failed: {}\n", db.error().log_form());
        return false;
    }
    // The order fixes what folders_[0] and folders_[1] mean to add_rows.
    for (const char* path : {"/bench/photos", "/bench/other"}) {
        auto f = index::FolderStore(*db).add_folder(path);
        if (!f) return false;
        folders_.push_back(*f);
    }
    if (!test_writer(*db)->exec("BEGIN")) return false;
    if (!add_rows(*db, folders_, rows_) || (shape.sidebar && !add_sidebar(*db, rows_))) {
        fmt::print(stderr, "could not fill the library\n");
        return false;
    }
    if (!test_writer(*db)->exec("COMMIT")) return false;
    // Rows as the date rules leave them, so that opening measures the usual case: nothing to rewrite.
    if (!index::SettingStore(*db).apply_date_rules(index::SettingStore(*db).date_rules())) return false;
    // Filled last: db() may be used only after make() or use() has returned true.
    db_.emplace(std::move(*db));
    fmt::print(stderr, "library of {} rows in {}\n", rows_, file_.string());
    return true;
}

// Ids are appended to folders_, so call this once, on an object that has not been filled.
bool BenchLibrary::use(const std::filesystem::path& file) {
    file_ = file;
    auto db = Db::open(file);
    if (!db) return false;
    auto rows = index::BrowseStore(*db).count_photos_in({});
    auto folders = index::FolderStore(*db).list_folders();
    if (!rows || !folders || folders->empty()) return false;
    rows_ = *rows;
    for (const auto& f : *folders) folders_.push_back(f.id);
    std::sort(folders_.begin(), folders_.end());  // the order they were made in
    db_.emplace(std::move(*db));
    fmt::print(stderr, "library of {} rows in {}\n", rows_, file_.string());
    return true;
}

std::int64_t rows_from_env(std::int64_t fallback) {
    // Text that is not a number reads as 0 and so gives 1000, as does 250; 50000 stays. The
    // fallback is not raised to that minimum.
    if (const char* env = std::getenv("VEXLO_BENCH_ROWS")) return std::max<std::int64_t>(1000, std::atoll(env));
    return fallback;
}

BenchLibrary& library() {
    static BenchLibrary lib;
    return lib;
}

// Benchmarks must be registered before this call.
int run_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    library().close();
    return 0;
}

}  // namespace vexlo::bench
