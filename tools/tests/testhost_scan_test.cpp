// Scanning folders: real camera and phone files, videos and their ranges, the
// activity feed, a file that stops the program, a very large photo, live photos.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "fixtures.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

TEST_F(TestHost, ScanningAFolderStoresItsPhotosAndServesTheirThumbnails) {
    fs::create_directories(home / "pics");
    // Three different pictures: copies of one would be found as duplicates.
    for (int i = 0; i < 3; ++i) {
        // Plain greys of 40, 100 and 160, one for each of `a.jpg`, `b.jpg` and `c.jpg`.
        vexlo::image::Picture pic{320, 240, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(320 * 240 * 3, std::uint8_t(40 + 60 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        // The stream is a temporary and closes at the end of the statement, so each file is
        // complete on disk before the scan starts.
        std::ofstream(home / "pics" / (std::string(1, char('a' + i)) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }

    // The event stream is connected before the scan starts.
    std::atomic<bool> connected{false}, done{false};
    // `mu` guards `received`, which the reader appends to. The two flags are atomic because the
    // test thread reads them without the lock.
    std::mutex mu;
    std::string received;
    std::thread reader([&] {
        auto c = client();
        c.set_read_timeout(60, 0);
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            std::lock_guard lock(mu);
            received.append(data, n);
            // The whole text is searched each time and not just the new chunk, since an event can
            // arrive split over two chunks.
            if (received.find("event: viewer-test") != std::string::npos) connected = true;
            if (received.find("event: scan-done") != std::string::npos) {
                done = true;
                return false;
            }
            return true;
        });
    });
    // Each try sends one more test event until the reader has seen one. Without this the scan
    // could finish before the stream is open, and its `scan-done` would be missed.
    ASSERT_TRUE(eventually(
        [&] {
            if (connected) return true;
            client().Post("/emit/viewer-test", auth(), "{}", "application/json");
            return false;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(50)));

    nlohmann::json args = {{"paths", {(home / "pics").string()}}};
    auto start = ipc("scan_folders", args.dump());
    ASSERT_TRUE(start);
    // The library is new, so its first folder gets id 1, and with no other scan under way this one
    // is not queued.
    EXPECT_EQ(start->body, R"({"folder_ids":[1],"queued":false})");
    // The reader ends by itself when it sees `scan-done`, or when the stream stays silent for 60
    // seconds. `done` tells the two apart.
    reader.join();
    ASSERT_TRUE(done.load());
    {
        std::lock_guard lock(mu);
        EXPECT_NE(received.find("event: scan-done\ndata: {\"folders\":1,\"found\":3}\n"), std::string::npos)
            << received;
        // The first and the last place of the event are the same, so it was received just once.
        EXPECT_EQ(received.find("event: scan-done"), received.rfind("event: scan-done"));
    }

    // The pipeline stores the rows.
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "3"; })) << ipc("count_photos", "{}")->body;
    // `scan-done` gives the number of files found, while the rows are written by the pipeline in
    // its own time, so the list is read only after the count has reached 3.
    auto photos = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body);
    ASSERT_EQ(photos.size(), 3u);
    for (const auto& p : photos) {
        // The version in the address is made of the modification time and the size, so a changed
        // file gets a new address.
        const std::string path = "/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>()) +
                                 "?v=" + std::to_string(p.at("mtime").get<std::int64_t>()) + "-" +
                                 std::to_string(p.at("size").get<std::int64_t>());
        auto thumb = client().Get(path.c_str(), auth());
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->status, 200) << path;
        EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
        auto dims = vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(thumb->body.data()), thumb->body.size()));
        ASSERT_TRUE(dims);
        // The longer side is brought to 256, so these 320x240 pictures become 256x192.
        EXPECT_EQ(std::max(dims->first, dims->second), 256u);
    }
}

// Runs a tool and returns what it printed. A non-zero exit fails the test under the tool's name
// but does not stop it, since a function that returns a value cannot use ASSERT.
std::string run_tool(const std::vector<std::string>& argv) {
    std::string out;
    EXPECT_EQ(vexlo::image::testing::run(argv, &out), 0) << argv.front();
    return out;
}

// Some phones write their GPS position as SRATIONAL: turns the RATIONAL
// latitude and longitude entries that exiftool wrote into that type.
void make_gps_signed(const fs::path& jpeg) {
    auto bytes = vexlo::image::testing::read_bytes(jpeg.string());
    int patched = 0;
    // Tags 2 and 4 are the GPS latitude and longitude; 1 and 3, their N/S and E/W references, are
    // text and stay as they are.
    for (std::uint8_t tag : {2, 4}) {
        // The first eight bytes of an Exif entry: tag, type 5 (RATIONAL) and a count of 3 for
        // degrees, minutes and seconds. A file can use either byte order, so both spellings are
        // tried.
        const std::uint8_t le[] = {tag, 0, 5, 0, 3, 0, 0, 0}, be[] = {0, tag, 0, 5, 0, 0, 0, 3};
        for (const auto* pattern : {le, be}) {
            auto at = std::search(bytes.begin(), bytes.end(), pattern, pattern + 8);
            if (at == bytes.end()) continue;
            // 10 is SRATIONAL. The low byte of the type is at offset 2 in little-endian order and
            // at 3 in big-endian. Both types take eight bytes a value, so no offset in the file
            // changes.
            at[pattern == le ? 2 : 3] = 10;
            ++patched;
        }
    }
    // One entry for each tag. Any other number means that the file did not have the layout
    // expected here, and the test would not be trying signed positions at all.
    ASSERT_EQ(patched, 2);
    vexlo::image::testing::write_bytes(jpeg.string(), bytes);
}

// Seconds of an exiftool date's wall-clock reading, taken as UTC.
std::int64_t wall_clock(const std::string& text) {
    // The first 19 characters are the date and time, so a zone at the end is dropped: `2019:07:24
    // 11:25:40+03:00` reads as 11:25:40. `timegm` keeps the time zone of the test machine out of
    // the result.
    std::tm tm{};
    EXPECT_TRUE(::strptime(text.substr(0, 19).c_str(), "%Y:%m:%d %H:%M:%S", &tm)) << text;
    return std::int64_t(::timegm(&tm));
}

// Camera and phone files as they come, made with the tools that make them.
void make_real_world_files(const fs::path& dir) {
    using vexlo::image::testing::kConvert;
    using vexlo::image::testing::kExiftool;
    using vexlo::image::testing::kFfmpeg;
    fs::create_directories(dir);
    const auto at = [&](const char* name) { return (dir / name).string(); };
    run_tool({kConvert, "-size", "640x480", "gradient:#3366cc-#ffcc00", at("nokia.jpg")});
    // Orientation 6 is a quarter turn, so this 640x480 picture has to be stored as 480x640.
    run_tool({kExiftool, "-q", "-overwrite_original", "-Make=HMD", "-Model=Nokia 7 plus",
              "-DateTimeOriginal=2019:07:24 11:25:40", "-GPSLatitude=60.1699", "-GPSLatitudeRef=N",
              "-GPSLongitude=24.9384", "-GPSLongitudeRef=E", "-Orientation#=6", at("nokia.jpg")});
    make_gps_signed(dir / "nokia.jpg");
    // The phone clip: its creation date carries a zone, so the local reading of 11:25:40 is the
    // one to be stored. `use_metadata_tags` makes ffmpeg write the QuickTime keys given here,
    // which are not among its usual ones.
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440",
              "-t",
              "2",
              "-c:v",
              "libx265",
              "-x265-params",
              "log-level=error",
              "-tag:v",
              "hvc1",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-metadata",
              "com.apple.quicktime.creationdate=2019-07-24T11:25:40+0300",
              "-metadata",
              "com.apple.quicktime.make=Apple",
              "-metadata",
              "com.apple.quicktime.model=iPhone 11",
              "-metadata",
              "com.apple.quicktime.location.ISO6709=+60.1699+024.9384+010.000/",
              "-movflags",
              "use_metadata_tags",
              at("iphone.mov")});
    // The camera clip: it has only a UTC time and a position, so its local time must be worked out
    // from the longitude.
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=640x360:rate=30",
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=440",
              "-t",
              "3",
              "-c:v",
              "libx264",
              "-pix_fmt",
              "yuv420p",
              "-c:a",
              "aac",
              "-metadata",
              "creation_time=2021-07-04T16:30:05Z",
              "-metadata",
              "location=+48.8584+002.2945/",
              at("camera.mp4")});
    // The half-made pictures go in a folder beside the scanned one, so that they do not count
    // among the five files.
    const fs::path work = dir.parent_path() / "work";
    fs::create_directories(work);
    const auto tmp = [&](const char* name) { return (work / name).string(); };
    run_tool({kConvert, "-size", "300x200", "xc:red", tmp("red.png")});
    run_tool({kConvert, "-size", "300x200", "xc:blue", tmp("blue.png")});
    run_tool({"/usr/bin/img2webp", "-loop", "0", "-lossy", tmp("red.png"), "-d", "300", tmp("blue.png"), "-o",
              at("anim.webp")});
    // The model is written into an ordinary TIFF first, and `tiffcp -8` then copies that into a
    // BigTIFF, the form that is scanned.
    run_tool({kConvert, "-size", "500x400", "gradient:", tmp("classic.tif")});
    run_tool({kExiftool, "-q", "-overwrite_original", "-Model=Scanner X", tmp("classic.tif")});
    run_tool({"/usr/bin/tiffcp", "-8", tmp("classic.tif"), at("big.tif")});
}

TEST_F(TestHost, RealWorldFilesAreStoredAsExiftoolReadsThemAndVideosGetTheirGridPicture) {
    const fs::path dir = home / "camera";
    // A fatal failure in a helper only leaves the helper. The wrapper carries it over and ends the
    // test here too.
    ASSERT_NO_FATAL_FAILURE(make_real_world_files(dir));
    // What exiftool reads is the yardstick for the stored rows. `-n` asks for plain numbers, so
    // positions, durations and orientations can be compared without parsing text.
    const auto expected =
        nlohmann::json::parse(run_tool({vexlo::image::testing::kExiftool, "-j", "-n", "-ImageWidth", "-ImageHeight",
                                        "-Orientation", "-DateTimeOriginal", "-CreationDate", "-CreateDate", "-Model",
                                        "-GPSLatitude", "-GPSLongitude", "-Duration", "-MIMEType", dir.string()}));
    ASSERT_EQ(expected.size(), 5u);

    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "5"; })) << ipc("count_photos", "{}")->body;
    // Keyed by bare file name, since the two lists need not come in the same order.
    std::map<std::string, nlohmann::json> stored;
    for (const auto& p : nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body))
        stored[fs::path(p.at("path").get<std::string>()).filename().string()] = p;

    for (const auto& e : expected) {
        const std::string name = fs::path(e.at("SourceFile").get<std::string>()).filename().string();
        ASSERT_TRUE(stored.contains(name)) << name;
        const auto& p = stored[name];
        const bool video = e.at("MIMEType").get<std::string>().starts_with("video/");
        EXPECT_EQ(p.at("kind"), video ? "video" : "photo") << name;
        // Pictures turned by their orientation are stored as they are shown.
        const bool turned = e.value("Orientation", 1) >= 5;
        // Orientations 5 to 8 include a quarter turn, so width and height change places for them.
        // A file without the tag counts as 1, not turned.
        EXPECT_EQ(p.at("width"), e.at(turned ? "ImageHeight" : "ImageWidth")) << name;
        EXPECT_EQ(p.at("height"), e.at(turned ? "ImageWidth" : "ImageHeight")) << name;
        // A file without a model must have null here, not an empty text.
        EXPECT_EQ(p.at("camera"), e.contains("Model") ? e.at("Model") : nlohmann::json()) << name;
        if (e.contains("GPSLatitude")) {
            ASSERT_TRUE(p.at("gps_lat").is_number()) << name;
            EXPECT_NEAR(p.at("gps_lat").get<double>(), e.at("GPSLatitude").get<double>(), 1e-4) << name;
            EXPECT_NEAR(p.at("gps_lon").get<double>(), e.at("GPSLongitude").get<double>(), 1e-4) << name;
        } else {
            EXPECT_TRUE(p.at("gps_lat").is_null()) << name;
        }
        if (video) {
            // exiftool gives seconds and the row holds milliseconds. The tolerance of 100 allows
            // for sound and picture tracks of slightly different length.
            EXPECT_NEAR(p.at("duration_ms").get<double>(), e.at("Duration").get<double>() * 1000, 100) << name;
        }
        // The capture time: a photo's and a phone's own local reading as it
        // stands; a camera's UTC time moved by its longitude.
        if (e.contains("DateTimeOriginal")) {
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("DateTimeOriginal"))) << name;
        } else if (e.contains("CreationDate")) {
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("CreationDate"))) << name;
        } else if (video) {
            // Each 15 degrees of longitude count as one hour, rounded: 2.2945 / 15 is about 0.15,
            // so this clip is not moved at all, while 24.9 / 15 is about 1.66 and would add two
            // hours.
            const double lon = e.at("GPSLongitude");
            EXPECT_EQ(p.at("taken_at"), wall_clock(e.at("CreateDate")) + std::int64_t(std::round(lon / 15)) * 3600)
                << name;
        }
    }

    // Every video has its grid picture as soon as it is stored, with no model loaded.
    for (const char* name : {"iphone.mov", "camera.mp4"}) {
        const auto& p = stored[name];
        const std::string path = "/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>());
        // Kept outside the lambda, so that the checks after the wait look at the last reply
        // received, also when the wait ran out.
        int status = 0;
        std::string type, bytes;
        eventually(
            [&] {
                if (auto grid = client().Get(path.c_str(), auth())) {
                    status = grid->status;
                    type = grid->get_header_value("Content-Type");
                    bytes = grid->body;
                }
                return status == 200;
            },
            std::chrono::seconds(120), std::chrono::milliseconds(50));
        ASSERT_EQ(status, 200) << name;
        EXPECT_EQ(type, "image/jpeg");
        EXPECT_TRUE(vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
            << name;
    }
}

TEST_F(TestHost, VideoRangesPassThroughAsTheSchemeAnswersThem) {
    const fs::path data = home / "app.vexlo.desktop";
    // Opened beside the running host. The row is written directly and no scan takes place, so the
    // clip can be plain bytes and need not be a playable video.
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    ASSERT_TRUE(db);
    fs::create_directories(home / "clips");
    auto folder = vexlo::index::FolderStore(*db).add_folder((home / "clips").string());
    ASSERT_TRUE(folder);
    const fs::path file = home / "clips" / "clip.mp4";
    std::string body(5000, '\0');
    // The pattern repeats every 251 bytes, which fits neither round offsets nor powers of two.
    // Byte 1000 is 247 and byte 4500 is 233, so a range served from the wrong place shows.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = char(i % 251);
    std::ofstream(file, std::ios::binary) << body;
    vexlo::core::PhotoMeta meta;
    meta.kind = vexlo::core::MediaKind::Video;
    auto id = vexlo::index::PhotoStore(*db).upsert_photo(*folder, file.string(), 5000, 1000, meta);
    ASSERT_TRUE(id);

    const std::string path = "/vexlo/video/" + std::to_string(*id);
    // `from` and `length` tell which part of the file the reply must hold. A request without a
    // range, or with several, gets the whole file as 206; `bytes=-500` means the last 500 bytes,
    // from 5000 - 500 = 4500; a start past the end gives 416 and no body.
    const struct {
        std::optional<std::string> range;
        int status;
        std::string content_range;
        std::size_t from, length;
    } cases[] = {
        {std::nullopt, 206, "bytes 0-4999/5000", 0, 5000},
        {"bytes=1000-1999", 206, "bytes 1000-1999/5000", 1000, 1000},
        {"bytes=-500", 206, "bytes 4500-4999/5000", 4500, 500},
        {"bytes=0-1,5-9", 206, "bytes 0-4999/5000", 0, 5000},
        {"bytes=6000-", 416, "bytes */5000", 0, 0},
    };
    for (const auto& c : cases) {
        auto headers = auth();
        // The case without a range sends no header at all, which is not the same as sending an
        // empty one.
        if (c.range) headers.emplace("Range", *c.range);
        auto r = client().Get(path.c_str(), headers);
        ASSERT_TRUE(r);
        const std::string what = c.range.value_or("no range");
        EXPECT_EQ(r->status, c.status) << what;
        // Counted as well as compared, because reading the header gives one value and would not
        // reveal a second.
        EXPECT_EQ(r->get_header_value_count("Content-Range"), 1u) << what;
        EXPECT_EQ(r->get_header_value("Content-Range"), c.content_range) << what;
        EXPECT_EQ(r->body, body.substr(c.from, c.length)) << what;
    }
}

// Distinct photos of a camera's size, so that storing 600 of them takes time.
void write_camera_jpegs(const fs::path& dir, int count) {
    fs::create_directories(dir);
    // One picture is made and encoded once, and the copies differ only in their comment. That
    // keeps 600 files quick to write, while each still has to be decoded at full size.
    const auto base = vexlo::image::testing::photo_like(1600, 1200);
    auto jpeg = vexlo::image::jpeg::encode(base, 85);
    ASSERT_TRUE(jpeg);
    for (int i = 0; i < count; ++i) {
        // A comment segment after the start marker tells the copies apart.
        const std::string text = "vexlo fixture " + std::to_string(i);
        // A JPEG segment's length covers its own two bytes but not the marker: `vexlo fixture 0`
        // has 15 characters, so the length is 17, written as 0 and 17.
        const std::uint8_t comment[] = {0xFF, 0xFE, std::uint8_t((text.size() + 2) >> 8),
                                        std::uint8_t(text.size() + 2)};
        std::vector<std::uint8_t> out;
        out.reserve(jpeg->size() + sizeof comment + text.size());
        // The first two bytes are the start marker, which must stay in front. The comment goes
        // right behind it and the rest of the picture follows unchanged.
        out.insert(out.end(), jpeg->begin(), jpeg->begin() + 2);
        out.insert(out.end(), std::begin(comment), std::end(comment));
        out.insert(out.end(), text.begin(), text.end());
        out.insert(out.end(), jpeg->begin() + 2, jpeg->end());
        vexlo::image::testing::write_bytes((dir / ("IMG_" + std::to_string(10000 + i) + ".jpg")).string(), out);
    }
}

TEST_F(TestHost, TheActivityFeedShowsThePipelineReadingAScanOf600Photos) {
    ASSERT_NO_FATAL_FAILURE(write_camera_jpegs(home / "many", 600));
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {(home / "many").string()}}}).dump())->status, 200);
    std::vector<std::uint64_t> done_seen;
    // Up to 8 minutes: a loaded machine reads the 600 photos slowly, and only the end counts.
    eventually(
        [&] {
            // Each try takes one sample of the feed. Only a running read task with a total of 600
            // counts, so other tasks and any state before the total is known are passed over.
            const auto s = nlohmann::json::parse(ipc("activity_snapshot", "{}")->body);
            for (const auto& t : s.at("tasks"))
                if (t.at("kind") == "read" && t.at("state") == "running" && t.at("total") == 600)
                    done_seen.push_back(t.at("done").get<std::uint64_t>());
            return !done_seen.empty() && done_seen.back() == 600;
        },
        std::chrono::minutes(8), std::chrono::milliseconds(250));
    ASSERT_FALSE(done_seen.empty()) << "a running read task of 600 files";
    // The samples were taken in order of time, so a sorted list means that the progress never went
    // back.
    EXPECT_TRUE(std::is_sorted(done_seen.begin(), done_seen.end()));
    EXPECT_EQ(done_seen.back(), 600u);
}

// The host's own figure from /proc (VmHWM, VmRSS) in KiB.
long host_status_kib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // A line reads like `VmHWM:   51200 kB`. `stol` skips the spaces and stops at the unit, which
    // gives 51200. A missing key gives -1.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// One text of the library file, read beside the host.
std::optional<std::string> library_text(const fs::path& home, const std::string& sql) {
    auto conn = vexlo::index::sql::Connection::open((home / "app.vexlo.desktop" / "vexlo.db").string(),
                                                    vexlo::index::sql::OpenMode::ReadOnly);
    if (!conn) return std::nullopt;
    // The host may be writing at the same moment, so a locked database is waited for, up to a
    // second, instead of failing at once.
    conn->set_busy_timeout(1000);
    auto text = conn->query_text(sql);
    // A failed query and a query without a row both come out as nullopt, so a caller that polls
    // need not tell them apart.
    return text ? *text : std::nullopt;
}

TEST_F(TestHost, AFileThatStopsTheProgramIsLeftUnreadableSoTheNextStartFinishesTheScan) {
    const fs::path dir = home / "pics";
    fs::create_directories(dir);
    for (const auto& [name, grey] : {std::pair{"a.jpg", 40}, {"bad.jpg", 100}, {"c.jpg", 160}})
        ASSERT_NO_FATAL_FAILURE(write_jpeg(dir / name, std::uint8_t(grey)));
    const std::vector<std::string> no_models{"--endpoint", "models=http://127.0.0.1:9"};
    ::kill(host.pid, SIGTERM);
    // The host the fixture started is ended first, because the next one needs other arguments on
    // the same home.
    ASSERT_EQ(finish(host), 0);

    // A decoder that brings the process down on one file, as a damaged video can.
    auto faulty = no_models;
    faulty.insert(faulty.end(), {"--abort-on-file", "bad.jpg"});
    host = start(home, faulty);
    ASSERT_GT(host.port, 0) << host.line;
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    // Copied before the wait, so that the output can still be read and both descriptors closed
    // once the process is gone.
    const int err = host.err, out = host.out;
    // A process ended by a signal is reported as 128 plus the signal's number, which for SIGABRT,
    // 6, gives 134.
    EXPECT_EQ(finish_within(host, std::chrono::seconds(120)), 128 + SIGABRT);
    const std::string said = read_all(err);
    ::close(err);
    ::close(out);
    // The log must name the very file that was about to be read, not just report that the program
    // stopped.
    EXPECT_NE(said.find("before " + (dir / "bad.jpg").string() + " is read"), std::string::npos) << said;

    // The next start scans again, as the page does when it opens, and finishes.
    host = start(home, no_models);
    // This start has no `--abort-on-file`, so nothing would keep it from reading `bad.jpg`. That
    // the file still comes out unreadable shows that the host goes by what the stopped run left
    // behind.
    ASSERT_GT(host.port, 0) << host.line;
    const auto scan_all = [&] { ASSERT_EQ(ipc("start_scan", R"({"folderId":null,"full":false})")->status, 200); };
    ASSERT_NO_FATAL_FAILURE(scan_all());
    // Gives 0 when no reply came, which no real status equals.
    const auto grid_status = [&](const nlohmann::json& p) {
        auto got = client().Get(("/vexlo/grid/" + std::to_string(p.at("id").get<std::int64_t>())).c_str(), auth());
        return got ? got->status : 0;
    };
    const auto stored = [&] { return nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body); };
    std::map<std::string, nlohmann::json> rows;
    eventually([&] {
        // Emptied on every try, so the map holds one single answer of the host and not a mix of
        // several.
        rows.clear();
        for (const auto& p : stored()) rows[fs::path(p.at("path").get<std::string>()).filename().string()] = p;
        return rows.size() == 3;
    });
    ASSERT_EQ(rows.size(), 3u);
    // Asks about all stored photos. The answer holds pairs of id and reason for the unreadable
    // ones only, so an empty list means that every file is fine.
    const auto reasons = [&] {
        nlohmann::json ids = nlohmann::json::array();
        for (const auto& [name, p] : rows) ids.push_back(p.at("id"));
        return nlohmann::json::parse(ipc("unreadable_among", nlohmann::json({{"ids", ids}}).dump())->body);
    };
    EXPECT_EQ(reasons(), nlohmann::json::array({{rows["bad.jpg"].at("id"), "Vexlo stopped while reading this file"}}));
    // The file has a row like the others, but no size, and its grid picture is refused with 500.
    EXPECT_TRUE(rows["bad.jpg"].at("width").is_null());
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 500);
    for (const char* name : {"a.jpg", "c.jpg"}) {
        EXPECT_EQ(rows[name].at("width"), 320) << name;
        EXPECT_EQ(grid_status(rows[name]), 200) << name;
    }

    // Until the file's row is stored as `done` says.
    const auto wait_for_bad = [&](const auto& done) {
        // Also puts the newest row into `rows`, which the checks after each call read. A wait that
        // runs out reports nothing itself; those checks fail instead.
        eventually([&] {
            for (const auto& p : stored())
                if (p.at("path") == (dir / "bad.jpg").string()) rows["bad.jpg"] = p;
            return done(rows["bad.jpg"]);
        });
    };

    // Asked to, Vexlo reads it again: its row, its grid picture and no reason.
    const nlohmann::json bad = rows["bad.jpg"];
    // The reply is the number of files taken up again. It is 1 now, and 0 below, when the file is
    // no longer marked as unreadable.
    EXPECT_EQ(ipc("read_again", nlohmann::json({{"ids", {bad.at("id")}}}).dump())->body, "1");
    wait_for_bad([](const nlohmann::json& p) { return p.at("width").is_number(); });
    EXPECT_EQ(rows["bad.jpg"].at("width"), 320);
    EXPECT_EQ(reasons(), nlohmann::json::array());
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 200);
    EXPECT_EQ(ipc("read_again", nlohmann::json({{"ids", {bad.at("id")}}}).dump())->body, "0");

    // A changed file is read afresh.
    ASSERT_NO_FATAL_FAILURE(write_jpeg(dir / "bad.jpg", 220));
    // Moved on by an hour, because a rewrite within the same tick of the clock could leave the
    // time as it was, and the change would go unseen.
    fs::last_write_time(dir / "bad.jpg", fs::last_write_time(dir / "bad.jpg") + std::chrono::hours(1));
    ASSERT_NO_FATAL_FAILURE(scan_all());
    // `bad` is a copy from before the change, so its time differs from the stored one only when
    // the new file has been read.
    wait_for_bad([&](const nlohmann::json& p) { return p.at("mtime") != bad.at("mtime"); });
    EXPECT_EQ(rows["bad.jpg"].at("width"), 320);
    EXPECT_EQ(reasons(), nlohmann::json::array());
    EXPECT_EQ(grid_status(rows["bad.jpg"]), 200);
}

TEST_F(TestHost, AVeryLargePhotoIsScannedInLittleMemory) {
    // A camera JPEG followed by 200 MB of other bytes: reading it whole would
    // raise the host's peak memory by that much.
    const fs::path dir = home / "huge";
    fs::create_directories(dir);
    const auto jpeg = vexlo::image::jpeg::encode(vexlo::image::testing::photo_like(1600, 1200), 85);
    ASSERT_TRUE(jpeg);
    const fs::path file = dir / "IMG_0001.jpg";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
        std::vector<char> block(1 << 20);
        // 200 blocks of 1 MiB, each filled with its own number. A JPEG decoder stops at the end
        // marker, so the picture still opens normally.
        for (int i = 0; i < 200; ++i) {
            std::fill(block.begin(), block.end(), char(i));
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // Worked out here, in the test's own process, so it adds nothing to the host's memory. The
    // stored keys are compared with these below.
    const auto keys = vexlo::index::dupes::file_keys(file.string());
    ASSERT_TRUE(keys);

    // VmHWM is a peak and does not fall again, so it is taken before the scan and only the growth
    // is judged, not what the host used at its start.
    const long before = host_status_kib(host.pid, "VmHWM");
    ASSERT_GT(before, 0);
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);
    // Done once it is keyed and has its grid picture.
    const auto grid_picture = [&] {
        // Grid pictures are named by id, modification time and size, such as
        // `1-1700000000-210000000.jpg`. Until the photo has its hash the query gives no row, and
        // the wait goes on.
        const auto key =
            library_text(home, "SELECT id || '-' || mtime || '-' || size FROM photos WHERE hash IS NOT NULL");
        return key && fs::exists(home / "app.vexlo.desktop" / "thumbs" / "grid" / (*key + ".jpg"));
    };
    ASSERT_TRUE(eventually(grid_picture)) << "the photo was not keyed, or has no grid picture";
    EXPECT_EQ(library_text(home, "SELECT hash FROM photos"), keys->hash);
    EXPECT_EQ(library_text(home, "SELECT quick_key FROM photos"), keys->quick_key);
    EXPECT_EQ(library_text(home, "SELECT width || 'x' || height FROM photos"), "1600x1200");
    // From KiB to whole MiB. The bound of 64 leaves room for decoding the picture but lies far
    // below the 200 that reading the file whole would add.
    const long growth_mib = (host_status_kib(host.pid, "VmHWM") - before) / 1024;
    EXPECT_LT(growth_mib, 64) << "the host's peak memory grew by " << growth_mib << " MiB";
}

TEST_F(TestHost, TheClipOfALivePhotoIsHiddenAndFoundFromItsStill) {
    using vexlo::image::testing::kConvert;
    using vexlo::image::testing::kExiftool;
    using vexlo::image::testing::kFfmpeg;
    const fs::path dir = home / "phone";
    fs::create_directories(dir);
    // The still and the clip share the stem `IMG_1234` and the camera model, while their local
    // readings are an hour apart. They have to be paired all the same.
    run_tool({kConvert, "-size", "320x240", "gradient:#3366cc-#ffcc00", (dir / "IMG_1234.JPG").string()});
    run_tool({kExiftool, "-q", "-overwrite_original", "-Model=iPhone 11", "-DateTimeOriginal=2019:07:24 11:25:40",
              (dir / "IMG_1234.JPG").string()});
    // The clip's time an hour on, as a clip written in another time zone reads.
    run_tool({kFfmpeg,
              "-loglevel",
              "error",
              "-y",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=25",
              "-t",
              "3",
              "-c:v",
              "libx264",
              "-pix_fmt",
              "yuv420p",
              "-metadata",
              "com.apple.quicktime.creationdate=2019-07-24T12:25:40+0300",
              "-metadata",
              "com.apple.quicktime.model=iPhone 11",
              "-movflags",
              "use_metadata_tags",
              (dir / "IMG_1234.MOV").string()});
    ASSERT_EQ(ipc("scan_folders", nlohmann::json({{"paths", {dir.string()}}}).dump())->status, 200);

    // The still is picked by its kind, because the clip may be in the list as well until the two
    // are paired.
    std::int64_t still = 0;
    eventually([&] {
        for (const auto& p : nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":10})")->body)) {
            if (p.at("kind") == "photo") still = p.at("id").get<std::int64_t>();
        }
        return still != 0;
    });
    ASSERT_NE(still, 0);
    // The pairing pass runs every 30 s while the analysis is at work.
    nlohmann::json clip;
    eventually([&] {
        // The answer is null until the pair is known and the clip's row from then on, so an object
        // ends the wait.
        clip = nlohmann::json::parse(ipc("live_clip", nlohmann::json{{"photoId", still}}.dump())->body);
        return clip.is_object();
    });
    ASSERT_TRUE(clip.is_object()) << clip.dump();
    EXPECT_EQ(clip.at("path"), (dir / "IMG_1234.MOV").string());
    EXPECT_EQ(clip.at("kind"), "video");
    // Two files were scanned but one is counted: the clip keeps its row and is only left out of
    // the lists.
    EXPECT_EQ(ipc("count_photos", "{}")->body, "1") << "the clip is hidden";
    // Returns those of the given ids that are hidden, here the clip's own.
    auto hidden = nlohmann::json::parse(ipc("hidden_among", nlohmann::json{{"ids", {clip.at("id")}}}.dump())->body);
    EXPECT_EQ(hidden, nlohmann::json::array({clip.at("id")}));
    // The link goes one way, from the still to its clip. Asked with the clip's id, the command
    // finds nothing.
    EXPECT_EQ(ipc("live_clip", nlohmann::json{{"photoId", clip.at("id")}}.dump())->body, "null");
}

}  // namespace
