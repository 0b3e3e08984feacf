// Scheme media routes: cached grid thumbnails answered per second, and video
// throughput in 4 MiB spans, through the router with a real library file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "test_writer.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::app;

// One library on disk that holds a single JPEG and a single large file registered as a video, with
// a bare router over its state. There is no App and no dispatcher here, so what is timed is the
// routes' own work.
struct Fixture {
    fs::path dir;
    std::shared_ptr<AppState> state;
    ManagedState managed;
    // Takes a reference to managed, so it must stay declared below it: members are built in order
    // of declaration and destroyed in reverse.
    SchemeRouter router{managed};
    std::int64_t photo = 0, video = 0;
    // 64 << 20 is 67,108,864 bytes. The same number sets how much is written to v.mp4 and where
    // the span benchmark wraps round, so the two cannot drift apart.
    std::uint64_t video_bytes = 64u << 20;

    Fixture() {
        // A writable array and not a string literal, since mkdtemp overwrites the X's in place.
        char tmpl[] = "/tmp/vexlo-media-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        state = std::make_shared<AppState>(*db);
        state->thumbs_dir = dir / "thumbs";
        state->thumbs =
            std::make_shared<image::ThumbService>(image::ThumbService::create(state->thumbs_dir.string(), 2));
        managed.manage(state);
        register_media_routes(router);
        fs::create_directories(dir / "lib");
        auto folder = index::FolderStore(state->db).add_folder((dir / "lib").string());
        // A flat grey picture: 1200 * 900 * 3 = 3,240,000 bytes, all 77.
        image::Picture pic{1200, 900, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(1200 * 900 * 3, 77)};
        auto jpeg = image::jpeg::encode(pic, 80);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the first thumbnail request reads the file.
        std::ofstream(dir / "lib" / "p.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        photo = *index::PhotoStore(state->db).upsert_photo(*folder, (dir / "lib" / "p.jpg").string(), 1, 1,
                                                           core::PhotoMeta{});
        {
            // The inner scope closes the stream, so all 64 blocks of 1 MiB are on disk before a
            // span is asked for. The bytes are not a playable video; the benchmark looks at the
            // status and the body's length alone.
            std::ofstream out(dir / "lib" / "v.mp4", std::ios::binary);
            std::string block(1 << 20, 'v');
            for (std::uint64_t i = 0; i < video_bytes >> 20; ++i) out << block;
        }
        core::PhotoMeta meta;
        meta.kind = core::MediaKind::Video;
        video = *index::PhotoStore(state->db).upsert_photo(*folder, (dir / "lib" / "v.mp4").string(), 2, 2, meta);
        get("/grid/" + std::to_string(photo));  // made once; every later answer is the cached file
    }
    // Runs at normal program exit, since the one Fixture is a function static. The error_code
    // overload keeps a failed removal from throwing out of a destructor. Members are still alive
    // here, so the database is removed while open, which POSIX allows.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Turns the router's callback into a blocking call: the callback fills the promise and f.get()
    // waits for it, on whichever thread the answer comes. Capturing p by reference depends on that
    // wait, which keeps this frame alive. A route must answer exactly once: with no answer this
    // hangs, and a second set_value throws.
    SchemeResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
        SchemeRequest req;
        req.path = path;
        if (range) req.headers.emplace_back("range", *range);
        std::promise<SchemeResponse> p;
        auto f = p.get_future();
        router.handle(req, [&p](SchemeResponse r) { p.set_value(std::move(r)); });
        return f.get();
    }
};

// The first caller builds the fixture and the others wait for it, as the language makes a local
// static's initialisation thread-safe. That matters with Threads(4), where four threads may arrive
// together and then share one router.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CachedGridThumbnail(benchmark::State& state) {
    auto& f = fixture();
    const std::string path = "/grid/" + std::to_string(f.photo);
    for (auto _ : state) {
        auto r = f.get(path);
        // Marks the run as failed, so that quick error replies cannot pass for a high rate.
        if (r.status != 200) state.SkipWithError("thumbnail not served");
        benchmark::DoNotOptimize(r.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time, because get() blocks on a future: the calling thread's CPU time would leave out the
// wait and work done on other threads. One thread against four shows how the rate grows with
// parallel requests.
BENCHMARK(BM_CachedGridThumbnail)->UseRealTime()->Threads(1)->Threads(4);

void BM_VideoSpans4MiB(benchmark::State& state) {
    auto& f = fixture();
    const std::string path = "/video/" + std::to_string(f.video);
    std::uint64_t at = 0, sent = 0;
    for (auto _ : state) {
        // The range has no end, so the route chooses the span's length and the next request starts
        // where the last body stopped. With spans of 4 MiB, 16 requests walk the 64 MiB file.
        auto r = f.get(path, "bytes=" + std::to_string(at) + "-");
        // 206 is HTTP's Partial Content; a plain 200 would mean that the range was not applied.
        if (r.status != 206) state.SkipWithError("span not served");
        sent += r.body.size();
        // The modulo brings the offset back to 0 once the last span reaches the end of the file,
        // so a range never starts at or past the end, which HTTP answers with 416.
        at = (at + r.body.size()) % f.video_bytes;
    }
    // Bytes really received, not iterations times 4 MiB, so a shorter span counts for what it
    // held.
    state.SetBytesProcessed(std::int64_t(sent));
}
BENCHMARK(BM_VideoSpans4MiB)->UseRealTime();

}  // namespace

namespace {

class NullShell : public Shell {
public:
    // Runs the task at once on the calling thread, so it has finished when post_main returns.
    // There is no event loop here that could run it later.
    void post_main(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    core::Status show_window(const WindowConfig&) override { return {}; }
};

// The shell as the desktop host has it: one App, its scheme router and the
// standard command table, over a library of a few thousand rows.
struct Busy {
    fs::path dir;
    // The order of these members matters: app is built on shell and dispatcher on app, and they
    // are torn down the other way round.
    NullShell shell;
    App app{shell, AppOptions{{"vexlo"}, {}}};
    Dispatcher dispatcher{app, standard_commands()};
    std::int64_t photo = 0;

    Busy() {
        char tmpl[] = "/tmp/vexlo-media-busy-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        auto state = std::make_shared<AppState>(*db);
        state->thumbs_dir = dir / "thumbs";
        state->thumbs =
            std::make_shared<image::ThumbService>(image::ThumbService::create(state->thumbs_dir.string(), 2));
        state->activity = std::make_shared<core::Activity>(std::make_shared<core::SystemClock>());
        fs::create_directories(dir / "lib");
        auto folder = index::FolderStore(state->db).add_folder((dir / "lib").string());
        image::Picture pic{1200, 900, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(1200 * 900 * 3, 77)};
        auto jpeg = image::jpeg::encode(pic, 80);
        std::ofstream(dir / "lib" / "p.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        {
            // Rows written in one transaction: one statement alone costs a full sync.
            auto c = test_writer(state->db);
            // Called on the spot, this lambda gives the seeding one result: the first failing step
            // returns its error and skips COMMIT, so a partly filled library is never committed.
            const auto seeded = [&]() -> core::Status {
                if (auto begun = c->exec("BEGIN"); !begun) return begun;
                auto st = c->prepare(
                    "INSERT INTO photos(folder_id, path, size, mtime, taken_at, kind) VALUES (?1, ?2, 1, 1, ?3, 0)");
                if (!st) return core::fail(st.error());
                for (std::int64_t i = 0; i < 5000; ++i) {
                    // Binds ?1 to ?3. The paths need no files behind them, as the rows are there
                    // for the commands to list. taken_at rises by 3600 a row, from 1,600,000,000
                    // to 1,617,996,400; counted in seconds that is a photo an hour over some 208
                    // days, which gives the day groups something to group.
                    if (auto bound =
                            st->bind_many(*folder, "/bench/x" + std::to_string(i) + ".jpg", 1'600'000'000 + i * 3600);
                        !bound)
                        return bound;
                    if (auto ran = st->run(); !ran) return ran;
                    // SQLite refuses new bindings on a statement that has run and not been reset,
                    // so the next round depends on this.
                    st->reset();
                }
                return c->exec("COMMIT");
            }();
            // Stops the program, since latencies measured over an empty library would look like a
            // valid result.
            if (!seeded) {
                std::fprintf(stderr, "media bench: the library cannot be seeded: %s\n",
                             seeded.error().log_form().c_str());
                std::abort();
            }
        }
        // The one row with a real file behind it, and the one whose thumbnail is timed. It is
        // written after the writer's scope has closed.
        photo = *index::PhotoStore(state->db).upsert_photo(*folder, (dir / "lib" / "p.jpg").string(), 1, 1,
                                                           core::PhotoMeta{});
        app.managed().manage(std::make_shared<find::FindState>());
        app.managed().manage(std::make_shared<find::FindJob>());
        register_media_routes(app.scheme());
        // The get() that follows needs both this state and the routes. It makes the thumbnail
        // ahead of the timed loop, so that the loop meets the cached file.
        app.managed().manage(state);
        get("/grid/" + std::to_string(photo));
    }
    ~Busy() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    SchemeResponse get(const std::string& path) {
        std::promise<SchemeResponse> p;
        auto f = p.get_future();
        app.scheme().handle(SchemeRequest{path, std::nullopt, {}},
                            [&p](SchemeResponse r) { p.set_value(std::move(r)); });
        return f.get();
    }
};

// A cached grid thumbnail while another thread runs synchronous library
// commands (a page of the grid, its count and its day groups) back to back.
void BM_CachedThumbnailLatencyUnderCommands(benchmark::State& state) {
    // Built when this benchmark first runs and kept for the later calls, since the library may
    // call the function several times while it settles on an iteration count.
    static Busy busy;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> commands{0};
    std::thread caller([&] {
        const char* calls[][2] = {
            {"list_photos", R"({"offset":0,"limit":200})"}, {"count_photos", "{}"}, {"list_day_groups", "{}"}};
        // Takes the three commands in turn. The flag is looked at between commands, so join()
        // waits for the one in progress. Relaxed order is enough: no other data hangs on the flag,
        // and join() makes the final count visible.
        for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            auto& c = calls[i % 3];
            busy.dispatcher.dispatch(Call{c[0], c[1]}, [](Reply r) { benchmark::DoNotOptimize(r.json.data()); });
            commands.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const std::string path = "/grid/" + std::to_string(busy.photo);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto r = busy.get(path);
        // The clock is read while the argument is evaluated, before push_back stores it, so growth
        // of the vector past its 65,536 reserved slots falls in no sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (r.status != 200) state.SkipWithError("thumbnail not served");
    }
    // Must come before join(), or the caller thread would loop for ever. The join in turn must
    // come before the atomics and busy's use by that thread go out of reach.
    stop = true;
    caller.join();
    std::sort(micros.begin(), micros.end());
    // Picks a sample by rank, rounded down, and needs the sorted order made above. With 1,000
    // samples at(0.99) is index 0.99 * 999 = 989.01, so 989. No samples gives 0, which also avoids
    // size() - 1 wrapping round.
    auto at = [&](double q) { return micros.empty() ? 0.0 : micros[std::size_t(q * double(micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    // kIsRate divides the count by the run's time, which shows how much command load the latencies
    // were measured under.
    state.counters["commands_per_s"] = benchmark::Counter(double(commands.load()), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
}
// Two seconds at least, because p99 rests on the slowest hundredth of the samples and needs many
// of them to be steady.
BENCHMARK(BM_CachedThumbnailLatencyUnderCommands)->UseRealTime()->MinTime(2.0);

}  // namespace
