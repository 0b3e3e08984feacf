// The mosaic tool through its commands and the viewer route, on a real
// library of small photos.
#include <sys/stat.h>

#include <future>

#include "library_fixture.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/image/mosaic_render.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {
namespace {

// The commands, the viewer route and the core functions all work on the one MosaicJob held by
// AppState. Tests reach it through job() to set its flags, count decodes or remove its files.
class MosaicCommandsTest : public testing::LibraryCommandTest {
protected:
    // A 64 x 48 JPEG of one colour, stored as a photo with its real size and time.
    std::int64_t tile_photo(const std::string& name, image::mosaic::Rgb c) {
        const auto dir = home_ / "tiles";
        std::filesystem::create_directories(dir);
        image::Picture pic{64, 48, image::PixelLayout::Rgb8, {}};
        // Three bytes for each of the 3072 pixels, 9216 in all, which is what an Rgb8 picture of
        // this size must hold.
        for (int i = 0; i < 64 * 48; ++i) pic.pixels.insert(pic.pixels.end(), c.begin(), c.end());
        auto bytes = image::jpeg::encode(pic, 90);
        EXPECT_TRUE(bytes);
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        // Size and time are read back from the finished file so that the library row agrees with
        // the disk. The time is stored in milliseconds but built from whole seconds, so the
        // fraction is dropped.
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        core::PhotoMeta m;
        // add_folder runs again for every photo with the same directory, and the helper relies on
        // getting an id each time.
        auto id =
            index::PhotoStore(db()).upsert_photo(*index::FolderStore(db()).add_folder(dir.string()), path.string(),
                                                 std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000, m);
        EXPECT_TRUE(id);
        // Gives 0 when the row could not be stored; the EXPECT above has then already failed the
        // test.
        return id ? *id : 0;
    }
    // Red rises by 12 as green falls by 12, from {0, 255, 90} to {228, 27, 90}, so no two tiles
    // share a colour. Past 21 the product no longer fits a byte, as 22 * 12 is 264.
    std::vector<std::int64_t> twenty() {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 20; ++i)
            ids.push_back(
                tile_photo(std::to_string(i) + ".jpg", {std::uint8_t(i * 12), std::uint8_t(255 - i * 12), 90}));
        return ids;
    }
    // The arguments of a draft or build, with the whole library as the source of tiles. Page and
    // tile sizes are in millimetres, and dpi turns them into pixels.
    static nlohmann::json design(std::int64_t target, double w_mm, double h_mm, double tile_mm, int dpi = 300) {
        return {{"source", {{"which", "library"}}},
                {"target", target},
                {"focus_x", 0.5},
                {"focus_y", 0.5},
                {"zoom", 1},
                {"paper_w_mm", w_mm},
                {"paper_h_mm", h_mm},
                {"dpi", dpi},
                {"tile_mm", tile_mm},
                {"gap", 2},
                {"blend", 0.2}};
    }
    // Turns the callback of the scheme handler into a plain return value. The promise is shared so
    // that the lambda can be copied. This function holds a reference too, so a handler that never
    // answers leaves the test waiting in get().
    SchemeResponse get(const std::string& path) {
        auto promise = std::make_shared<std::promise<SchemeResponse>>();
        auto future = promise->get_future();
        app_->scheme().handle(SchemeRequest{path, std::nullopt, {}},
                              [promise](SchemeResponse r) { promise->set_value(std::move(r)); });
        return future.get();
    }
    MosaicJob& job() { return *app_->managed().get<AppState>()->mosaic; }
};

TEST_F(MosaicCommandsTest, IdleStatusAndLimits) {
    EXPECT_EQ(call("mosaic_status").text, R"({"phase":"idle","done":0,"total":0})");
    const auto target = tile_photo("target.jpg", {10, 20, 30});
    // The count follows whole pixels, not millimetres. At 300 dpi 600 mm is about 7087 pixels and
    // 1 mm about 12, which gives 590 whole tiles a side and 590 * 590 = 348100. The limits are
    // reported although no tiles exist yet, so they are checked before the tiles are looked for.
    EXPECT_EQ(error("mosaic_draft", {{"args", design(target, 600, 600, 1)}}),
              "That would be 348100 tiles; the most is 250000. Choose a bigger tile size or a smaller page.");
    EXPECT_EQ(error("mosaic_draft", {{"args", design(target, 100, 100, 10, 601)}}),
              "The resolution must be between 72 and 600 dpi.");
    // The target itself is in the library, but mosaic_index has not run in this test, and the
    // draft finds nothing to use.
    EXPECT_EQ(error("mosaic_draft", {{"args", design(target, 100, 100, 10)}}),
              "No photos are available to use as tiles.");
    nlohmann::json bad = design(target, 100, 100, 10);
    bad["source"] = {{"which", "attic"}};
    EXPECT_EQ(error("mosaic_index", {{"source", bad["source"]}}), "\"attic\" is not a place to take tiles from.");
    // The source "tag" needs to say which tag; without one it is refused and not treated as an
    // empty set.
    EXPECT_EQ(error("mosaic_index", {{"source", {{"which", "tag"}}}}), "No tag was chosen.");
}

TEST_F(MosaicCommandsTest, IndexDraftBuildAndView) {
    const auto ids = twenty();
    // Before the first build the viewer route has nothing to show and answers 404 with no body.
    EXPECT_EQ(get("/mosaic/0/0/0").status, 404);
    EXPECT_TRUE(get("/mosaic/0/0/0").body.empty());

    EXPECT_EQ(call("mosaic_index", {{"source", {{"which", "library"}}}}).text, R"({"candidates":20,"skipped":0})");
    auto progress = events("mosaic-index");
    ASSERT_FALSE(progress.empty());
    // Only the first and last reports are fixed: 0 of 20 before any work and 20 of 20 at the end.
    EXPECT_EQ(progress.front().payload, (nlohmann::json{{"done", 0}, {"total", 20}}));
    EXPECT_EQ(progress.back().payload, (nlohmann::json{{"done", 20}, {"total", 20}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tile_sigs"), 20);
    // Nothing left to do: one report of (0, 0).
    EXPECT_EQ(ok("mosaic_index", {{"source", {{"which", "picked"}}}}),
              (nlohmann::json{{"candidates", 0}, {"skipped", 0}}));

    // At 300 dpi the page is 2362 x 3543 pixels and a 15 mm tile about 177, so 13 columns and 20
    // rows fit, 260 tiles. Twenty photos fill them, so photos repeat.
    const auto draft = ok("mosaic_draft", {{"args", design(ids[3], 200, 300, 15)}});
    EXPECT_EQ(draft["cols"], 13);
    EXPECT_EQ(draft["rows"], 20);
    EXPECT_EQ(draft["tiles"], 260);
    EXPECT_EQ(draft["photos"], 20);
    EXPECT_LE(draft["gap_used"].get<int>(), 2);
    // rfind with position 0 can match only at the start, so this checks the prefix "t", the
    // target's id and a dash.
    EXPECT_EQ(draft["key"].get<std::string>().rfind("t" + std::to_string(ids[3]) + "-", 0), 0u);
    EXPECT_EQ(draft["jpeg_base64"].get<std::string>().rfind("/9j/", 0), 0u);  // FF D8 FF
    // The same target, focus, zoom and grid: no second decode.
    const auto decodes = mosaic::target_decodes(job());
    nlohmann::json other_gap = design(ids[3], 200, 300, 15);
    other_gap["gap"] = 1;
    // The gap is part of the key, so a new gap gives a new key, while the decoded target is used
    // again.
    EXPECT_NE(ok("mosaic_draft", {{"args", other_gap}})["key"], draft["key"]);
    EXPECT_EQ(mosaic::target_decodes(job()), decodes);

    const auto built = ok("mosaic_build", {{"args", design(ids[3], 200, 300, 15)}});
    EXPECT_EQ(built["width"], 2362);
    EXPECT_EQ(built["height"], 3543);
    EXPECT_EQ(built["dpi"], 300);
    // Five levels are numbered 0 to 4; the route checks below find level 4 and get 404 for level
    // 5.
    EXPECT_EQ(built["levels"], 5);
    EXPECT_EQ(built["cols"], 13);
    EXPECT_EQ(built["rows"], 20);
    // The same design gives the same key in a draft and in a build.
    EXPECT_EQ(built["key"], draft["key"]);
    EXPECT_EQ(ok("get_mosaic_built"), built);
    EXPECT_FALSE(events("mosaic-preview").empty());
    EXPECT_EQ(events("mosaic-build").back().payload["done"], events("mosaic-build").back().payload["total"]);
    // Once a build has ended the phase is idle again, but the counts of its last report stay.
    EXPECT_EQ(call("mosaic_status").text, R"({"phase":"idle","done":)" +
                                              events("mosaic-build").back().payload["done"].dump() + R"(,"total":)" +
                                              events("mosaic-build").back().payload["total"].dump() + "}");

    const auto tile = get("/mosaic/0/0/0");
    EXPECT_EQ(tile.status, 200);
    // The path names no particular build, so a stored copy could show an earlier mosaic after the
    // next build; no-store prevents that.
    EXPECT_EQ(tile.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/jpeg"},
                                                                              {"Cache-Control", "no-store"}}));
    EXPECT_EQ(tile.body.substr(0, 2), "\xff\xd8");
    struct Route {
        const char* path;
        int status;
    };
    // The answers fit a reading that skips each part which is not an unsigned 32-bit number and
    // then needs three. 1/a/0/0 becomes 1, 0, 0. 4294967296 is 2^32 and drops out, leaving 0, 0,
    // 0, while -1/0/0 keeps only two. A plus sign, a leading zero and a closing slash are
    // accepted. 4/99/0 has three numbers but lies outside the picture.
    for (const Route& r : std::initializer_list<Route>{{"/mosaic/1/2", 404},
                                                       {"/mosaic/1/a/0/0", 200},
                                                       {"/mosaic/-1/0/0", 404},
                                                       {"/mosaic/+2/01/0", 200},
                                                       {"/mosaic/4/0/0/", 200},
                                                       {"/mosaic/4/99/0", 404},
                                                       {"/mosaic/4294967296/0/0/0", 200},
                                                       {"/mosaic/5/0/0", 404}})
        EXPECT_EQ(get(r.path).status, r.status) << r.path;

    // The built mosaic saved as a picture of the user's own, beside nothing.
    const nlohmann::json choice{{"dir", (home_ / "out").string()},
                                {"name", "mosaic"},
                                {"format", "png"},
                                {"quality", 92},
                                {"tag", ""},
                                {"library", false},
                                {"show", false}};
    std::filesystem::create_directories(home_ / "out");
    const auto saved = ok("mosaic_save", {{"choice", choice}});
    EXPECT_EQ(saved, (home_ / "out" / "mosaic.png").string());
    // The sizes are compared, not the bytes. full.png is the finished picture that the build
    // leaves in mosaic_dir.
    EXPECT_EQ(std::filesystem::file_size(saved.get<std::string>()),
              std::filesystem::file_size(job().mosaic_dir / "full.png"));

    // The record needs its picture.
    std::filesystem::remove(job().mosaic_dir / "full.png");
    EXPECT_TRUE(ok("get_mosaic_built").is_null());
    EXPECT_EQ(error("mosaic_save", {{"choice", choice}}), "Build the mosaic first.");
}

TEST_F(MosaicCommandsTest, OneJobAtATimeAndCancel) {
    const auto ids = twenty();
    job().busy = true;  // a job of another caller holds the gate
    EXPECT_EQ(error("mosaic_build", {{"args", design(ids[0], 100, 100, 10)}}), "A mosaic is already being made.");
    EXPECT_EQ(error("mosaic_index", {{"source", {{"which", "library"}}}}), "A mosaic is already being made.");
    // The flag has to be cleared by hand, as no running job will do it; otherwise every later
    // index or build in this test would be refused.
    job().busy = false;

    // A cancel before the workers start: nothing indexed, the reply says so.
    job().cancel = true;
    // index_core is called directly because it has to start with the cancel flag already set. The
    // mosaic_index command below succeeds although nothing here clears the flag.
    auto cancelled = mosaic::index_core(db(), job(), {}, {});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().text(), "Cancelled.");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM tile_sigs"), 0);
    // Cancelling with no job running is no error: the reply is null, and the next index is not
    // stopped by it.
    EXPECT_TRUE(call("mosaic_cancel").value.is_null());
    // The next job starts afresh.
    EXPECT_EQ(ok("mosaic_index", {{"source", {{"which", "library"}}}})["candidates"], 20);

    // A build stopped at its first report keeps no new record.
    const auto first = ok("mosaic_build", {{"args", design(ids[0], 100, 100, 10)}});
    // The callback returns false at the first report, which ends the build. The target is ids[1],
    // not ids[0], so a record replaced by this build would differ from first.
    auto stop =
        mosaic::build_core(db(), job(), *core::json::read_text<mosaic::DraftArgs>(design(ids[1], 100, 100, 10).dump()),
                           [](std::uint64_t, std::uint64_t) { return false; }, {});
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().text(), "Cancelled.");
    EXPECT_EQ(ok("get_mosaic_built"), first);
    // The viewer still finds a tile, so the stopped build has not taken the earlier mosaic away.
    EXPECT_EQ(get("/mosaic/0/0/0").status, 200);
}

TEST_F(MosaicCommandsTest, DocumentsAndBuiltRecord) {
    EXPECT_TRUE(ok("get_mosaic").is_null());
    // Exactly 1,000,000 characters are accepted and one more is refused. The text is not JSON, so
    // the document is kept as it stands without being parsed.
    const std::string doc(1'000'000, 'x');
    EXPECT_TRUE(call("set_mosaic", {{"doc", doc}}).ok);
    EXPECT_EQ(ok("get_mosaic"), doc);
    EXPECT_EQ(error("set_mosaic", {{"doc", doc + "x"}}), "The mosaic settings are too big to keep.");

    std::filesystem::create_directories(job().mosaic_dir);
    // Three letters are enough here: get_mosaic_built needs the file to be present but does not
    // decode it.
    std::ofstream(job().mosaic_dir / "full.png") << "png";
    ASSERT_TRUE(index::SettingStore(db()).set_setting("mosaic_built",
                                                      R"({"key":"k","width":1,"height":2,"dpi":300,"levels":1})"));
    // built_at, cols and rows may be missing from a stored record and are then given as 0.
    EXPECT_EQ(call("get_mosaic_built").text,
              R"({"key":"k","width":1,"height":2,"dpi":300,"levels":1,"built_at":0,"cols":0,"rows":0})");
    // Without height, dpi and levels the record is not filled with zeros; the whole answer is
    // null.
    ASSERT_TRUE(index::SettingStore(db()).set_setting("mosaic_built", R"({"key":"k","width":1})"));
    EXPECT_TRUE(ok("get_mosaic_built").is_null());
}

}  // namespace
}  // namespace vexlo::app
