// The models: their downloads from a fake server, vectors and text search.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "test_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// Hosts whose model downloads come from a fake server of this test, serving
// the stand-in models of both sets made at build time.
struct ModelTestHost : ::testing::Test {
    // Both folders are fixed at build time. The download route picks one of them by set name, and
    // `face_fixture` also holds the manifest that `start_host` can pass on.
    const fs::path fixture = VEXLO_CLIP_FIXTURE;
    const fs::path face_fixture = VEXLO_FACE_FIXTURE;
    fs::path home;
    Host host;
    httplib::Server models;
    std::thread serving;
    int models_port = 0;
    // Counted on the server's own threads and read by the test, hence atomic. Neither counter is
    // reset, so a check after a second start still includes the requests of the first.
    std::atomic<int> model_requests{0};  // of the image-text set
    std::atomic<int> face_requests{0};

    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        // The first group picks the set, the second the file. A file name may hold only lower-case
        // letters and dots: `vision.onnx` matches, while a name with a digit or hyphen never
        // reaches the handler and is not counted.
        models.Get(R"(/(clip-b32-q8-1|yunet2023mar-sface2021dec-1)/([a-z.]+))", [this](const httplib::Request& req,
                                                                                       httplib::Response& res) {
            const bool clip = req.matches[1] == "clip-b32-q8-1";
            // Counted before the file is opened, so a request that ends in 404 counts too.
            ++(clip ? model_requests : face_requests);
            std::ifstream in((clip ? fixture : face_fixture) / std::string(req.matches[2]), std::ios::binary);
            if (!in) {
                res.status = 404;
                return;
            }
            std::ostringstream bytes;
            bytes << in.rdbuf();
            res.set_content(bytes.str(), "application/octet-stream");
        });
        // Binding happens on this thread, before the serving thread starts, so the port is known
        // when `SetUp` returns. `start_host` needs it for the `--endpoint` argument.
        models_port = models.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { models.listen_after_bind(); });
    }
    // The order matters: ending the event stream needs a host that still answers, the host ends
    // before the server it downloads from, and the home folder goes last, when no process uses it.
    void TearDown() override {
        stop_events();
        stop_host();
        models.stop();
        serving.join();
        fs::remove_all(home);
    }

    // Starts on the same `home` each time, so a second start in one test finds the models and the
    // library of the first.
    void start_host(bool with_manifest) {
        std::vector<std::string> args{"--endpoint", "models=http://127.0.0.1:" + std::to_string(models_port)};
        if (with_manifest) args.insert(args.end(), {"--model-manifest", (face_fixture / "all-manifest.json").string()});
        host = start(home, args);
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
        ::fcntl(host.err, F_SETFL, O_NONBLOCK);
    }
    void stop_host() {
        if (host.pid > 0) {
            ::kill(host.pid, SIGTERM);
            EXPECT_EQ(finish(host), 0);
            // The pid doubles as the mark of a running host: at -1 the call from `TearDown` does
            // nothing after a test has stopped the host itself.
            host.pid = -1;
        }
    }
    // Meant to run before `start_host`, so that the host finds the setting when it starts. The
    // data folder is made here because no host has run yet, and the database handle closes on
    // return.
    void store_setting(const std::string& key, const std::string& value) {
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        auto db = vexlo::index::Db::open(data / "vexlo.db");
        ASSERT_TRUE(db) << db.error().log_form();
        ASSERT_TRUE(vexlo::index::SettingStore(*db).set_setting(key, value));
    }
    // Opens the file the running host also uses, with a new handle on each call. A failed open
    // gives nullopt, which the counting helpers turn into -1: no expected count equals that, so a
    // poll just tries again.
    std::optional<vexlo::index::Db> library() {
        auto db = vexlo::index::Db::open(home / "app.vexlo.desktop" / "vexlo.db");
        if (!db) return std::nullopt;
        return std::move(*db);
    }
    std::int64_t stored_vectors() {
        auto db = library();
        if (!db) return -1;
        auto counts = vexlo::index::AnalysisStore(*db).embedding_counts("clip-b32-q8-1");
        return counts ? counts->first : -1;
    }
    std::int64_t face_rows() {
        auto db = library();
        if (!db) return -1;
        auto n = test_writer(*db)->query_int64("SELECT COUNT(*) FROM faces");
        // Two layers to unwrap: the outer one is empty when the query failed, the inner one when
        // it gave no value.
        return n && *n ? **n : -1;
    }
    // Standard error so far.
    std::string log() {
        char buf[4096];
        // `start_host` made this descriptor non-blocking, so `read` returns -1 once the pipe is
        // empty and the loop ends instead of waiting. What was read is gone from the pipe, so it
        // is gathered in `log_text` and each poll can search all of it.
        for (ssize_t n; (n = ::read(host.err, buf, sizeof buf)) > 0;) log_text.append(buf, std::size_t(n));
        return log_text;
    }
    std::string log_text;

    httplib::Headers auth() const { return {{"X-Vexlo-Token", host.token}}; }
    httplib::Result ipc(const std::string& name, const std::string& body) {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(20, 0);
        return c.Post(("/ipc/" + name).c_str(), auth(), body, "application/json");
    }
    httplib::Result get(const std::string& path) {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(20, 0);
        return c.Get(path.c_str(), auth());
    }

    // The event stream, read on a thread of its own from when it is connected.
    std::mutex events_mutex;
    std::string events_text;
    std::atomic<bool> events_stop{false};
    std::thread events_reader;
    // Emits a test event again and again until one comes back, because an event sent before the
    // subscription stands may reach nobody. After that, a test can count on seeing the events it
    // causes.
    void listen() {
        events_reader = std::thread([this] {
            httplib::Client c("127.0.0.1", host.port);
            c.set_read_timeout(60, 0);
            c.Get("/events", auth(), [this](const char* data, std::size_t n) {
                std::lock_guard lock(events_mutex);
                events_text.append(data, n);
                // Returning false makes httplib drop the request, which ends the thread. The flag
                // is looked at only when data arrives, so setting it is not enough by itself.
                return !events_stop.load();
            });
        });
        const bool connected = eventually([&] {
            httplib::Client c("127.0.0.1", host.port);
            c.Post("/emit/viewer-test", auth(), "{}", "application/json");
            std::lock_guard lock(events_mutex);
            return events_text.find("event: viewer-test") != std::string::npos;
        });
        ASSERT_TRUE(connected);
    }
    // The flag must be set before the event is emitted: the event wakes the reader's callback,
    // which then sees the flag. The other way round, the callback could run too early and leave
    // the join waiting. A test that never called `listen` has no thread to end.
    void stop_events() {
        if (!events_reader.joinable()) return;
        events_stop = true;
        httplib::Client c("127.0.0.1", host.port);
        c.Post("/emit/viewer-test", auth(), "{}", "application/json");
        events_reader.join();
    }
    // The payloads of one event so far, in order.
    std::vector<nlohmann::json> payloads(const std::string& event) {
        std::lock_guard lock(events_mutex);
        std::vector<nlohmann::json> out;
        // Events are found as raw stream text: the line `event: people-status`, then `data:
        // {"models":"ready"}`. The payload starts right after the head and runs to the next
        // newline, so it has to be a single line.
        const std::string head = "event: " + event + "\ndata: ";
        for (auto at = events_text.find(head); at != std::string::npos; at = events_text.find(head, at + 1)) {
            const auto from = at + head.size();
            out.push_back(nlohmann::json::parse(events_text.substr(from, events_text.find('\n', from) - from)));
        }
        return out;
    }
};

TEST_F(ModelTestHost, ScannedPhotosGetVectorsAndATextSearchFindsThem) {
    start_host(true);
    fs::create_directories(home / "pics");
    // The greys are 30, 70, 110, 150 and 190: all different, and none black, which the face count
    // below relies on.
    for (int i = 0; i < 5; ++i) {
        vexlo::image::Picture pic{160, 120, vexlo::image::PixelLayout::Rgb8,
                                  std::vector<std::uint8_t>(160 * 120 * 3, std::uint8_t(30 + 40 * i))};
        auto jpeg = vexlo::image::jpeg::encode(pic, 80);
        ASSERT_TRUE(jpeg);
        std::ofstream(home / "pics" / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    }
    nlohmann::json args = {{"paths", {(home / "pics").string()}}};
    ASSERT_EQ(ipc("scan_folders", args.dump())->status, 200);
    ASSERT_TRUE(eventually([&] { return stored_vectors() == 5; })) << log();
    EXPECT_EQ(model_requests.load(), 3);
    // The stand-in face detector finds two faces on every picture that is not black.
    ASSERT_TRUE(eventually([&] { return face_rows() == 10; })) << log();
    // Five pictures with two faces each make the 10 rows awaited above, and the whole face set
    // took two requests.
    EXPECT_EQ(face_requests.load(), 2);
    ASSERT_TRUE(eventually([&] { return nlohmann::json::parse(ipc("people_status", "{}")->body).at("done") == 5; }));
    auto status = nlohmann::json::parse(ipc("analysis_status", "{}")->body);
    EXPECT_EQ(status.at("models"), "ready") << status.dump();
    EXPECT_EQ(status.at("done"), 5) << status.dump();
    EXPECT_EQ(status.at("total"), 5) << status.dump();
    auto people = nlohmann::json::parse(ipc("people_status", "{}")->body);
    EXPECT_EQ(people.at("models"), "ready") << people.dump();
    EXPECT_EQ(people.at("total"), 5) << people.dump();

    // The face route serves crops of the stored faces.
    auto face = test_writer(*library())->query_int64("SELECT MIN(id) FROM faces");
    ASSERT_TRUE(face && *face);
    // Without a size the crop is 96 pixels square, and `?s=160` asks for 160. The edge is read
    // from the JPEG itself.
    for (const auto& [query, edge] : {std::pair{"", 96u}, std::pair{"?s=160", 160u}}) {
        auto crop = get("/vexlo/face/" + std::to_string(**face) + query);
        ASSERT_TRUE(crop);
        ASSERT_EQ(crop->status, 200) << query;
        EXPECT_EQ(crop->get_header_value("Content-Type"), "image/jpeg");
        auto dims = vexlo::image::jpeg::dimensions(
            std::span(reinterpret_cast<const std::uint8_t*>(crop->body.data()), crop->body.size()));
        ASSERT_TRUE(dims) << query;
        EXPECT_EQ(*dims, (std::pair{edge, edge})) << query;
    }

    auto blank = ipc("search_photos", R"({"text":"  "})");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->status, 200);
    EXPECT_EQ(blank->body, "0");

    // The stand-in scores every picture about 0.9 against any text.
    auto found = ipc("search_photos", R"({"text":"red car"})");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200) << found->body;
    EXPECT_EQ(found->body, "5");
    // The search stays in force as a filter: `active_filters` reports it, and `count_photos` with
    // `search` set counts its 5 hits.
    auto filters = nlohmann::json::parse(ipc("active_filters", "{}")->body);
    EXPECT_EQ(filters.at("find"), true) << filters.dump();
    EXPECT_EQ(ipc("count_photos", R"({"search":true})")->body, "5");

    // The next start checks the files it has and fetches nothing.
    stop_host();
    start_host(true);
    // (Not ready while it checks and loads.)
    EXPECT_TRUE(eventually([&] { return ipc("search_photos", R"({"text":"red car"})")->body == "5"; }));
    // Read only after a search has worked, when any download this start needed would already be
    // counted. The totals still stand at 3 and 2 from the first start.
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_TRUE(
        eventually([&] { return nlohmann::json::parse(ipc("people_status", "{}")->body).at("models") == "ready"; }));
    EXPECT_EQ(face_requests.load(), 2);
}

TEST_F(ModelTestHost, SwitchedOnTheModelsDownloadFromThisMachineThenPauseAndRetry) {
    store_setting("analysis.tags", "0");
    store_setting("analysis.faces", "0");
    start_host(true);
    EXPECT_EQ(
        ipc("analysis_status", "{}")->body,
        R"({"models":"off","model_done":0,"model_total":0,"done":0,"total":0,"paused":false,"error":null,"offline":false})");
    EXPECT_EQ(
        ipc("people_status", "{}")->body,
        R"({"models":"off","model_done":0,"model_total":0,"done":0,"total":0,"paused":false,"rev":0,"error":null,)"
        R"("offline":false})");
    EXPECT_EQ(ipc("get_analysis_options", "{}")->body, R"({"tags":false,"faces":false})");

    listen();
    // Marks where each list of reports stood, so that the check below skips the ones from before
    // the switch.
    const std::size_t analysis_from = payloads("analysis-status").size();
    const std::size_t people_from = payloads("people-status").size();
    auto switched = ipc("set_analysis_options", R"({"tags":true,"faces":true})");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->body, "null");
    EXPECT_EQ(ipc("get_analysis_options", "{}")->body, R"({"tags":true,"faces":true})");
    const auto ready = [&](const std::string& event) {
        auto all = payloads(event);
        return !all.empty() && all.back().at("models") == "ready";
    };
    ASSERT_TRUE(eventually([&] { return ready("analysis-status") && ready("people-status"); })) << log();
    for (const auto& [event, from] :
         {std::pair{"analysis-status", analysis_from}, std::pair{"people-status", people_from}}) {
        std::vector<std::string> words;
        const auto all = payloads(event);
        // Runs of the same word shrink to one: off, downloading, downloading, ready becomes
        // downloading, ready. Progress may be reported any number of times, but the order of the
        // stages is fixed.
        for (std::size_t i = from; i < all.size(); ++i) {
            const std::string word = all[i].at("models");
            // A report read before the switch may still be on its way.
            if (words.empty() && word == "off") continue;
            if (words.empty() || words.back() != word) words.push_back(word);
        }
        EXPECT_EQ(words, (std::vector<std::string>{"downloading", "ready"})) << event;
        const auto last = payloads(event).back();
        EXPECT_EQ(last.at("model_done"), last.at("model_total")) << event;
        EXPECT_GT(last.at("model_total").get<std::int64_t>(), 0) << event;
    }
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_EQ(face_requests.load(), 2);
    // The addresses are hex with their bytes reversed, so 0100007F is 127.0.0.1. An all-zero peer
    // belongs to a socket without a far end, such as a listening one.
    for (const auto& peer : peers_of(host.pid)) {
        EXPECT_TRUE(peer.find("-> 0100007F:") != std::string::npos ||
                    peer.find("-> 00000000:0000") != std::string::npos)
            << peer;
    }

    // Pausing reports at once through both services.
    const std::size_t before = payloads("analysis-status").size();
    const std::size_t people_before = payloads("people-status").size();
    EXPECT_EQ(ipc("analysis_set_paused", R"({"paused":true})")->body, "null");
    ASSERT_TRUE(eventually([&] {
        return payloads("analysis-status").size() > before && payloads("people-status").size() > people_before;
    }));
    // `before` was the length of the list, so it is also the index of the first report after the
    // pause. That very first one must already carry the new state.
    EXPECT_EQ(payloads("analysis-status")[before].at("paused"), true);
    EXPECT_EQ(payloads("people-status")[people_before].at("paused"), true);
    EXPECT_EQ(nlohmann::json::parse(ipc("analysis_status", "{}")->body).at("paused"), true);
    EXPECT_EQ(ipc("analysis_set_paused", R"({"paused":false})")->body, "null");
    EXPECT_EQ(nlohmann::json::parse(ipc("people_status", "{}")->body).at("paused"), false);

    // Both models loaded: a retry fetches nothing.
    EXPECT_EQ(ipc("analysis_retry", "{}")->body, "null");
    // Nothing should happen here, so there is nothing to poll for: a fixed pause gives an unwanted
    // request time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(model_requests.load(), 3);
    EXPECT_EQ(face_requests.load(), 2);
}

TEST_F(ModelTestHost, SwitchedOffSinceStartTheSearchModelIsNotReady) {
    // Only the tags are switched off. The face setting is left alone, so the last check looks at
    // the image-text counter only.
    store_setting("analysis.tags", "0");
    start_host(true);
    auto refused = ipc("search_photos", R"({"text":"red car"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, "\"The search model is not ready yet.\"");
    // A blank text needs no model and gets its 0 even now.
    auto blank = ipc("search_photos", R"({"text":""})");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->body, "0");
    EXPECT_EQ(model_requests.load(), 0);
}

TEST_F(ModelTestHost, OtherBytesThanTheRealModelsFailClosed) {
    // Without the manifest the real digests hold, and the stand-ins do not match them.
    start_host(false);
    ASSERT_TRUE(eventually([&] { return log().find("checksum mismatch for vision.onnx") != std::string::npos; }))
        << log();
    EXPECT_NE(log().find("[analysis] cannot prepare the models clip-b32-q8-1: checksum mismatch for vision.onnx"),
              std::string::npos);
    // A rejected download leaves nothing behind, neither under its final name nor as `.part`, so a
    // later start cannot take it for a good file.
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "models" / "clip-b32-q8-1" / "vision.onnx"));
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "models" / "clip-b32-q8-1" / "vision.onnx.part"));
    EXPECT_EQ(ipc("search_photos", R"({"text":"red car"})")->body, "\"The search model is not ready yet.\"");
}

}  // namespace
