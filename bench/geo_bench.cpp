// Places from their warm caches: reverse geocoding of 10,000 located photos
// answered from places.db (anchor: the sqlite3 tool running the same 10,000
// lookups on the same file), and map tiles answered by the tile route from
// the disk cache (anchor: cat of the same tile files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/geo/service.hpp"
#include "vexlo/geo/tiles.hpp"

// POSIX leaves it to the program to declare this. posix_spawnp takes the environment as an
// argument, and passing ours on gives the anchor tools the same settings as the benchmark.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vexlo;

// Being noreturn, it lets the fixtures use a result right after checking it, with no further
// branch for the failure.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "geo_bench: %s\n", what);
    std::exit(1);
}

// Every request is a fault here: the caches are warm.
class NoNetwork final : public geo::Fetcher {
public:
    // Counts the call before failing it, so a request shows up in the benchmarks' final check even
    // where the code above swallows the error.
    geo::GeoResult<geo::Bytes> get(const std::string&) override {
        ++calls;
        return geo::geo_fail(geo::GeoError::network("no network in the benchmark"));
    }
    // Goes through get so that slow requests are counted too.
    geo::GeoResult<geo::Bytes> get_slow(const std::string& url) override { return get(url); }
    // Atomic because requests may come from other threads than the one that reads the count at the
    // end.
    std::atomic<int> calls{0};
};

// Runs the program with stdin and stdout as given; seconds taken.
double run_tool(std::vector<std::string> args, const char* stdin_path) {
    // The tool's output goes to /dev/null so that it does not mix with the benchmark report. With
    // no stdin_path the child keeps our stdin.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_path) posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers lead into args, a copy owned by this call, which must not change until the
    // spawn is done. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno, so any value but 0 is
    // a failure.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start the anchor tool");
    int status = 0;
    // Waiting before the clock is read makes the figure cover the whole process, from its start to
    // its exit.
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A tool that was killed or gave up early would leave a short time and a false ratio, so the
    // run stops instead.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the anchor tool failed");
    return std::chrono::duration<double>(end - start).count();
}

struct Located {
    double lat, lon;
};

struct PlacesFixture {
    static constexpr int kPhotos = 10000;
    fs::path dir;
    std::shared_ptr<NoNetwork> network = std::make_shared<NoNetwork>();
    // Held by pointer so that the destructor can close the service before its folder is deleted.
    std::unique_ptr<geo::PlaceService> places;
    std::vector<Located> photos;

    PlacesFixture() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vexlo-geo-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto cache = geo::PlaceCache::open(dir / "places.db");
        if (!cache) die("cannot open the place cache");
        // The fixed seed gives the same coordinates on each run, which keeps runs comparable.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> lat(-60, 70), lon(-180, 180);
        // Being local to the constructor, the stream is flushed and closed when it ends, before
        // sqlite3 reads the script.
        std::ofstream script(dir / "lookups.sql");
        for (int i = 0; i < kPhotos; ++i) {
            const Located p{lat(rng), lon(rng)};
            photos.push_back(p);
            // Has to equal the key place_for looks up for the language "en"; a mismatch would miss
            // the cache and end in a request.
            const std::string key = geo::place_key(p.lat, p.lon) + "|en";
            // Indexes divisible by 3 get no landmark, so both kinds of entry are read. Towns
            // repeat every 500 photos, so 20 photos share each one.
            geo::Place place{i % 3 ? std::optional<std::string>("Landmark " + std::to_string(i)) : std::nullopt,
                             "Town " + std::to_string(i % 500) + ", State, Country"};
            if (!cache->put(key, place)) die("cannot fill the place cache");
            script << "SELECT found, landmark, locality FROM places WHERE key = '" << key << "';\n";
        }
        places = std::make_unique<geo::PlaceService>(network, std::move(*cache), geo::PlaceEndpoints{});
    }
    ~PlacesFixture() {
        // The service goes first so that places.db is no longer in its hands when the folder is
        // removed. The error code keeps a failed removal from throwing out of the destructor.
        places.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on first use and then kept, since the library may call a benchmark function several times
// while it settles the number of iterations.
PlacesFixture& places_fixture() {
    static PlacesFixture f;
    return f;
}

void BM_ReverseGeocodeWarmCache(benchmark::State& state) {
    auto& f = places_fixture();
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        // The anchor runs inside the loop, next to our own pass, but outside the span given to
        // SetIterationTime.
        anchor += run_tool({"sqlite3", (f.dir / "places.db").string()}, (f.dir / "lookups.sql").c_str());
        const auto start = std::chrono::steady_clock::now();
        for (const auto& p : f.photos) {
            auto got = f.places->place_for("en", p.lat, p.lon);
            // Two things can go wrong: the lookup fails, or it succeeds with no place in it. Each
            // photo was put in the cache, so either one ends the benchmark.
            if (!got || !*got) {
                state.SkipWithError("a lookup was not answered from the cache");
                return;
            }
            benchmark::DoNotOptimize(got->value().locality);
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ours += secs;
        state.SetIterationTime(secs);
    }
    if (f.network->calls.load() != 0) state.SkipWithError("the warm cache made requests");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * PlacesFixture::kPhotos);
    state.counters["sqlite3_s"] = anchor / static_cast<double>(state.iterations());
    // Both sums cover the same iterations, so they divide directly: 0.2 s of ours over 0.4 s of
    // sqlite3 gives 0.5.
    state.counters["vs_sqlite3"] = ours / anchor;
}
// Manual time is needed because the loop also contains the anchor. The two seconds count our time
// alone, so the benchmark takes longer than that on the clock.
BENCHMARK(BM_ReverseGeocodeWarmCache)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct TilesFixture {
    static constexpr int kTiles = 1024;  // zoom 5: 32 x 32, about 16 KiB each
    fs::path dir;
    std::shared_ptr<NoNetwork> network = std::make_shared<NoNetwork>();
    std::shared_ptr<app::AppState> state;
    app::ManagedState managed;
    // Declared after managed, which it is built from; members are constructed in the order of
    // their declaration.
    app::SchemeRouter router{managed};
    std::vector<std::string> paths;  // route paths
    std::vector<std::string> files;  // the same tiles on disk

    TilesFixture() {
        char tmpl[] = "/tmp/vexlo-tile-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        if (!db) die("cannot open the library");
        std::mt19937 rng(11);
        for (int x = 0; x < 32; ++x)
            for (int y = 0; y < 32; ++y) {
                // The folder layout has to match what the tile service reads: tiles/5/3/7.png is
                // the file behind the route /tile/5/3/7.
                const fs::path file = dir / "tiles" / "5" / std::to_string(x) / (std::to_string(y) + ".png");
                fs::create_directories(file.parent_path());
                // Sizes run from 12,288 to 20,479 bytes. The content is random and not a real PNG,
                // which is enough here because just the status and a non-empty body are checked.
                std::string bytes(12 * 1024 + rng() % (8 * 1024), '\0');
                for (auto& b : bytes) b = static_cast<char>(rng());
                std::ofstream(file, std::ios::binary) << bytes;
                paths.push_back("/tile/5/" + std::to_string(x) + "/" + std::to_string(y));
                files.push_back(file.string());
            }
        state = std::make_shared<app::AppState>(*db);
        state->tiles = std::make_shared<geo::TileService>(dir / "tiles", network, "http://127.0.0.1:9", 2);
        managed.manage(state);
        app::register_media_routes(router);
    }
    ~TilesFixture() {
        state.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TilesFixture& tiles_fixture() {
    static TilesFixture f;
    return f;
}

// Every tile asked at once, as a map does when it opens; the time until the last answer.
void BM_TileRouteFromDisk(benchmark::State& state) {
    auto& f = tiles_fixture();
    double ours = 0, anchor = 0;
    std::vector<std::string> cat{"cat", "--"};
    cat.insert(cat.end(), f.files.begin(), f.files.end());
    for (auto _ : state) {
        anchor += run_tool(cat, nullptr);
        // The callbacks hold these locals by reference, so the iteration must not end before the
        // last answer has arrived.
        std::mutex mu;
        std::condition_variable cv;
        // The full count is set before the first request: counting up while asking could reach
        // zero early if answers came in at once.
        int left = TilesFixture::kTiles, bad = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : f.paths)
            f.router.handle(app::SchemeRequest{path, std::nullopt, {}}, [&](app::SchemeResponse r) {
                // The lock allows for answers on other threads. A bad answer still lowers left, or
                // the wait below would not end. Notifying under the lock keeps the waiting thread
                // from leaving and destroying cv during the call.
                std::lock_guard lock(mu);
                if (r.status != 200 || r.body.empty()) ++bad;
                if (--left == 0) cv.notify_one();
            });
        {
            std::unique_lock lock(mu);
            // The condition is tested before sleeping, so a last answer that came before the wait
            // is not missed.
            cv.wait(lock, [&] { return left == 0; });
        }
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (bad) {
            state.SkipWithError("a tile was not served from disk");
            return;
        }
        ours += secs;
        state.SetIterationTime(secs);
    }
    // A tile fetched over the network would not be a disk read, so a single request voids the
    // result.
    if (f.network->calls.load() != 0) state.SkipWithError("the disk cache made requests");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * TilesFixture::kTiles);
    state.counters["cat_s"] = anchor / static_cast<double>(state.iterations());
    state.counters["vs_cat"] = ours / anchor;
}
BENCHMARK(BM_TileRouteFromDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
