// The real fetcher against a fake server on 127.0.0.1, and the error texts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "vexlo/geo/fetch.hpp"
#include "vexlo/geo/service.hpp"

namespace {

using namespace vexlo::geo;

// Starts an HTTP server on a free local port and sends real requests to it through HttpFetcher, to
// check the size cut, error statuses, redirects, the User-Agent and the time limit. Handlers run
// on the server's threads while the test waits in the fetcher. Teardown has to drop the fetcher,
// release the slow handler and stop the server before it can join the listener. The last test
// needs no server and checks percent encoding and error texts.
class FetchServer : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // The number in the path sets the body size: /bytes/0 gives an empty body.
            res.set_content(std::string(std::stoull(req.matches[1].str()), 'b'), "application/octet-stream");
        });
        server.Get("/status/404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        server.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
        server.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        server.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/agent"); });
        // Answers only when the test ends (or after 30 s), so a request that
        // fails here gave up by itself.
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!release.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content("late", "text/plain");
        });
        // Binding before the thread starts makes the port known to url() by the time SetUp
        // returns.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server.listen_after_bind(); });
    }
    void TearDown() override {
        // Its idle connections would keep the server waiting for them.
        fetcher.reset();
        // A /slow handler still in its loop would otherwise hold up the join for as long as its 30
        // seconds last.
        release = true;
        server.stop();
        listener.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }

    httplib::Server server;
    // Written by the test's thread and read by a server thread, hence atomic.
    std::atomic<bool> release{false};
    int port = 0;
    std::thread listener;
    std::unique_ptr<HttpFetcher> fetcher = std::make_unique<HttpFetcher>("mailto:maintainers@example.org");
};

TEST_F(FetchServer, BodiesAreCutAtEightMebibytes) {
    // Both requests share the cut. The large bodies go through the one with
    // 30 seconds: on a loaded machine 8 MiB can take longer than the other's 5.
    auto empty = fetcher->get(url("/bytes/0"));
    ASSERT_TRUE(empty) << empty.error().log_form();
    EXPECT_EQ(empty->size(), 0u);
    // Exactly 8 MiB, one byte more and 100 more all succeed with 8388608 bytes: a longer body is
    // cut short, not reported as an error.
    for (std::size_t size : {kMaxBodyBytes, kMaxBodyBytes + 1, kMaxBodyBytes + 100}) {
        auto got = fetcher->get_slow(url("/bytes/" + std::to_string(size)));
        ASSERT_TRUE(got) << size << ": " << got.error().log_form();
        EXPECT_EQ(got->size(), std::min(size, kMaxBodyBytes)) << size;
    }
}

TEST_F(FetchServer, ErrorStatusesAndNoServerAreNetworkErrors) {
    for (const char* code : {"404", "500"}) {
        auto got = fetcher->get(url(std::string("/status/") + code));
        ASSERT_FALSE(got) << code;
        EXPECT_EQ(got.error().kind(), GeoError::Kind::Network) << code;
        // The status must appear in the text, so that a log can tell a 404 from a 500.
        EXPECT_NE(got.error().log_form().find(code), std::string::npos) << got.error().log_form();
    }
    // This relies on nothing listening on port 9 of the machine, so that the connection itself
    // fails.
    auto closed = fetcher->get("http://127.0.0.1:9/x");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), GeoError::Kind::Network);
    EXPECT_TRUE(closed.error().log_form().starts_with("network: ")) << closed.error().log_form();
}

TEST_F(FetchServer, SendsTheUserAgentAndFollowsRedirects) {
    auto got = fetcher->get(url("/moved"));
    ASSERT_TRUE(got) << got.error().log_form();
    // /moved leads to /agent, which echoes the header. One comparison thus proves that the
    // redirect was followed and that the User-Agent went along to the second address.
    EXPECT_EQ(*got, "Vexlo/0.3.1 (mailto:maintainers@example.org)");
}

TEST_F(FetchServer, TheFastRequestGivesUpAfterFiveSeconds) {
    const auto start = std::chrono::steady_clock::now();
    auto got = fetcher->get(url("/slow"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), GeoError::Kind::Network);
    // Its own limit ended it: not before 5 s, and long before the server's answer.
    const auto took = std::chrono::steady_clock::now() - start;
    // The 100 ms below the limit allow for timers that are not exact.
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(GeoTexts, PercentEncodingAndDisplayTexts) {
    // Letters, digits and -._~ stay as they are. Everything else here is encoded byte by byte, so
    // the two UTF-8 bytes of one letter become two escapes, %C3%BC.
    const std::pair<std::string, std::string> encoded[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"\xC3\xBC", "%C3%BC"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"fish&chips", "fish%26chips"},
        {"a|b,c", "a%7Cb%2Cc"},
    };
    for (const auto& [text, want] : encoded) EXPECT_EQ(percent_encode(text), want) << text;

    // The three numbers appear in the order they were passed, with no kind in front as network and
    // io errors have.
    EXPECT_EQ(vexlo::geo::bad_tile(3, 9, 2).log_form(), "bad tile 3/9/2");
    EXPECT_EQ(GeoError::network("down").log_form(), "network: down");
    EXPECT_EQ(GeoError::io("locked").log_form(), "io: locked");
    EXPECT_EQ(vexlo::geo::superseded().log_form(), "superseded by a newer lookup");
}

}  // namespace
