// The test host on a library disk that fills (a small tmpfs under the data
// folder) and killed (SIGKILL) while it extracts a zip.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "fixtures.hpp"
#include "host_process.hpp"
#include "small_disk.hpp"
#include "vexlo/image/thumbs.hpp"
#include "zip_fixture.hpp"

namespace {

using nlohmann::json;

constexpr const char* kFull = "The disk that holds your Vexlo library is full.";

// Distinct camera-like JPEGs of a few tens of kilobytes each.
void write_photos(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const auto jpeg = vexlo::image::jpeg::encode(vexlo::image::testing::photo_like(640, 480), 80);
    ASSERT_TRUE(jpeg);
    for (int i = 0; i < count; ++i) {
        const std::string text = "vexlo fixture " + std::to_string(i);
        std::string out(reinterpret_cast<const char*>(jpeg->data()), 2);
        out += {char(0xFF), char(0xFE), char((text.size() + 2) >> 8), char(text.size() + 2)};
        out += text;
        out.append(reinterpret_cast<const char*>(jpeg->data()) + 2, jpeg->size() - 2);
        std::ofstream(dir / ("IMG_" + std::to_string(10000 + i) + ".jpg"), std::ios::binary) << out;
    }
}

using vexlo::testing::eventually;

// Reads the host's standard error while it runs, so that its log never
// fills the pipe and stops it.
struct ErrorLog {
    explicit ErrorLog(int fd) {
        ::fcntl(fd, F_SETFL, 0);
        reader = std::thread([this, fd] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
                std::lock_guard lock(mu);
                text.append(buf, std::size_t(n));
            }
        });
    }
    ~ErrorLog() { reader.join(); }  // once the host has ended
    std::size_t count(const std::string& needle) {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    std::mutex mu;
    std::string text;
    std::thread reader;
};

// The data folder is a tmpfs of 6 MB, mounted before the host starts.
struct FullDiskHost : TestHost {
    std::optional<vexlo::testing::SmallDisk> disk;
    std::unique_ptr<ErrorLog> log;

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        std::string why;
        auto made = vexlo::testing::SmallDisk::make(6 * 1024 * 1024, why, home / "app.vexlo.desktop");
        if (!made) GTEST_SKIP() << why;
        disk.emplace(std::move(*made));
        restart();
    }
    void TearDown() override {
        stop();
        disk.reset();
        TestHost::TearDown();
    }
    void stop() {
        if (host.pid <= 0) return;
        ::kill(host.pid, SIGTERM);
        log.reset();
        EXPECT_EQ(finish(host), 0) << "a host on a full disk still ends cleanly";
        host.pid = -1;
    }
    void restart() {
        stop();
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        log = std::make_unique<ErrorLog>(host.err);
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    json call(const std::string& name, const json& args = json::object()) {
        auto r = ipc(name, args.dump());
        EXPECT_TRUE(r);
        return r ? json::parse(r->body, nullptr, false) : json();
    }
    std::string state_of(std::int64_t folder) {
        for (const auto& f : call("folder_states"))
            if (f.at("id") == folder) return f.at("state");
        return "";
    }
    std::vector<std::string> notices() {
        std::vector<std::string> out;
        for (const auto& n : call("current_notices"))
            out.push_back(n.at("key").get<std::string>() + ": " + n.at("text").get<std::string>());
        return out;
    }
    std::optional<std::string> scan_error_note() {
        const json snapshot = call("activity_snapshot");
        for (const auto& t : snapshot.at("tasks"))
            if (t.at("kind") == "scan" && t.at("state") == "error" && t.at("note").is_string())
                return t.at("note").get<std::string>();
        return std::nullopt;
    }
};

TEST_F(FullDiskHost, AScanThatFillsTheLibraryDiskStopsSaysSoAndTheLibraryStaysReadableUntilRoomIsMade) {
    ASSERT_NO_FATAL_FAILURE(write_photos(home / "many", 700));
    EventLog events(*this);
    std::size_t at = 0;
    ASSERT_EQ(ipc("scan_folders", json({{"paths", {(home / "many").string()}}}).dump())->status, 200);

    // The scan stops with the sentence; the folder, the notice bar and the feed say so.
    auto stopped = events.wait("scan-error", at);
    ASSERT_TRUE(stopped) << events.text << log->text << ipc("count_photos", "{}")->body;
    EXPECT_EQ(stopped->at("folder_id"), 1);
    const std::string message = stopped->at("message");
    EXPECT_TRUE(message.starts_with(std::string(kFull) + " The scan stopped: make at least ")) << message;
    EXPECT_TRUE(message.ends_with(" of room on it, then scan again.")) << message;
    EXPECT_TRUE(eventually([&] { return state_of(1) == "error"; })) << call("folder_states");
    ASSERT_TRUE(eventually([&] { return notices().size() == 1; }));
    const std::string notice = notices()[0];
    EXPECT_TRUE(notice.starts_with(std::string("library-full: ") + kFull + " Make at least ")) << notice;
    EXPECT_TRUE(notice.ends_with("; until then the library can be looked at but not changed.")) << notice;
    EXPECT_TRUE(eventually([&] { return "library-full: " + scan_error_note().value_or("") == notices().at(0); }))
        << call("activity_snapshot") << call("current_notices");
    auto stored = std::stoi(ipc("count_photos", "{}")->body);
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 700) << "6 MB cannot hold 700 photos' rows and thumbnails";
    std::fprintf(stderr, "[figures] the scan stopped with %d of 700 photos stored\n", stored);
    EXPECT_LT(log->count(kFull), 5u) << "the log says it once, not for every file";
    // A change that fails answers the same sentence, never the generic one.
    fs::create_directories(home / "other");
    auto refused = ipc("add_folder", json({{"path", (home / "other").string()}}).dump());
    // (A small change may still fit in the log's room.)
    if (refused->status != 200) {
        EXPECT_TRUE(json::parse(refused->body).get<std::string>().starts_with(kFull)) << refused->body;
    }

    // A start on the full disk shows the library, read-only, with the notice.
    // (A clean end gives the log's room back: the disk is filled again first.)
    // (Files being stored as it stops may still fit in the log's room, so
    // the count may grow, never shrink.)
    stored = std::stoi(ipc("count_photos", "{}")->body);
    stop();
    disk->fill();
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_GE(std::stoi(ipc("count_photos", "{}")->body), stored);
    EXPECT_EQ(call("list_photos", {{"offset", 0}, {"limit", 5}}).size(), 5u);
    ASSERT_TRUE(eventually([&] { return notices().size() == 1; }));
    EXPECT_TRUE(notices()[0].starts_with(std::string("library-full: ") + kFull));

    // Room made: the notice goes without a restart and the scan takes in the rest.
    EventLog after(*this);
    std::size_t from = 0;
    ASSERT_TRUE(disk->grow(64 * 1024 * 1024));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(after.wait("notice-clear", from)) << after.text;
    std::fprintf(
        stderr, "[figures] read-only left %lld ms after room was made\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count()));
    EXPECT_TRUE(notices().empty());
    ASSERT_EQ(ipc("scan_folders", json({{"paths", {(home / "many").string()}}}).dump())->status, 200);
    EXPECT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "700"; }, std::chrono::seconds(300)))
        << ipc("count_photos", "{}")->body;
    EXPECT_TRUE(eventually([&] { return state_of(1) == "ok"; })) << call("folder_states");
}

// Photos of a few megabytes each (a real picture, then filler the decoders
// skip), so an extraction takes long enough to be killed within it.
fs::path big_zip(const fs::path& home, int count) {
    const auto jpeg = vexlo::image::jpeg::encode(vexlo::image::testing::photo_like(320, 240), 80);
    std::mt19937 rng(7);
    std::vector<vexlo::testing::ZipItem> items;
    for (int i = 0; i < count; ++i) {
        std::string bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        bytes.resize(bytes.size() + 3 * 1024 * 1024);
        for (std::size_t k = jpeg->size(); k < bytes.size(); k += 4096) bytes[k] = char(rng());
        items.push_back({"trip/IMG_" + std::to_string(i) + ".JPG", bytes});
    }
    vexlo::testing::make_zip(home / "Big.zip", items);
    return home / "Big.zip";
}

std::vector<std::string> extract_parts(const fs::path& data) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data))
        if (e.path().filename().string().starts_with(".vexlo-extract-")) out.push_back(e.path().string());
    return out;
}

TEST_F(TestHost, AnExtractionKilledMidwayIsNeverOfferedAsCompleteAndStartsAgainAtTheNextStart) {
    constexpr int kPhotos = 24;
    const fs::path data = home / "app.vexlo.desktop";
    const fs::path zip = big_zip(home, kPhotos);
    std::int64_t source = 0;
    int parts_seen = 0;
    for (int round = 0; round < 3; ++round) {
        {
            EventLog events(*this);
            std::size_t at = 0;
            if (round == 0) {
                auto extract = ipc("import_zip_extract", json({{"path", zip.string()}}).dump());
                ASSERT_EQ(extract->status, 200) << extract->body;
                source = std::stoll(extract->body);
            }
            // Killed after a share of the entries, a little later each round.
            for (int seen = 0; seen < 2 + 2 * round; ++seen)
                ASSERT_TRUE(events.wait("import-extract", at)) << events.text;
        }
        ::kill(host.pid, SIGKILL);
        EXPECT_EQ(finish(host), 128 + SIGKILL);
        parts_seen += !extract_parts(data).empty();
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
        // From its first answer on, the source is being extracted or read again, never ready with a part.
        const auto listed = json::parse(ipc("import_sources", "{}")->body);
        ASSERT_EQ(listed.size(), 1u) << listed;
        EXPECT_EQ(listed[0].at("id"), source);
        EXPECT_TRUE(listed[0].at("extracting") == true || listed[0].at("scanning") == true) << listed;
    }
    std::fprintf(stderr, "[figures] %d of 3 kills left an extraction part file\n", parts_seen);
    EXPECT_GT(parts_seen, 0) << "no kill landed within an entry";
    // Offered once, whole.
    json ready;
    ASSERT_TRUE(eventually(
        [&] {
            ready = json::parse(ipc("import_sources", "{}")->body);
            return ready.size() == 1 && ready[0].at("extracting") == false && ready[0].at("scanning") == false;
        },
        std::chrono::seconds(300)))
        << ready;
    EXPECT_EQ(ready[0].at("summary").at("photos"), kPhotos) << ready;
    EXPECT_TRUE(extract_parts(data).empty());
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(ready[0].at("path").get<std::string>()))
        files += e.is_regular_file();
    EXPECT_EQ(files, std::size_t(kPhotos));
}

}  // namespace
