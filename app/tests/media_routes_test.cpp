// The media routes through the real router, library file, thumbnail service
// and JPEG codec, each fixture in a temporary folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/request_thread.hpp"
#include "test_writer.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/media_routes.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::app;

namespace {

// Holds a library, a thumbnail service and a router without starting the whole application. A
// request goes from get through get_request into the router, whose handlers find the AppState
// through `managed`; the reply comes back through a promise, so routes that answer on another
// thread are tested the same way as those that answer at once.
class MediaRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so this has to be a writable array.
        char tmpl[] = "/tmp/vexlo-media-XXXXXX";
        dir = ::mkdtemp(tmpl);
        auto db = index::Db::open(dir / "vexlo.db");
        ASSERT_TRUE(db);
        state = std::make_shared<AppState>(*db);
        // The folders are set before the thumbnail service is made, because the service is given
        // thumbs_dir when it is created.
        state->thumbs_dir = dir / "thumbs";
        state->posters_dir = dir / "posters";
        state->faces_dir = dir / "faces";
        state->thumbs =
            std::make_shared<image::ThumbService>(image::ThumbService::create(state->thumbs_dir.string(), 2));
        // The state is registered before any request is made; a router whose ManagedState is empty
        // answers 503.
        managed.manage(state);
        register_media_routes(router);
        auto folder = index::FolderStore(state->db).add_folder((dir / "lib").string());
        ASSERT_TRUE(folder);
        folder_id = *folder;
        fs::create_directories(dir / "lib");
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Adds a library row with the fixed size 1234 and modification time 5678, whatever the file
    // really holds. Names of derived files contain these numbers, for example "<id>-5678-1234.jpg"
    // for a poster. With write_jpeg false there is a row but no file, which is how the tests get
    // missing photos and videos without content.
    std::int64_t add_photo(const std::string& name, core::MediaKind kind, bool write_jpeg) {
        const fs::path file = dir / "lib" / name;
        if (write_jpeg) {
            // The buffer must hold width times height times three bytes for Rgb8, here 600 * 400 *
            // 3 = 720000.
            image::Picture pic{600, 400, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(600 * 400 * 3, 120)};
            auto bytes = image::jpeg::encode(pic, 80);
            EXPECT_TRUE(bytes);
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
        core::PhotoMeta meta;
        meta.kind = kind;
        auto id = index::PhotoStore(state->db).upsert_photo(folder_id, file.string(), 1234, 5678, meta);
        EXPECT_TRUE(id);
        return *id;
    }

    // A shorthand for requests without a query string; those that need one build a SchemeRequest
    // and call get_request.
    SchemeResponse get(const std::string& path, std::optional<std::string> range = std::nullopt) {
        SchemeRequest req;
        req.path = path;
        if (range) req.headers.emplace_back("Range", *range);
        return get_request(req);
    }

    // Sends the request, waits for the reply and checks that it came exactly once. Tests may call
    // it from several threads, as everything it changes itself is local to the call.
    SchemeResponse get_request(const SchemeRequest& req) {
        const std::string& path = req.path;
        // The counter and the promise are shared with the callback because a late answer may
        // arrive after this function has given up and returned.
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto promise = std::make_shared<std::promise<SchemeResponse>>();
        auto future = promise->get_future();
        // Only the first answer fulfils the promise. A second set_value would throw inside the
        // route's thread, so further answers are just counted.
        router.handle(req, [promise, answers](SchemeResponse r) {
            if (answers->fetch_add(1) == 0) promise->set_value(std::move(r));
        });
        // A route that never answers fails the test after 20 seconds instead of hanging it. Status
        // 0 then matches none of the expected statuses.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer for " << path;
            return status_response(0);
        }
        auto r = future.get();
        // A short pause gives a wrong second answer time to arrive before the count is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(answers->load(), 1) << path;
        return r;
    }

    fs::path dir;
    std::shared_ptr<AppState> state;
    ManagedState managed;
    // Declared after `managed`, which it is built from: members are initialised in the order of
    // their declaration.
    SchemeRouter router{managed};
    std::int64_t folder_id = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
// Compared as a whole vector, so the order of the headers counts too. The max-age is 365 days in
// seconds.
const Headers kJpegHeaders = {{"Content-Type", "image/jpeg"},
                              {"Cache-Control", "public, max-age=31536000, immutable"},
                              {"Access-Control-Allow-Origin", "*"}};

TEST_F(MediaRoutes, GridAndViewThumbnailsOfAPhoto) {
    const auto id = add_photo("a.jpg", core::MediaKind::Photo, true);
    // The picture is 600 pixels wide. The grid scales it down to 256, while the view leaves the
    // width at 600.
    for (auto [route, edge] : {std::pair{"grid", 256u}, std::pair{"view", 600u}}) {
        auto r = get("/" + std::string(route) + "/" + std::to_string(id));
        ASSERT_EQ(r.status, 200) << route;
        EXPECT_EQ(r.headers, kJpegHeaders);
        auto dims =
            image::jpeg::dimensions(std::span(reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()));
        ASSERT_TRUE(dims);
        EXPECT_EQ(dims->first, edge) << route;  // never enlarged
    }
    const auto cls = image::ThumbClass::Grid;
    // The thumbnail was also stored, under a path made from the class, the id, the modification
    // time 5678 and the size 1234.
    EXPECT_TRUE(fs::exists(image::thumbs::thumb_path(state->thumbs_dir.string(), cls, id, 5678, 1234)));
}

TEST_F(MediaRoutes, FailuresAreBareStatuses) {
    const auto photo = add_photo("b.jpg", core::MediaKind::Photo, true);
    // This photo has a row but no file, so its thumbnail can't be made. That is a 500, unlike an
    // id the library doesn't know, which is a 404.
    const auto gone = add_photo("missing.jpg", core::MediaKind::Photo, false);
    const auto video = add_photo("c.mp4", core::MediaKind::Video, false);
    const std::string p = std::to_string(photo), v = std::to_string(video);
    // Route names are case-sensitive, and the id must be a whole number: trailing letters, "+-"
    // and a value of twenty digits, too large for 64 bits, are all 404. A video without a written
    // still is also 404, as the routes don't make one for it.
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/grid/abc", 404},
        {"/grid/", 404},
        {"/grid/99999", 404},
        {"/GRID/" + p, 404},
        {"/thumb/" + p, 404},
        {"/", 404},
        {"/grid/" + p + "x", 404},
        {"/grid/+-" + p, 404},
        {"/grid/99999999999999999999", 404},
        {"/view/" + v, 404},  // no still written yet
        {"/grid/" + v, 404},
        {"/grid/" + std::to_string(gone), 500},
    };
    for (const auto& c : cases) {
        auto r = get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.headers.empty()) << c.path;
        EXPECT_TRUE(r.body.empty()) << c.path;
    }
    // What the parser does accept: a doubled slash in front, one plus sign before the id, and
    // further path segments after it.
    EXPECT_EQ(get("//grid/+" + p + "/more/").status, 200);
}

TEST_F(MediaRoutes, VideoThumbnailsAreServedOnceWrittenAndStandInForItsPoster) {
    const auto video = add_photo("d.mov", core::MediaKind::Video, false);
    const std::string v = std::to_string(video);
    EXPECT_EQ(get("/poster/" + v).status, 404);
    for (auto cls : {image::ThumbClass::Grid, image::ThumbClass::View}) {
        // The stills are put by hand where the service would look for them, with the same size and
        // time as the row. Any difference in these numbers would give another path, and the routes
        // would go on answering 404.
        const auto file = image::thumbs::thumb_path(state->thumbs_dir.string(), cls, video, 5678, 1234);
        fs::create_directories(fs::path(file).parent_path());
        // The content is plain text, not a JPEG, so the checks below also show that a stored still
        // is served byte for byte. It names its class, which tells a grid answer from a view
        // answer.
        std::ofstream(file, std::ios::binary) << image::thumbs::folder_of(cls) << "-bytes";
    }
    for (const char* route : {"grid", "view"}) {
        auto r = get("/" + std::string(route) + "/" + v);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers, kJpegHeaders);
        EXPECT_EQ(r.body, std::string(route) + "-bytes");
    }
    // Until the page draws a poster, the grid still is the poster.
    auto poster = get("/poster/" + v);
    EXPECT_EQ(poster.status, 200);
    EXPECT_EQ(poster.body, "grid-bytes");
    fs::create_directories(state->posters_dir);
    // The file name is made of the id, the modification time and the size. Once it exists it wins
    // over the grid still, on the very next request.
    std::ofstream(state->posters_dir / (v + "-5678-1234.jpg"), std::ios::binary) << "drawn";
    EXPECT_EQ(get("/poster/" + v).body, "drawn");
}

// Uses a router of its own over an empty ManagedState; the fixture's router already has its state.
TEST_F(MediaRoutes, NoStateYetAnswers503) {
    ManagedState empty;
    SchemeRouter bare(empty);
    register_media_routes(bare);
    std::optional<SchemeResponse> got;
    // The callback may capture a local by reference because this answer arrives before handle
    // returns, which the ASSERT right after it relies on.
    bare.handle(SchemeRequest{"/grid/1", std::nullopt, {}}, [&](SchemeResponse r) { got = std::move(r); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 503);
    EXPECT_TRUE(got->headers.empty());
}

TEST_F(MediaRoutes, VideoSpans) {
    // Writes a video file with a known pattern and adds its row with the true size, returning the
    // route and the data to compare with.
    auto make_video = [&](const std::string& name, std::size_t bytes) {
        const fs::path file = dir / "lib" / name;
        std::string data(bytes, '\0');
        // The pattern repeats every 256 bytes, and the 256 values in between all differ, so a span
        // that starts a few bytes off shows up. Byte 100, for example, is 703 modulo 256 = 191.
        for (std::size_t i = 0; i < bytes; ++i) data[i] = char(i * 7 + 3);
        std::ofstream(file, std::ios::binary) << data;
        core::PhotoMeta meta;
        meta.kind = core::MediaKind::Video;
        auto id = index::PhotoStore(state->db).upsert_photo(folder_id, file.string(), std::int64_t(bytes), 1, meta);
        EXPECT_TRUE(id);
        return std::pair{"/video/" + std::to_string(*id), data};
    };
    // 10485760 bytes is 10 MiB, more than the 4194304 bytes (4 MiB) that one answer carries, so an
    // open-ended request for this file has to be cut short.
    const auto [big, big_data] = make_video("big.mp4", 10485760);
    const auto [small, small_data] = make_video("small.MOV", 1000);
    const auto [empty, empty_data] = make_video("empty.m4v", 0);
    const auto photo = add_photo("p.jpg", core::MediaKind::Photo, true);
    // The last position in a range is inclusive: "bytes=10485000-" ends at 10485759 and has 760
    // bytes. A suffix counts from the end, so -500 of 1000 starts at 500, and -5000 is cut to the
    // whole file. Several ranges or an unknown unit are treated like no range, which still gives a
    // 206 with the first span. A start at or past the end, a reversed range and an empty file give
    // 416.
    const struct {
        std::string path;
        std::optional<std::string> range;
        int status;
        std::string content_range;
        std::uint64_t first;
        std::size_t length;
    } cases[] = {
        {big, std::nullopt, 206, "bytes 0-4194303/10485760", 0, 4194304},
        {big, "bytes=0-", 206, "bytes 0-4194303/10485760", 0, 4194304},
        {big, "bytes=100-199", 206, "bytes 100-199/10485760", 100, 100},
        {big, "bytes=10485000-", 206, "bytes 10485000-10485759/10485760", 10485000, 760},
        {big, "bytes=0-1,5-9", 206, "bytes 0-4194303/10485760", 0, 4194304},
        {big, "items=5-9", 206, "bytes 0-4194303/10485760", 0, 4194304},
        {small, "bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {small, "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {small, "bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {small, "bytes=1000-", 416, "bytes */1000", 0, 0},
        {small, "bytes=5-2", 416, "bytes */1000", 0, 0},
        {empty, std::nullopt, 416, "bytes */0", 0, 0},
    };
    for (const auto& c : cases) {
        auto r = get(c.path, c.range);
        const std::string label = c.path + " " + c.range.value_or("-");
        ASSERT_EQ(r.status, c.status) << label;
        // A refused range carries nothing but the total size in Content-Range, without a type or a
        // cross-origin header.
        if (c.status == 416) {
            EXPECT_EQ(r.headers, (Headers{{"Content-Range", c.content_range}})) << label;
            EXPECT_TRUE(r.body.empty());
            continue;
        }
        const auto& data = c.path == big ? big_data : small_data;
        // The type follows the file extension without regard to case, so small.MOV is QuickTime.
        // Unlike the pictures, video answers have no Cache-Control.
        EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.path == small ? "video/quicktime" : "video/mp4"},
                                      {"Accept-Ranges", "bytes"},
                                      {"Content-Range", c.content_range},
                                      {"Access-Control-Allow-Origin", "*"}}))
            << label;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
        EXPECT_TRUE(r.body == data.substr(c.first, c.length)) << label;
    }
    // A photo's id is not served as a video, even though its row and its file exist.
    for (const std::string& path :
         {"/video/" + std::to_string(photo), std::string("/video/77777"), std::string("/video/x")})
        EXPECT_EQ(get(path).status, 404) << path;
    // The row stays and only the file goes. For a video that is a 404, where a photo's thumbnail
    // route answers 500.
    fs::remove(dir / "lib" / "small.MOV");
    EXPECT_EQ(get(small).status, 404);
}

// A cloud library whose previews are whatever the test puts in `previews`.
class FakeCloud : public core::cloudlib::Provider {
public:
    // Maps an item id to the bytes that fetch writes. There is no lock, so a test fills it before
    // its first request.
    std::map<std::string, std::string> previews;
    std::string name() const override { return "fakecloud"; }
    // Lists no items and reports success; the tests add the library rows themselves.
    core::Status list(const std::function<bool(const core::cloudlib::Item&)>&) override { return {}; }
    // Ignores the flag, so a preview and a full copy of an item have the same bytes. An unknown id
    // fails without creating the destination file.
    core::Status fetch(const std::string& id, bool, const fs::path& destination) override {
        auto it = previews.find(id);
        if (it == previews.end()) return core::fail(core::VexloError::not_found("no item " + id));
        std::ofstream(destination, std::ios::binary) << it->second;
        return {};
    }
};

std::string small_jpeg() {
    image::Picture pic{8, 8, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(8 * 8 * 3, 50)};
    auto bytes = image::jpeg::encode(pic, 80);
    return std::string(bytes->begin(), bytes->end());
}

TEST_F(MediaRoutes, Posters) {
    auto cloud = std::make_shared<FakeCloud>();
    const std::string jpeg = small_jpeg();
    // One item for each outcome: a real JPEG, an item without any bytes, and data that starts with
    // the PNG signature. The id "absent" used below is left out on purpose, so fetching it fails.
    cloud->previews = {{"good", jpeg}, {"empty", ""}, {"png", "\x89PNG\r\n\x1a\n0000"}};
    // The provider is installed for the whole process, not for this fixture, which is why the end
    // of the test puts an empty one in its place.
    core::cloudlib::install(cloud, dir / "cloudcache");
    // Adds a video of size 10 and returns its id. Calling it again with the same path updates the
    // existing row, which the last part of the test uses to give a file a new version.
    auto add = [&](const std::string& path, std::int64_t mtime) {
        core::PhotoMeta meta;
        meta.kind = core::MediaKind::Video;
        auto id = index::PhotoStore(state->db).upsert_photo(folder_id, path, 10, mtime, meta);
        EXPECT_TRUE(id);
        return *id;
    };
    // Must match the name the route uses, id then modification time then size. A video with id 7
    // and time 1 would have "7-1-10.jpg".
    auto poster_of = [&](std::int64_t id, std::int64_t mtime) {
        return state->posters_dir / (std::to_string(id) + "-" + std::to_string(mtime) + "-10.jpg");
    };
    const auto good = add(core::cloudlib::path_of("fakecloud", "good", "a.mov"), 1);
    const auto empty = add(core::cloudlib::path_of("fakecloud", "empty", "b.mov"), 1);
    const auto png = add(core::cloudlib::path_of("fakecloud", "png", "c.mov"), 1);
    const auto absent = add(core::cloudlib::path_of("fakecloud", "absent", "d.mov"), 1);
    const auto local = add((dir / "lib" / "e.mp4").string(), 1);

    auto r = get("/poster/" + std::to_string(good));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, kJpegHeaders);
    EXPECT_TRUE(r.body == jpeg);
    // The fetched preview was also kept as the stored poster.
    EXPECT_TRUE(fs::exists(poster_of(good, 1)));

    // None of these has a usable picture: no bytes, not a JPEG, no such item, and a local video
    // for which no poster has been saved. A failure must not leave a poster file, as that would be
    // served from then on.
    for (auto id : {empty, png, absent, local}) {
        auto bad = get("/poster/" + std::to_string(id));
        EXPECT_EQ(bad.status, 404) << id;
        EXPECT_TRUE(bad.headers.empty());
        EXPECT_FALSE(fs::exists(poster_of(id, 1))) << id;
    }
    EXPECT_EQ(get("/poster/abc").status, 404);
    EXPECT_EQ(get("/poster/4242").status, 404);

    // A stored poster belongs to one version of the file.
    fs::create_directories(state->posters_dir);
    std::ofstream(poster_of(local, 1), std::ios::binary) << jpeg;
    EXPECT_EQ(get("/poster/" + std::to_string(local)).status, 200);
    // The new time 2 changes the expected name from "<id>-1-10.jpg" to "<id>-2-10.jpg", so the
    // poster written above no longer matches and isn't served.
    add((dir / "lib" / "e.mp4").string(), 2);
    EXPECT_EQ(get("/poster/" + std::to_string(local)).status, 404);
    // Takes the fake and its cache folder out of use before TearDown deletes that folder.
    core::cloudlib::install(std::make_shared<FakeCloud>(), std::nullopt);
    for (auto& e : fs::directory_iterator(state->posters_dir))
        EXPECT_EQ(e.path().extension(), ".jpg") << "no temporary left behind";
}

TEST_F(MediaRoutes, SavePosterChecksAndServesIt) {
    const auto photo = add_photo("f.jpg", core::MediaKind::Photo, true);
    const auto video = add_photo("g.mp4", core::MediaKind::Video, false);
    const std::string jpeg = small_jpeg();
    const std::vector<std::uint8_t> good(jpeg.begin(), jpeg.end());
    // Twelve bytes, of which the first eight are the PNG signature. The refusal is for the format,
    // while the empty vector below is refused for its size.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0};
    const struct {
        std::int64_t id;
        std::vector<std::uint8_t> bytes;
        const char* error;
    } refused[] = {
        {photo, good, "not a video"},
        {4242, good, "not a video"},
        {video, png, "poster is not a JPEG"},
        {video, {}, "poster has an unreasonable size"},
    };
    // The first two rows carry a good JPEG, so they can fail only on the item: a photo, and an id
    // that isn't in the library.
    for (const auto& c : refused) {
        auto r = save_poster(*state, c.id, c.bytes);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // After four refusals there must still be nothing to serve, so no refused data was stored.
    EXPECT_EQ(get("/poster/" + std::to_string(video)).status, 404);
    ASSERT_TRUE(save_poster(*state, video, good));
    auto r = get("/poster/" + std::to_string(video));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == jpeg);
}

TEST(MediaResponses, VideoMimeAndBuilders) {
    // What decides is the extension of the last path component, in any letter case. In "/a.mov/b"
    // it belongs to the folder, and "/a/.mov" is a hidden file without an extension, so both fall
    // back to MP4. An extension that isn't valid UTF-8 does the same.
    const std::pair<const char*, const char*> mimes[] = {
        {"/a/b.mov", "video/quicktime"}, {"/a/b.MOV", "video/quicktime"}, {"/a/b.MoV", "video/quicktime"},
        {"/a/b.mp4", "video/mp4"},       {"/a/b.m4v", "video/mp4"},       {"/a/b", "video/mp4"},
        {"/a.mov/b", "video/mp4"},       {"/a/.mov", "video/mp4"},        {"/a/b.\xff\xfe", "video/mp4"},
    };
    for (auto [path, mime] : mimes) EXPECT_EQ(video_mime(path), mime) << path;
    // The first and last positions are inclusive, so 10 to 12 are the three bytes of "abc".
    auto v = video_response("abc", 10, 12, 100, "video/mp4");
    EXPECT_EQ(v.status, 206);
    EXPECT_EQ(v.headers, (Headers{{"Content-Type", "video/mp4"},
                                  {"Accept-Ranges", "bytes"},
                                  {"Content-Range", "bytes 10-12/100"},
                                  {"Access-Control-Allow-Origin", "*"}}));
}

}  // namespace

namespace {

// Runs a fixture tool by absolute path, without a shell; its exit status.
int run_tool(std::vector<std::string> argv) {
    // The pointers lead into the strings of `argv`, which is a parameter taken by value and so
    // stays alive until the function returns. posix_spawn needs the list to end with a null
    // pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's output and error streams go to /dev/null, to keep them out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // posix_spawn doesn't search PATH, hence the absolute paths. It returns the error number
    // itself, with 0 for success.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool ended by a signal has no exit status and gives -1, the same as one that couldn't be
    // started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds rows in the faces table and a view of the crop folder to the media fixture. The requests go
// through the same router.
class FaceRoute : public MediaRoutes {
protected:
    // The box is x, y, width and height as fractions of the picture. A face in a photo has no
    // frame time and is stored with a null; a face in a video gives the frame in milliseconds.
    std::int64_t add_face(std::int64_t photo, std::array<double, 4> box, std::optional<std::int64_t> frame_ms) {
        auto c = test_writer(state->db);
        auto st = c->prepare(
            "INSERT INTO faces (photo_id, x, y, w, h, score, embedding, frame_ms) VALUES (?1, ?2, ?3, ?4, ?5, 0.9, "
            "x'00', ?6)");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind_many(photo, box[0], box[1], box[2], box[3], frame_ms));
        EXPECT_TRUE(st->run());
        // SQLite keeps the last row id per connection, so it has to be read from the connection
        // that did the insert.
        return c->last_insert_rowid();
    }
    // The crop folder may not exist before the first crop. The error_code overload then gives an
    // empty list instead of throwing. The names are sorted because a directory has no fixed order.
    std::vector<std::string> crop_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(state->faces_dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Data that can't be read as a JPEG gives 0 by 0, which fails the comparison with a clear
    // value.
    static std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& jpeg) {
        auto dims = image::jpeg::dimensions(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
        return dims ? *dims : std::pair<std::uint32_t, std::uint32_t>{0, 0};
    }
};

TEST_F(FaceRoute, PhotoFacesAreCutOncePerEdgeAndCached) {
    const auto photo = add_photo("face.jpg", core::MediaKind::Photo, true);
    const auto face = add_face(photo, {0.25, 0.125, 0.1, 0.2}, std::nullopt);
    // The crop name holds the id, time and size of the photo, then the box with four decimals, and
    // ends with the edge. A changed file or a moved box therefore leads to a new crop.
    const std::string base = std::to_string(photo) + "-5678-1234-0.2500-0.1250-0.1000-0.2000-";
    // The edges 160 and 320 are taken from `s`, also behind another parameter or with a plus sign.
    // The value 200, an empty value and a missing query all give 96, so odd sizes can't fill the
    // folder with extra files.
    const struct {
        std::optional<std::string> query;
        std::uint32_t edge;
    } cases[] = {{std::nullopt, 96}, {"s=200", 96}, {"v=1-2&s=160", 160}, {"s=+320", 320}, {"", 96}, {"s=", 96}};
    for (const auto& c : cases) {
        SchemeRequest req{"/face/" + std::to_string(face), c.query, {}};
        auto r = get_request(req);
        ASSERT_EQ(r.status, 200) << c.query.value_or("-");
        EXPECT_EQ(r.headers, kJpegHeaders);
        EXPECT_EQ(size_of(r.body), (std::pair{c.edge, c.edge})) << c.query.value_or("-");
    }
    // Six requests leave three files, since four of them share the edge 96. The names sort as
    // text, which puts 160 before 320 and 96 last.
    EXPECT_EQ(crop_files(), (std::vector<std::string>{base + "160.jpg", base + "320.jpg", base + "96.jpg"}));

    // A stored crop is answered as it is; an empty one is made again.
    std::ofstream(state->faces_dir / (base + "96.jpg"), std::ios::binary | std::ios::trunc) << "stored";
    // The bytes "stored" are no picture, so getting them back shows that the crop wasn't cut
    // again.
    EXPECT_EQ(get("/face/" + std::to_string(face)).body, "stored");
    std::ofstream(state->faces_dir / (base + "96.jpg"), std::ios::binary | std::ios::trunc);
    EXPECT_EQ(size_of(get("/face/" + std::to_string(face)).body), (std::pair{96u, 96u}));
}

TEST_F(FaceRoute, FailuresAreBareStatuses) {
    const auto gone = add_photo("gone.jpg", core::MediaKind::Photo, false);
    const auto unreadable = add_face(gone, {0.1, 0.1, 0.2, 0.2}, std::nullopt);
    const auto not_video = add_photo("absent.mp4", core::MediaKind::Video, false);
    // The video file doesn't exist, so the frame can't be read and the answer is 500. The negative
    // time alone isn't the reason: the video test below gets a crop at -40.
    const auto bad_frame = add_face(not_video, {0.1, 0.1, 0.2, 0.2}, -5);
    const struct {
        std::string path;
        int status;
    } cases[] = {
        {"/face/abc", 404},
        {"/face/", 404},
        {"/face/4242", 404},
        {"/FACE/" + std::to_string(unreadable), 404},
        {"/face/" + std::to_string(unreadable), 500},
        {"/face/" + std::to_string(bad_frame), 500},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        auto r = get(c.path);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_TRUE(r.headers.empty() && r.body.empty()) << c.path;
        // The log tells the two failures apart: a 500 writes a "[face] " line, while a 404 for an
        // unknown or malformed id writes none.
        EXPECT_EQ(log.find("[face] ") != std::string::npos, c.status == 500) << c.path << ": " << log;
    }
    EXPECT_TRUE(crop_files().empty());
}

TEST_F(FaceRoute, VideoFacesAreCutFromTheFrameOfTheLocalCopy) {
    const fs::path video = dir / "lib" / "clip.mp4";
    // Makes a clip of one second with ten frames of 320 by 240 from ffmpeg's own test pattern, so
    // no video needs to be kept with the tests.
    ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                        "-t", "1", "-pix_fmt", "yuv420p", video.string()}),
              0);
    // The same clip as an item of a cloud library: its frame comes from the cached copy.
    std::ifstream in(video, std::ios::binary);
    const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto cloud = std::make_shared<FakeCloud>();
    cloud->previews = {{"clip", clip}};
    core::cloudlib::install(cloud, dir / "cloudcache");

    core::PhotoMeta meta;
    meta.kind = core::MediaKind::Video;
    const auto local = *index::PhotoStore(state->db).upsert_photo(folder_id, video.string(), 1, 2, meta);
    const auto remote = *index::PhotoStore(state->db).upsert_photo(
        folder_id, core::cloudlib::path_of("fakecloud", "clip", "clip.mp4"), 1, 2, meta);
    // A frame time before the start, -40 ms, is accepted for the local clip, and 500 ms lies in
    // the middle of the cloud one. Both must give a full crop.
    for (auto [item, ms] : {std::pair{local, std::int64_t(-40)}, std::pair{remote, std::int64_t(500)}}) {
        const auto face = add_face(item, {0.4, 0.4, 0.2, 0.2}, ms);
        auto r = get_request(SchemeRequest{"/face/" + std::to_string(face), "s=160", {}});
        ASSERT_EQ(r.status, 200) << item;
        EXPECT_EQ(size_of(r.body), (std::pair{160u, 160u}));
        // The rows have size 1 and time 2, hence "-2-1-". A video crop ends with its frame time,
        // such as "-160-f500.jpg" or "-160-f-40.jpg", so the same box in two frames gives two
        // files.
        EXPECT_TRUE(fs::exists(state->faces_dir / (std::to_string(item) + "-2-1-0.4000-0.4000-0.2000-0.2000-160-f" +
                                                   std::to_string(ms) + ".jpg")));
    }
    core::cloudlib::install(std::make_shared<FakeCloud>(), std::nullopt);
}

TEST_F(FaceRoute, ConcurrentRequestsForOneCropLeaveOneWholeFile) {
    const auto photo = add_photo("many.jpg", core::MediaKind::Photo, true);
    const auto face = add_face(photo, {0.3, 0.3, 0.3, 0.3}, std::nullopt);
    std::vector<std::future<SchemeResponse>> answers;
    // Eight threads ask for a crop that doesn't exist yet, so several may be cutting and writing
    // it at the same moment.
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return get("/face/" + std::to_string(face)); }));
    std::set<std::string> bodies;
    for (auto& a : answers) {
        auto r = a.get();
        EXPECT_EQ(r.status, 200);
        bodies.insert(r.body);
    }
    // A set keeps different bodies apart, so one entry means that all eight answers were the same
    // whole picture and nobody got a partly written file.
    EXPECT_EQ(bodies.size(), 1u);
    const auto files = crop_files();
    ASSERT_EQ(files.size(), 1u) << "no temporary left behind";
    std::ifstream in(state->faces_dir / files[0], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), *bodies.begin());
}

// Files scanned into the library and then replaced by links to files outside
// it: no route serves the targets, nor makes a thumbnail or crop of them.
// A link put in a file's place, or in place of a folder on its path, after
// the scan: the routes answer the item as missing and never what it leads to.
TEST_F(FaceRoute, LinksPlantedAfterTheScanLeadNowhere) {
    // Lies beside the library folder and not in it, but still in the temporary folder, so TearDown
    // removes it too.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    image::Picture pic{640, 480, image::PixelLayout::Rgb8, std::vector<std::uint8_t>(640 * 480 * 3, 200)};
    auto secret_jpeg = image::jpeg::encode(pic, 80);
    ASSERT_TRUE(secret_jpeg);
    std::ofstream(outside / "secret.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(secret_jpeg->data()), std::streamsize(secret_jpeg->size()));
    ASSERT_EQ(run_tool({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                        "-t", "1", "-pix_fmt", "yuv420p", (outside / "secret.mp4").string()}),
              0);
    std::ofstream(outside / "secret.txt") << "not for the page";
    // The same files under the names the library knows, in a folder of their own.
    fs::create_directories(outside / "sub");
    // With these names a swapped folder leads to real, readable files. A 404 then comes from the
    // link itself and not from a target that doesn't exist.
    fs::copy_file(outside / "secret.jpg", outside / "sub" / "a.jpg");
    fs::copy_file(outside / "secret.mp4", outside / "sub" / "clip.mp4");
    fs::copy_file(outside / "secret.txt", outside / "sub" / "notes.mp4");

    struct Case {
        const char* name;
        std::string prefix;  // where the items lie below the library folder
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a file replaced by a link", "",
         [&] {
             // A link can't be created over an existing file. For this case the loop below adds
             // rows only and writes no a.jpg, so the name is still free.
             fs::create_symlink(outside / "secret.jpg", dir / "lib" / "a.jpg");
             fs::create_symlink(outside / "secret.mp4", dir / "lib" / "clip.mp4");
             fs::create_symlink(outside / "secret.txt", dir / "lib" / "notes.mp4");
         }},
        {"a folder swapped for a link", "sub/",
         [&] {
             // The real folder, with the photo written into it, has to go before a link can take
             // its name.
             fs::remove_all(dir / "lib" / "sub");
             fs::create_directory_symlink(outside / "sub", dir / "lib" / "sub");
         }},
        {"a folder further up swapped for a link", "deep/sub/",
         [&] {
             fs::remove_all(dir / "lib" / "deep");
             // Here "deep" itself becomes the link, so "deep/sub/a.jpg" leads to
             // "outside/sub/a.jpg". The last folder on the path is a real one, and checking just
             // that folder or the file would miss the link.
             fs::create_directory_symlink(outside, dir / "lib" / "deep");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir / "lib" / c.prefix);
        // The photo is written only when there is a prefix, since the first case needs its name
        // free for the link.
        const auto photo = add_photo(c.prefix + "a.jpg", core::MediaKind::Photo, !c.prefix.empty());
        const auto video = add_photo(c.prefix + "clip.mp4", core::MediaKind::Video, false);
        const auto text_video = add_photo(c.prefix + "notes.mp4", core::MediaKind::Video, false);
        const auto photo_face = add_face(photo, {0.2, 0.2, 0.3, 0.3}, std::nullopt);
        const auto video_face = add_face(video, {0.2, 0.2, 0.3, 0.3}, 100);
        // The links appear after the rows and faces are stored and before the first request, so no
        // thumbnail or crop can exist from an earlier answer.
        c.plant();

        for (const std::string& path : {"/grid/" + std::to_string(photo), "/view/" + std::to_string(photo),
                                        "/grid/" + std::to_string(video), "/view/" + std::to_string(video),
                                        "/video/" + std::to_string(video), "/video/" + std::to_string(text_video),
                                        "/face/" + std::to_string(photo_face), "/face/" + std::to_string(video_face)}) {
            auto r = get(path);
            // The answer is 404 even for the photo and face routes, which give 500 when a file is
            // simply gone.
            EXPECT_EQ(r.status, 404) << path;
            EXPECT_TRUE(r.body.empty()) << path;
        }
        EXPECT_TRUE(crop_files().empty());
        std::error_code ec;
        // The cases share one thumbnail folder, so this also covers those before it. The folder
        // may be empty or may never have been created.
        EXPECT_TRUE(fs::is_empty(state->thumbs_dir, ec) || !fs::exists(state->thumbs_dir)) << "no thumbnail was made";
    }
    // A real folder beside them is still served.
    fs::create_directories(dir / "lib" / "real");
    // Shows that the 404s above come from the links and not from subfolders or from the leftovers
    // of the earlier cases.
    const auto kept = add_photo("real/a.jpg", core::MediaKind::Photo, true);
    EXPECT_EQ(get("/grid/" + std::to_string(kept)).status, 200);
}

// Covers the ways a request's own thread can fail to answer: it never starts, its work throws, or
// its work lets go of the responder. The client must get one reply in each case.
TEST(RequestThread, NoThreadMeansOne500) {
    std::vector<int> statuses;
    core::ThreadGroup stopped;
    stopped.stop();  // a stopped group starts no thread
    detail::on_own_thread(
        stopped, [&](SchemeResponse r) { statuses.push_back(r.status); },
        [](Responder respond) { respond(status_response(200)); });
    // The 200 of the work never arrives, as the work doesn't run. The reply is there as soon as
    // on_own_thread returns, so the list can be read without waiting.
    EXPECT_EQ(statuses, std::vector<int>{500});
    // A work that throws, or that drops its responder, still answers once.
    std::promise<int> thrown, dropped;
    // Declared after the promises that its threads fulfil, so it is destroyed before them.
    core::ThreadGroup threads;
    detail::on_own_thread(
        threads, [&](SchemeResponse r) { thrown.set_value(r.status); },
        [](Responder) { throw std::runtime_error("boom"); });
    detail::on_own_thread(
        threads, [&](SchemeResponse r) { dropped.set_value(r.status); }, [](Responder) {});
    // An exception becomes a 500, while a dropped responder becomes a 503. Each promise can be set
    // just once, so a second answer would throw.
    EXPECT_EQ(thrown.get_future().get(), 500);
    EXPECT_EQ(dropped.get_future().get(), 503);
}

}  // namespace
