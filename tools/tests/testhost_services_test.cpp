// Mail, sharing and the outside services (tiles, places, the question relay)
// against fakes on 127.0.0.1.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// The mail commands' answers over HTTP; the test host keeps passwords in memory.
TEST_F(TestHost, MailCommandsAnswerTheirSentences) {
    // args is sent as raw JSON and body is compared byte for byte, so key order, spacing and
    // escapes in the table all count.
    struct Case {
        const char* name;
        const char* args;
        int status;
        const char* body;
    };
    // The cases share one host and run in order. "Ann" has to be saved first, as id 1, for the
    // later "ann" to be refused as the same name in another case. The refused account on port 0
    // comes after the two cases that need no account to be set.
    const Case cases[] = {
        {"email_info", R"({"ids":[],"lang":"en"})", 200,
         R"({"count":0,"photos":0,"videos":0,"total_bytes":0,"largest_bytes":0,"subject":""})"},
        {"email_photos", R"({"ids":[1],"lang":"en","mode":"asis","limitMb":20,"subject":"a\nb","to":"","body":""})",
         400, R"("The subject has to be on one line.")"},
        {"get_mail_account", "{}", 200, R"({"account":null,"has_password":false})"},
        {"send_test_email", "{}", 400, R"("Set up your email account first.")"},
        {"save_mail_account",
         R"({"account":{"email":"me@x.com","provider":"other","host":"smtp.x.com","port":0,"security":"ssl","limit_mb":20}})",
         400, R"("The port must be between 1 and 65535.")"},
        {"save_contact", R"({"contact":{"nickname":"Ann","email":"ann@x.com"}})", 200,
         R"({"id":1,"nickname":"Ann","name":null,"email":"ann@x.com"})"},
        {"save_contact", R"({"contact":{"nickname":"ann","email":"ann2@x.com"}})", 400,
         R"("There is already a contact called \"ann\".")"},
        {"email_onedrive_link", R"({"ids":[1],"subject":null,"to":"@x.com","body":""})", 400,
         R"("“@x.com” is not an email address.")"},
        {"onedrive_connected", "{}", 200, "false"},
    };
    // A missing response ends the test, while a wrong status or body is only recorded, so one run
    // reports each case that differs.
    for (const auto& c : cases) {
        auto r = ipc(c.name, c.args);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name << " " << r->body;
        EXPECT_EQ(r->body, c.body) << c.name;
    }
}

// A share link for an item that is there, before any sign-in, asks for one.
TEST_F(TestHost, AShareLinkNeedsTheCloudDriveFirst) {
    fs::create_directories(home / "pics");
    // Rgb8 takes three bytes a pixel, so 32 x 24 needs 2304 bytes, all 90 here: a plain grey
    // picture.
    vexlo::image::Picture pic{32, 24, vexlo::image::PixelLayout::Rgb8, std::vector<std::uint8_t>(32 * 24 * 3, 90)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the scan can read it.
    std::ofstream(home / "pics" / "a.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    ASSERT_TRUE(ipc("scan_folders", nlohmann::json{{"paths", {(home / "pics").string()}}}.dump()));
    // The scan's answer doesn't promise that the photo is already listed, so the count is polled
    // until it is 1.
    ASSERT_TRUE(eventually([&] { return ipc("count_photos", "{}")->body == "1"; })) << ipc("count_photos", "{}")->body;
    // The id comes from the host's own list, so the refusal below can't be about an item that
    // doesn't exist.
    const auto id = nlohmann::json::parse(ipc("list_photos", R"({"offset":0,"limit":1})")->body).at(0).at("id");
    auto r = ipc("get_share_link", nlohmann::json{{"ids", {id}}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"("Connect OneDrive first.")");
}

// Fakes of the outside services on one server of 127.0.0.1: the tile server,
// the geocoder, the landmark search (its editions under "/wiki-{lang}") and
// the question service. Every request is logged by its path.
struct OutsideServices {
    httplib::Server server;
    std::thread listener;
    int port = 0;
    // Guards asked, which the server's threads append to while the test's thread reads it. It is
    // mutable so that requests() can lock it and stay const.
    mutable std::mutex mu;
    std::vector<std::string> asked;

    OutsideServices() {
        // Noted before the answer goes out: the logger runs after it, so a
        // test could read the list before the last request is in it.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mu);
            asked.push_back(req.path);
            // Unhandled lets the request go on to the routes below. A path that matches none of
            // them has been logged all the same.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The body repeats the path, so a test can tell which tile it was given.
        server.Get(R"(/(\d+)/(\d+)/(\d+)\.png)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("\x89PNG tile " + req.path, "image/png");
        });
        // Coordinates are matched as text with five decimals: 52.5163 must arrive as "52.51630".
        // Latitude 1 plays a service that is down, and anything else gets a 200 answer without an
        // address.
        server.Get("/reverse", [](const httplib::Request& req, httplib::Response& res) {
            const std::string lat = req.get_param_value("lat");
            if (lat == "1.00000") return void(res.status = 503);
            if (lat == "52.51630" && req.get_param_value("accept-language") == "en")
                return res.set_content(R"({"address":{"city":"Berlin","state":"Berlin","country":"Germany"}})",
                                       "application/json");
            res.set_content(R"({"error":"Unable to geocode"})", "application/json");
        });
        server.Get(R"(/wiki-en/w/api.php)", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("gscoord") == "52.51630|13.37770")
                return res.set_content(R"({"query":{"geosearch":[{"title":"Brandenburg Gate","dist":40.5}]}})",
                                       "application/json");
            res.set_content(R"({"query":{"geosearch":[]}})", "application/json");
        });
        // Echoes the header into the answer, which shows the test that the install id was passed
        // on.
        server.Post("/v1/ask", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(R"({"text":"asked )" + req.get_header_value("X-Install-Id") + R"("})", "application/json");
        });
        server.Post("/v1/feedback",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("thanks", "text/plain"); });
        // Binding comes before the thread starts, so the port is known when the constructor
        // returns, and an early connection waits in the socket's queue.
        port = server.bind_to_any_port("127.0.0.1");
        listener = std::thread([this] { server.listen_after_bind(); });
    }
    ~OutsideServices() {
        // listen_after_bind() returns only once the server is stopped, so joining first would wait
        // forever.
        server.stop();
        listener.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Hands out a copy made under the lock, so callers can compare it while requests still come
    // in.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mu);
        return asked;
    }
};

struct PlacesHost : TestHost {
    std::unique_ptr<OutsideServices> outside;

    // The fakes start first because their port goes into the host's command line. "{lang}" is
    // passed on as it stands; an English lookup then arrives under "/wiki-en".
    void SetUp() override {
        outside = std::make_unique<OutsideServices>();
        ASSERT_GT(outside->port, 0);
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        const std::string base = outside->base();
        host = start(home, {"--endpoint", "tiles=" + base, "--endpoint", "geocoder=" + base, "--endpoint",
                            "wiki=" + base + "/wiki-{lang}", "--endpoint", "ask=" + base});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    // The fakes go last, so they still answer while the base class tears down. GoogleTest calls
    // this even when an ASSERT in SetUp failed.
    void TearDown() override {
        TestHost::TearDown();
        outside.reset();
    }
    httplib::Result get(const std::string& path) { return client().Get(path.c_str(), auth()); }
    // Gives -1 when the database can't be opened or the query yields nothing, so an expected 0
    // also proves that the table exists. Opening it read-only keeps the check from changing what
    // it counts.
    std::int64_t place_rows() const {
        auto conn = vexlo::index::sql::Connection::open((home / "app.vexlo.desktop" / "places.db").string(),
                                                        vexlo::index::sql::OpenMode::ReadOnly);
        if (!conn) return -1;
        auto n = conn->query_int64("SELECT count(*) FROM places");
        return n && *n ? **n : -1;
    }
};

TEST_F(PlacesHost, TilesAreFetchedOnceByAddressAndKept) {
    // Zoom 20 is one past the deepest level served. The request list at the end shows that it
    // never reached the tile server.
    auto refused = get("/vexlo/tile/20/0/0");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);

    // Both rounds must look the same to the client, but only the first may reach the tile server.
    for (int round = 0; round < 2; ++round) {
        auto world = get("/vexlo/tile/0/0/0");
        ASSERT_TRUE(world);
        EXPECT_EQ(world->status, 200);
        EXPECT_EQ(world->get_header_value("Content-Type"), "image/png");
        EXPECT_EQ(world->body, "\x89PNG tile /0/0/0.png");
    }
    std::ifstream kept(home / "app.vexlo.desktop" / "tiles" / "0" / "0" / "0.png", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "\x89PNG tile /0/0/0.png");

    // Zoom 19 has 2^19 = 524288 tiles a side, so 524287 is the last valid index both ways.
    auto deepest = get("/vexlo/tile/19/524287/524287");
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->status, 200);
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/0/0/0.png", "/19/524287/524287.png"}));
}

TEST_F(PlacesHost, PlaceForNamesAPositionOnceAndRefusesImpossibleOnes) {
    // Just past the pole at 90. The answer is a plain null with status 200, with nothing asked
    // outside and no row stored.
    auto impossible = ipc("place_for", R"({"lat":90.0001,"lon":0,"lang":"en"})");
    ASSERT_TRUE(impossible);
    EXPECT_EQ(impossible->status, 200);
    EXPECT_EQ(impossible->body, "null");
    EXPECT_TRUE(outside->requests().empty());
    EXPECT_EQ(place_rows(), 0);

    // The second round has to be answered from the stored row: the checks after the loop allow one
    // request to each service and one row.
    for (int round = 0; round < 2; ++round) {
        auto berlin = ipc("place_for", R"({"lat":52.5163,"lon":13.3777,"lang":"en"})");
        ASSERT_TRUE(berlin);
        EXPECT_EQ(berlin->status, 200);
        // The landmark comes from the wiki search and the locality from the geocoder. The state,
        // also "Berlin", is not repeated.
        EXPECT_EQ(berlin->body, R"({"landmark":"Brandenburg Gate","locality":"Berlin, Germany"})");
    }
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/reverse", "/wiki-en/w/api.php"}));
    EXPECT_EQ(place_rows(), 1);

    // Latitude 1 makes the fake geocoder answer 503, which has to surface as an error sentence and
    // not as a null place.
    auto down = ipc("place_for", R"({"lat":1,"lon":1,"lang":"en","background":true})");
    ASSERT_TRUE(down);
    EXPECT_EQ(down->status, 400);
    EXPECT_EQ(down->body, R"("Vexlo can't reach the map service to name this place.")");
}

TEST_F(PlacesHost, TheRelayRefusesABadInstallIdAndPassesAnswersOn) {
    const std::string id = "0123abcd-0123-4567-89ab-0123456789ab";
    // Dropping the first character leaves 35 of the 36. The command itself still succeeds with
    // 200; the refusal is the status inside its body.
    auto refused = ipc("ask_vexlo", R"({"installId":")" + id.substr(1) + R"(","body":"{}"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 200);
    EXPECT_EQ(refused->body, R"({"status":400,"body":""})");
    EXPECT_TRUE(outside->requests().empty());

    // The question is JSON carried as a string inside JSON, hence the escaped quotes. The reply
    // comes back wrapped the same way, next to the service's status.
    auto asked = ipc("ask_vexlo", R"({"installId":")" + id + R"(","body":"{\"q\":1}"})");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->body, R"({"status":200,"body":"{\"text\":\"asked )" + id + R"(\"}"})");
    auto noted = ipc("ask_feedback", R"({"installId":")" + id + R"(","body":"{}"})");
    ASSERT_TRUE(noted);
    EXPECT_EQ(noted->body, R"({"status":200,"body":"thanks"})");
    EXPECT_EQ(outside->requests(), (std::vector<std::string>{"/v1/ask", "/v1/feedback"}));
}

}  // namespace
