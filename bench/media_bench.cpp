// Scheme media routes: cached grid thumbnails answered per second, and video
// throughput in 4 MiB spans, through the router with a real library file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "vexlo/app/app_state.hpp"
#include "vexlo/app/managed_state.hpp"
#include "vexlo/app/media_routes.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::app;

struct Fixture {
    fs::path dir;
    std::shared_ptr<AppState> state;
    ManagedState managed;
    SchemeRouter router{managed};
    std::int64_t photo = 0, video = 0;
    std::uint64_t video_bytes = 64u << 20;

    Fixture() {
        char tmpl[] = "/tmp/vexlo-media-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        state = std::make_shared<AppState>(*db);
        state->thumbs_dir = dir / "thumbs";
        state->thumbs = std::make_shared<image::ThumbService>(image::ThumbService::create(state->thumbs_dir.string(), 2));
        managed.manage(state);
        register_media_routes(router);
        fs::create_directories(dir / "lib");
        auto folder = state->db.add_folder((dir / "lib").string());
        image::Picture pic{1200, 900, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(1200 * 900 * 3, 77)};
        auto jpeg = image::jpeg::encode(pic, 80);
        std::ofstream(dir / "lib" / "p.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        photo = *state->db.upsert_photo(*folder, (dir / "lib" / "p.jpg").string(), 1, 1, core::PhotoMeta{});
        {
            std::ofstream out(dir / "lib" / "v.mp4", std::ios::binary);
            std::string block(1 << 20, 'v');
            for (std::uint64_t i = 0; i < video_bytes >> 20; ++i) out << block;
        }
        core::PhotoMeta meta;
        meta.kind = core::MediaKind::Video;
        video = *state->db.upsert_photo(*folder, (dir / "lib" / "v.mp4").string(), 2, 2, meta);
        get("/grid/" + std::to_string(photo));  // made once; every later answer is the cached file
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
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

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CachedGridThumbnail(benchmark::State& state) {
    auto& f = fixture();
    const std::string path = "/grid/" + std::to_string(f.photo);
    for (auto _ : state) {
        auto r = f.get(path);
        if (r.status != 200) state.SkipWithError("thumbnail not served");
        benchmark::DoNotOptimize(r.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedGridThumbnail)->UseRealTime()->Threads(1)->Threads(4);

void BM_VideoSpans4MiB(benchmark::State& state) {
    auto& f = fixture();
    const std::string path = "/video/" + std::to_string(f.video);
    std::uint64_t at = 0, sent = 0;
    for (auto _ : state) {
        auto r = f.get(path, "bytes=" + std::to_string(at) + "-");
        if (r.status != 206) state.SkipWithError("span not served");
        sent += r.body.size();
        at = (at + r.body.size()) % f.video_bytes;
    }
    state.SetBytesProcessed(std::int64_t(sent));
}
BENCHMARK(BM_VideoSpans4MiB)->UseRealTime();

}  // namespace
