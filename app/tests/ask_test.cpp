// The question relay against a fake question service on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "vexlo/app/search/ask.hpp"

namespace {

using namespace vexlo::app;
using ask::Answer;

// 36 characters, hexadecimal digits in both cases and dashes: the form the service tests below
// expect to be accepted.
const std::string kId = "0123abcd-ABCD-4ef0-9abc-0123456789ab";

// Plain HTTP is allowed only if the whole host is this machine. A longer name that merely begins
// like localhost is another host, and text before an @ is a user name, not the host. Spaces around
// the address are trimmed, but one inside it refuses it, as do a port that is no number or too
// large and a scheme in capitals.
TEST(AskEndpoint, OnlyHttpsOrThisMachineOverPlainHttp) {
    const struct {
        const char* text;
        const char* want;  // nullptr: refused
    } cases[] = {
        {"http://localhost.example.net/", nullptr},
        {"http://127.0.0.1.example.net/", nullptr},
        {"http://localhost@host/", nullptr},
        {"http://user@localhost/v1/ask", nullptr},
        {"http://[::1]:8/v1/ask", "http://[::1]:8/v1/ask"},
        {"https://ask.example.org/v1/ask", "https://ask.example.org/v1/ask"},
        {"  http://localhost:8080/v1/ask \n", "http://localhost:8080/v1/ask"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1:99999999/", nullptr},
        {"http://localhost:x/", nullptr},
        {"http://[::1]x/", nullptr},
        {"HTTP://localhost/", nullptr},
        {"ftp://localhost/", nullptr},
        {"http://example.org/v1/ask", nullptr},
        {"https://", nullptr},
        {"https://a b/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = ask::endpoint(std::string_view(c.text));
        if (c.want) {
            EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.text;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.text;
        }
    }
    EXPECT_EQ(ask::endpoint(std::nullopt), std::nullopt);
}

TEST(AskEndpoint, OverrideThenEnvironmentThenBuiltIn) {
    ::unsetenv("VEXLO_ASK_URL");
    EXPECT_EQ(ask::configured_endpoint(std::nullopt), ask::kBuiltInEndpoint);
    ::setenv("VEXLO_ASK_URL", "http://elsewhere.example/v1/ask", 1);
    // A refused address in the environment is passed over as if it were not set.
    EXPECT_EQ(ask::configured_endpoint(std::nullopt), ask::kBuiltInEndpoint);
    ::setenv("VEXLO_ASK_URL", " http://localhost:5/q ", 1);
    EXPECT_EQ(ask::configured_endpoint(std::nullopt), "http://localhost:5/q");
    // The environment still holds a good address here, so this shows that the override wins. Its
    // bare "/" is completed to the question path, whereas "/q" above was kept.
    EXPECT_EQ(ask::configured_endpoint("http://127.0.0.1:7/"), "http://127.0.0.1:7/v1/ask");
    // A refused override leads straight to the built-in address; the good one in the environment
    // is not tried.
    EXPECT_EQ(ask::configured_endpoint("http://example.org"), ask::kBuiltInEndpoint);
    ::unsetenv("VEXLO_ASK_URL");

    // The feedback address is made by replacing the question path at the end, so an address with
    // another path has none.
    EXPECT_EQ(ask::feedback_endpoint("https://a.example/v1/ask"), "https://a.example/v1/feedback");
    EXPECT_EQ(ask::feedback_endpoint("http://localhost:5/q"), std::nullopt);
    EXPECT_EQ(ask::feedback_endpoint(std::nullopt), std::nullopt);
}

// Each test gets a server of its own on a free port, so the counts start at 0 every time.
class AskService : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers both question and feedback, and picks its reply by the request body. It runs on
        // the server's threads, hence the lock around the two fields the tests read.
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mu);
                ++posts;
                last = req;
            }
            if (req.body == "big") return res.set_content(std::string(100000, 'a'), "text/plain");
            // The cut at 65,536 bytes falls inside the two bytes of "é".
            if (req.body == "split") return res.set_content(std::string(65535, 'a') + "\xC3\xA9", "text/plain");
            if (req.body == "fail") {
                res.status = 500;
                return res.set_content("the service broke", "text/plain");
            }
            // The size in the reply shows that the body arrived whole.
            res.set_content("answer to " + std::to_string(req.body.size()) + " bytes", "application/json");
        };
        server.Post("/v1/ask", record);
        server.Post("/v1/feedback", record);
        server.Post("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/v1/ask"); });
        // Binding before the listener starts makes the port known to the tests and lets early
        // connections wait for it.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server.listen_after_bind(); });
    }
    void TearDown() override {
        // The listener returns only once the server is stopped, so joining first would hang.
        server.stop();
        listener.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // The server's thread counts; a reply over the socket orders nothing for
    // this thread, the lock does.
    int posts_seen() {
        std::lock_guard lock(mu);
        return posts;
    }

    httplib::Server server;
    int port = 0;
    std::thread listener;
    std::mutex mu;
    int posts = 0;
    httplib::Request last;
};

// The ids tried are one character short, one too long and one with a "g" in it. 36 dashes pass, so
// the check looks at length and characters and not at where the dashes stand.
TEST_F(AskService, RefusesBadInstallIdsAndLargeBodiesWithoutSending) {
    const std::pair<std::string, bool> ids[] = {
        {kId.substr(0, 35), false},   {kId + "0", false}, {"g" + kId.substr(1), false},
        {std::string(36, '-'), true}, {kId, true},
    };
    for (const auto& [id, sent] : ids) {
        const Answer got = ask::ask(base(), id, "{}");
        EXPECT_EQ(got.status, sent ? 200 : 400) << id;
        if (!sent) {
            EXPECT_EQ(got.body, "") << id;
        }
    }
    // Only the two accepted ids reached the server; the 400 for the others was made on this side.
    EXPECT_EQ(posts_seen(), 2);

    // 65,536 bytes is the largest body that is sent; one more is refused without a post, so the
    // count goes up by just one.
    EXPECT_EQ(ask::ask(base(), kId, std::string(65536, 'x')), (Answer{200, "answer to 65536 bytes"}));
    EXPECT_EQ(ask::ask(base(), kId, std::string(65537, 'x')), (Answer{400, ""}));
    EXPECT_EQ(posts_seen(), 3);
}

TEST_F(AskService, PostsTheBodyAsItIsWithItsTwoHeaders) {
    const std::string body = R"({"question":"Where was I in May?","turns":[]})";
    const Answer got = ask::ask(base(), kId, body);
    EXPECT_EQ(got.status, 200);
    // Held to the end of the test, because last is written by a server thread.
    std::lock_guard lock(mu);
    EXPECT_EQ(last.body, body);
    EXPECT_EQ(last.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(last.get_header_value("X-Install-Id"), kId);
    // HTTP libraries may add these two headers unasked, so their absence is checked too.
    EXPECT_FALSE(last.has_header("User-Agent"));
    EXPECT_FALSE(last.has_header("Expect"));
}

TEST_F(AskService, AnswersArePassedOnCutOrEmpty) {
    const Answer big = ask::ask(base(), kId, "big");
    EXPECT_EQ(big.status, 200);
    // The fake sends 100,000 bytes, and the answer is cut to the first 65,536.
    EXPECT_EQ(big.body, std::string(65536, 'a'));
    // The cut leaves half a character at the end, so the text is no longer valid UTF-8 and the
    // body is dropped, while the status stays 200.
    EXPECT_EQ(ask::ask(base(), kId, "split"), (Answer{200, ""}));
    EXPECT_EQ(ask::ask(base(), kId, "fail"), (Answer{500, "the service broke"}));
    EXPECT_EQ(ask::post(base() + "/moved", kId, "{}").status, 302);  // redirects are not followed
    // Status 0 stands for a service that could not be reached; the case needs port 9 to have no
    // listener.
    EXPECT_EQ(ask::ask("http://127.0.0.1:9", kId, "{}"), (Answer{0, ""}));
}

TEST_F(AskService, FeedbackGoesBesideTheQuestions) {
    EXPECT_EQ(ask::feedback(base(), kId, "{\"note\":1}").status, 200);
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(last.path, "/v1/feedback");
    }
    ::setenv("VEXLO_ASK_URL", (base() + "/other").c_str(), 1);
    // The address set above does not end in the question path, so there is no feedback address.
    // That gives -1, apart from the 0 of a failed connection, and nothing is sent.
    EXPECT_EQ(ask::feedback(std::nullopt, kId, "{}"), (Answer{-1, ""}));
    EXPECT_EQ(ask::ask(std::nullopt, kId, "{}").status, 404);  // questions go to the other path
    ::unsetenv("VEXLO_ASK_URL");
    EXPECT_EQ(posts_seen(), 1);  // the feedback; the fake has nothing at the other path
}

}  // namespace
