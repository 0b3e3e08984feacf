// The cloud-drive connection against a fake identity platform and drive on
// 127.0.0.1: encodings, the device-code sign-in, the token cache and the
// refresh-token rotation, the account summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_graph.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/mail/keystore.hpp"

namespace vexlo::app::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The tests drive a graph::Connection against a fake server on the loopback address, with an
// in-memory secret store and a clock that only counts the time slept. Cloud ties these together,
// and its script() decides what the two sign-in endpoints answer. Each test then compares three
// things: the connection's result or error text, the refresh token left in the store, and the
// requests the server saw or the fake time that passed. The store is shared between test and
// connection, so a test can plant a refresh token to begin already connected. Answers must be set
// before the call that needs them.
TEST(GraphPaths, Encodings) {
    EXPECT_EQ(graph::enc("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(graph::enc("+"), "%2B");
    EXPECT_EQ(graph::enc("aZ09-._~"), "aZ09-._~");
    EXPECT_EQ(graph::enc("a b/c?&=#%"), "a%20b%2Fc%3F%26%3D%23%25");
    EXPECT_EQ(graph::enc(""), "");
    EXPECT_EQ(graph::drive_path("/a//b c/"), "a/b%20c");
    EXPECT_EQ(graph::drive_path("Vexlo shared"), "Vexlo%20shared");
    EXPECT_EQ(graph::drive_path("//"), "");
}

// Walks the body one pair at a time and compares only where a pair starts, so "token" does not
// match inside "refresh_token=...". The value comes back still percent-encoded, and the first of
// duplicate names wins.
std::string form_value(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    // The bound includes body.size(), where compare() is still valid, so an empty body or a
    // trailing "&" is handled. After the last pair start becomes size + 1 and the loop ends.
    for (std::size_t start = 0; start <= body.size();) {
        auto end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        if (body.compare(start, key.size(), key) == 0) return body.substr(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    // A marker instead of an empty string, so that a missing field can be told from one sent as
    // "name=".
    return "<none>";
}

// A connection to the fake with a clock that never really waits.
struct Cloud {
    FakeGraph server;
    std::shared_ptr<mail::keystore::MemorySecrets> store = std::make_shared<mail::keystore::MemorySecrets>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Has to stay the last member. Members are initialised in declaration order, and the
    // constructor hands this one the server's settings, the store and the clock.
    graph::Connection c;

    // adjust is a plain function pointer, so only a lambda without captures can be passed. It
    // changes a copy of the settings before the connection is built from them.
    explicit Cloud(graph::Settings (*adjust)(graph::Settings) = nullptr)
        : c(adjust ? adjust(server.settings()) : server.settings(), store, clock) {}

    // The star unwraps the read itself, which must have succeeded. The optional that remains is
    // empty when no token is stored.
    std::optional<std::string> stored() const { return *store->get("refresh token"); }

    // The device-code reply, then the token endpoint's answers in turn (the last repeats).
    void script(json device, std::vector<FakeAnswer> tokens) {
        // The queue sits behind a shared pointer because the handler below is not mutable: a
        // vector captured by value could not be shortened there. It must hold at least one answer,
        // since front() is called on every token request.
        auto left = std::make_shared<std::vector<FakeAnswer>>(std::move(tokens));
        server.respond([device = device.dump(), left](const SeenRequest& r) -> FakeAnswer {
            if (r.target.ends_with("/devicecode")) return {200, device};
            if (r.target.ends_with("/token")) {
                FakeAnswer a = left->front();
                // The last answer is never removed, so a script with a single pending() keeps
                // every later poll pending.
                if (left->size() > 1) left->erase(left->begin());
                return a;
            }
            return {404, "{}"};
        });
    }
};

const json kDevice = {{"user_code", "ABCD-EFGH"},
                      {"device_code", "dev-1"},
                      {"verification_uri", "https://example.test/devicelogin"},
                      {"interval", 1},
                      {"expires_in", 900}};
// The platform reports "not yet" as an HTTP 400, so the connection has to read the error word
// before it treats the status as a failure.
FakeAnswer pending() { return {400, R"({"error":"authorization_pending"})"}; }
FakeAnswer tokens(const std::string& access, const std::string& refresh, int expires = 3600) {
    return {200, json{{"access_token", access}, {"refresh_token", refresh}, {"expires_in", expires}}.dump()};
}

TEST(GraphSignIn, PendingThenSlowDownThenSuccess) {
    Cloud cloud;
    std::vector<std::chrono::milliseconds> polled_at;
    cloud.script(kDevice, {pending(), {400, R"({"error":"slow_down"})"}, tokens("at-1", "rt-1")});
    std::vector<graph::Code> shown;
    // The callback is how the user gets to see the code. It must run once, however many polls
    // follow.
    ASSERT_TRUE(cloud.c.sign_in([&](const graph::Code& code) { shown.push_back(code); }));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].code, "ABCD-EFGH");
    EXPECT_EQ(shown[0].url, "https://example.test/devicelogin");
    // Polls one interval after the code, again one later, then 5 s slower.
    EXPECT_EQ(cloud.clock->elapsed(), 1s + 1s + 6s);
    // Long waits are cut into slices of at most 200 ms, which is what lets a stop be noticed in
    // the middle of an interval.
    for (auto w : cloud.clock->waits()) EXPECT_LE(w, 200ms);

    const auto device = cloud.server.seen("POST", "/consumers/oauth2/v2.0/devicecode");
    ASSERT_EQ(device.size(), 1u);
    // The space between the two scopes is sent as %20, not "+", in line with what enc() does to
    // every byte outside its unreserved set.
    EXPECT_EQ(device[0].body, "client_id=test-client&scope=Files.ReadWrite%20offline_access");
    EXPECT_EQ(device[0].header("Content-Type"), "application/x-www-form-urlencoded");
    const auto polls = cloud.server.seen("POST", "/consumers/oauth2/v2.0/token");
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(
        polls[0].body,
        "client_id=test-client&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-1");

    EXPECT_EQ(cloud.stored(), "rt-1");
    EXPECT_TRUE(cloud.c.connected());
    // The cached token serves without another request.
    EXPECT_EQ(*cloud.c.access_token(), "at-1");
    // One device-code request and three polls. Reading the access token afterwards added nothing.
    EXPECT_EQ(cloud.server.seen().size(), 4u);
}

TEST(GraphSignIn, IntervalsAndDeadlines) {
    struct Case {
        json interval;  // null: not sent
        json expires;
        std::chrono::milliseconds first_wait;
    };
    // Zero is raised to 1 s, while a missing, textual or negative interval falls back to 5 s. A
    // missing lifetime does not disturb the interval.
    for (const Case& k :
         {Case{0, 900, 1s}, Case{nullptr, 900, 5s}, Case{"3", 900, 5s}, Case{-2, 900, 5s}, Case{2, nullptr, 2s}}) {
        Cloud cloud;
        json device = kDevice;
        // Both fields are removed first, so a null in the table means the field is absent from the
        // reply rather than present as JSON null.
        device.erase("interval");
        device.erase("expires_in");
        if (!k.interval.is_null()) device["interval"] = k.interval;
        if (!k.expires.is_null()) device["expires_in"] = k.expires;
        cloud.script(device, {tokens("at", "rt")});
        ASSERT_TRUE(cloud.c.sign_in([](const graph::Code&) {})) << device.dump();
        // The first poll already succeeds, so the elapsed time is exactly one interval.
        EXPECT_EQ(cloud.clock->elapsed(), k.first_wait) << device.dump();
    }
    // Without "expires_in" the code lasts 900 s: polls every 100 s until then.
    Cloud cloud;
    json device = kDevice;
    device.erase("expires_in");
    device["interval"] = 100;
    cloud.script(device, {pending()});
    auto r = cloud.c.sign_in([](const graph::Code&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "The code ran out of time. Try again.");
    EXPECT_EQ(cloud.clock->elapsed(), 900s);
    // Polls fall at 100 s, 200 s and so on up to 900 s. The ninth lands exactly on the deadline
    // and is still sent.
    EXPECT_EQ(cloud.server.seen("POST", "/token").size(), 9u);
    EXPECT_FALSE(cloud.c.connected());
}

TEST(GraphSignIn, EndsWithTheServersWordOrAStop) {
    struct Case {
        FakeAnswer answer;
        const char* text;
    };
    // A null text stands for a failure whose wording is left open; such a case only has to give
    // some message.
    const Case cases[] = {
        {{400, R"({"error":"authorization_declined"})"}, "The sign-in was declined."},
        {{400, R"({"error":"expired_token"})"}, R"(400: {"error":"expired_token"})"},
        {{200, R"({"token_type":"Bearer"})"}, "Microsoft sent no access token."},
        {{200, "not json"}, nullptr},
    };
    for (const auto& k : cases) {
        Cloud cloud;
        // An earlier sign-in is planted so the check at the end of the loop can show that a failed
        // attempt does not overwrite or remove it.
        ASSERT_TRUE(cloud.store->set("refresh token", "old"));
        cloud.script(kDevice, {k.answer});
        auto r = cloud.c.sign_in([](const graph::Code&) {});
        ASSERT_FALSE(r);
        if (k.text)
            EXPECT_EQ(r.error().text(), k.text);
        else
            EXPECT_FALSE(r.error().text().empty());
        EXPECT_EQ(cloud.stored(), "old");
    }
    {
        Cloud cloud;
        // The reply has a user code but no device code or address, so there is nothing to poll
        // with and the sign-in ends there.
        cloud.script({{"user_code", "X"}}, {pending()});
        EXPECT_EQ(cloud.c.sign_in([](const graph::Code&) {}).error().text(), "Microsoft sent no sign-in code.");
    }
    {
        // A stop is seen before the next 200 ms slice of the wait.
        Cloud cloud;
        cloud.script(kDevice, {pending()});
        int slices = 0;
        // The hook runs with each slice slept. Stopping in the second one gives 2 x 200 ms = 400
        // ms, well before the first poll would be due at 1 s.
        cloud.clock->on_sleep([&] {
            if (++slices == 2) cloud.c.stop_sign_in();
        });
        EXPECT_EQ(cloud.c.sign_in([](const graph::Code&) {}).error().text(), "Sign-in stopped.");
        EXPECT_EQ(cloud.clock->elapsed(), 400ms);
        EXPECT_TRUE(cloud.server.seen("POST", "/token").empty());
        EXPECT_FALSE(cloud.c.connected());
    }
    {
        // Nothing can be reached: the transport's sentence.
        graph::Settings closed{"http://127.0.0.1:9/consumers/oauth2/v2.0", "http://127.0.0.1:9/v1.0", "id", "https://x",
                               true};
        graph::Connection c(closed, std::make_shared<mail::keystore::MemorySecrets>(), std::make_shared<FakeClock>());
        // Only the start is compared, because the rest of the sentence comes from the transport.
        EXPECT_TRUE(c.sign_in([](const graph::Code&) {}).error().text().starts_with("Could not reach Microsoft: "));
        // With no refresh token stored, account() fails before it tries the network, hence a
        // different message from the one above.
        EXPECT_EQ(c.account().error().text(), "Connect OneDrive first.");
    }
}

TEST(GraphSignIn, WithoutARegistrationNothingIsSent) {
    Cloud cloud([](graph::Settings s) {
        s.client_id.clear();
        return s;
    });
    // The server would accept a sign-in, so the empty client id is the only thing that can make
    // this one fail.
    cloud.script(kDevice, {tokens("at", "rt")});
    bool shown = false;
    auto r = cloud.c.sign_in([&](const graph::Code&) { shown = true; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "This copy of Vexlo was built without a OneDrive registration, so it cannot connect to OneDrive.");
    EXPECT_FALSE(shown);
    EXPECT_TRUE(cloud.server.seen().empty());
}

TEST(GraphTokens, CacheRefreshAndRotation) {
    Cloud cloud;
    EXPECT_EQ(cloud.c.access_token().error().text(), "Connect OneDrive first.");
    ASSERT_TRUE(cloud.store->set("refresh token", "rt-0"));
    EXPECT_TRUE(cloud.c.connected());

    // A lifetime of 120 s or less is cached as expired already.
    cloud.script(kDevice, {tokens("at-1", "rt-1", 120), {200, R"({"access_token":"at-2"})"}, tokens("at-3", "rt-3")});
    // The token is returned to this caller although it is cached as expired; only the next call
    // has to refresh again.
    EXPECT_EQ(*cloud.c.access_token(), "at-1");
    const auto first = cloud.server.seen("POST", "/token");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(
        first[0].body,
        "client_id=test-client&grant_type=refresh_token&refresh_token=rt-0&scope=Files.ReadWrite%20offline_access");
    EXPECT_EQ(cloud.stored(), "rt-1");
    // No "refresh_token" in the reply: the stored one stays; no "expires_in": 2,880 s.
    EXPECT_EQ(*cloud.c.access_token(), "at-2");
    EXPECT_EQ(cloud.stored(), "rt-1");
    // The second refresh must send the rotated token. Sending rt-0 again would mean the new one
    // was stored but not used.
    EXPECT_EQ(form_value(cloud.server.seen("POST", "/token").back().body, "refresh_token"), "rt-1");
    // Sleeping on the fake clock just moves its time on. At 2,879 s the cached token still serves;
    // one second later, at exactly 2,880 s, it counts as expired.
    cloud.clock->sleep(2879s);
    EXPECT_EQ(*cloud.c.access_token(), "at-2");
    cloud.clock->sleep(1s);
    EXPECT_EQ(*cloud.c.access_token(), "at-3");
    EXPECT_EQ(cloud.stored(), "rt-3");
    // One refresh each for at-1, at-2 and at-3; the repeated read of at-2 came from the cache.
    EXPECT_EQ(cloud.server.seen("POST", "/token").size(), 3u);

    // A refresh token the platform no longer takes signs out.
    cloud.c.sign_out();
    EXPECT_FALSE(cloud.c.connected());
    ASSERT_TRUE(cloud.store->set("refresh token", "dead"));
    cloud.script(kDevice, {{400, R"({"error":"invalid_grant","error_description":"AADSTS70000"})"}});
    EXPECT_EQ(cloud.c.access_token().error().text(), "Connect OneDrive first.");
    // The invalid_grant answer removed the stored token, which is why a new one is set before the
    // next case.
    EXPECT_FALSE(cloud.c.connected());
    // Another refusal is answered as it came.
    ASSERT_TRUE(cloud.store->set("refresh token", "rt"));
    cloud.script(kDevice, {{500, "busy"}});
    EXPECT_EQ(cloud.c.access_token().error().text(), "500: busy");
    // A server error says nothing about the refresh token, so it is kept and a later call can try
    // again.
    EXPECT_TRUE(cloud.c.connected());
}

TEST(GraphTokens, AnUnusableStoreIsNoSignIn) {
    Cloud cloud;
    ASSERT_TRUE(cloud.store->set("refresh token", "rt"));
    cloud.store->break_store();
    EXPECT_FALSE(cloud.c.connected());
    EXPECT_EQ(cloud.c.access_token().error().text(), "Connect OneDrive first.");
    // A token reply still fills the cache when the store cannot keep the new refresh token.
    auto taken = cloud.c.take_tokens(*core::json::parse(R"({"access_token":"at","refresh_token":"r2"})"));
    EXPECT_EQ(*taken, "at");
    // The cache is consulted before the store, so the token is served even though connected() was
    // false a moment ago.
    EXPECT_EQ(*cloud.c.access_token(), "at");
}

TEST(GraphDrive, ItemsAndAccount) {
    Cloud cloud;
    ASSERT_TRUE(cloud.store->set("refresh token", "rt"));
    // The handler captures both flags by reference, so changing them later changes its answers
    // without installing it again.
    bool shared_folder = false;
    bool owner = true;
    cloud.server.respond([&](const SeenRequest& r) -> FakeAnswer {
        if (r.target.ends_with("/token")) return tokens("at", "rt2");
        if (r.target == "/v1.0/me/drive?$select=owner,quota") {
            if (!owner) return {200, "{}"};
            // The total of -1 is deliberate: the summary below must report it as 0.
            return {200,
                    R"({"owner":{"user":{"displayName":"Ann","email":"ann@x.com"}},"quota":{"used":5,"total":-1}})"};
        }
        if (r.target == "/v1.0/me/drive/root:/Vexlo%20shared?$select=size,folder") {
            if (!shared_folder) return {404, R"({"error":{"code":"itemNotFound"}})"};
            return {200, R"({"size":1234,"folder":{"childCount":3}})"};
        }
        if (r.target == "/v1.0/me/drive/root:/Pics/a%20b.jpg?$select=id,size") return {200, R"({"id":"I!1","size":3})"};
        if (r.target.starts_with("/v1.0/me/drive/root:/Pics/")) return {404, "{}"};
        // Anything not matched above gets a 401, so a wrongly built path shows up as an error and
        // not as a missing item.
        return {401, R"({"error":"nope"})"};
    });
    EXPECT_EQ(*cloud.c.item_at("at", "/Pics/a b.jpg"), "I!1");
    // A 404 is a successful answer with no item in it, unlike the 401 on the next line, which is
    // an error.
    EXPECT_EQ(*cloud.c.item_at("at", "Pics/none.jpg"), std::nullopt);
    EXPECT_EQ(cloud.c.item_at("at", "Other/x.jpg").error().text(), R"(401: {"error":"nope"})");
    EXPECT_EQ(cloud.server.seen("GET", "/Pics/a%20b.jpg").at(0).header("Authorization"), "Bearer at");

    // Unlike item_at(), which is handed a token, account() gets its own, here by refreshing with
    // the stored "rt". The shared folder answers 404 at this point and counts as zero items and
    // bytes.
    auto a = cloud.c.account();
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(core::json::write(*a),
              R"({"name":"Ann","email":"ann@x.com","used":5,"total":0,"shared_items":0,"shared_bytes":0})");
    shared_folder = true;
    owner = false;
    // Missing owner and quota fields turn into empty strings and zeros, and the folder's
    // childCount and size fill the shared figures.
    EXPECT_EQ(core::json::write(*cloud.c.account()),
              R"({"name":"","email":"","used":0,"total":0,"shared_items":3,"shared_bytes":1234})");
}

}  // namespace
}  // namespace vexlo::app::testing
