// Share links against a fake drive on 127.0.0.1: which requests a link
// takes, the upload sizes and chunk ranges, retries, stops and their
// clean-up, and what the progress says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fake_graph.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/app/cloud/graph_links.hpp"
#include "vexlo/mail/keystore.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests have graph::make_link talk to an HTTP server in the same process and then read back
// the requests that server saw. Drive holds the server, the connection, the secrets, a fake clock
// and the progress reports; its answer plays a whole drive, and answer_first lets a test answer
// some requests differently. A link may first look the file up in the OneDrive folder, otherwise
// uploads it in one request or in chunks through a session, and then asks for the link itself.
// Hooks run while a request is being served, which is how a test raises a stop at an exact point.
constexpr std::uint64_t kMiB = 1048576;

TEST(GraphLinks, RelativeIn) {
    struct Case {
        const char* folder;
        const char* file;
        std::optional<std::string> rel;
    };
    // Case is ignored, beyond ASCII too, and both kinds of slash separate names, while the result
    // keeps the file's spelling with forward slashes. OneDriveX shares the letters but not the
    // whole folder name. The folder itself gives none, with a slash at its end an empty path, and
    // an empty or root folder holds nothing.
    const Case cases[] = {
        {"/Users/a/OneDrive", "/users/A/onedrive/Pics/x.jpg", "Pics/x.jpg"},
        {"/Users/a/OneDrive", "/Users/a/OneDriveX/y.jpg", std::nullopt},
        {"/Users/a/OneDrive/", "/Users/a/OneDrive/y.jpg", "y.jpg"},
        {"C:\\Users\\a\\OneDrive", "c:\\users\\a\\onedrive\\Ä\\b.jpg", "Ä/b.jpg"},
        {"/home/a/ÉTÉ", "/home/a/été/x.jpg", "x.jpg"},
        {"/Users/a/OneDrive", "/Users/a/OneDrive", std::nullopt},
        {"/Users/a/OneDrive", "/Users/a/OneDrive/", ""},
        {"/", "/x.jpg", std::nullopt},
        {"", "/x.jpg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(graph::relative_in(c.folder, c.file), c.rel) << c.folder << " | " << c.file;
}

// A drive that takes every upload; the test may change any answer.
struct Drive {
    FakeGraph server;
    std::shared_ptr<mail::keystore::MemorySecrets> store = std::make_shared<mail::keystore::MemorySecrets>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Built from the server, the store and the clock, so it has to be declared after them: members
    // are set up in the order of declaration.
    graph::Connection c;
    // Grows over all links made with this Drive.
    std::vector<graph::Progress> said;
    fs::path dir;
    std::mutex mu;
    std::function<std::optional<FakeAnswer>(const SeenRequest&)> before;  // answers first when it gives one

    // With `loopback_uploads` false the connection refuses an upload address on the loopback,
    // which is where this server is.
    explicit Drive(bool loopback_uploads = true) : c(server.settings(loopback_uploads), store, clock) {
        // A stored refresh token is what makes the drive count as connected.
        EXPECT_TRUE(store->set("refresh token", "rt"));
        char tmpl[] = "/tmp/vexlo-links-XXXXXX";
        dir = ::mkdtemp(tmpl);
        server.respond([this](const SeenRequest& r) { return answer(r); });
    }
    ~Drive() {
        server.stop();  // its answers read `before` and `mu`, which go first
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    FakeAnswer answer(const SeenRequest& r) {
        std::function<std::optional<FakeAnswer>(const SeenRequest&)> first;
        {
            // The hook is copied under the lock and called after it is released, so a slow hook
            // doesn't block answer_first.
            std::lock_guard lock(mu);
            first = before;
        }
        if (first)
            if (auto a = first(r)) return *a;
        static const std::regex kRange(R"(bytes (\d+)-(\d+)/(\d+))");
        std::smatch m;
        const std::string range = r.header("Content-Range");
        if (r.target.ends_with("/token"))
            return {200, R"({"access_token":"at","refresh_token":"rt2","expires_in":3600})"};
        if (r.target.ends_with(":/createUploadSession"))
            return {200, R"({"uploadUrl":")" + server.base() + R"(/up/1"})"};
        if (r.method == "PUT" && r.target == "/up/1" && std::regex_match(range, m, kRange)) {
            // The range's end is the last byte, counted from 0, so end + 1 equals the total on the
            // last chunk only. For bytes 10485760-20971519/26214400 it is 20971520, so the answer
            // is 202 with that number as the next start.
            if (std::stoull(m[2]) + 1 == std::stoull(m[3])) return {201, R"({"id":"F!1"})"};
            return {202, R"({"nextExpectedRanges":[")" + std::to_string(std::stoull(m[2]) + 1) + R"(-"]})"};
        }
        if (r.method == "PUT" && r.target.ends_with(":/content?@microsoft.graph.conflictBehavior=rename"))
            return {201, R"({"id":"S!1"})"};
        if (r.target.ends_with("/createLink")) return {200, R"({"link":{"webUrl":"https://1drv.example/s!x"}})"};
        // Asks for the id of the shared folder. The longer query with the size doesn't end this
        // way and is answered by the next line.
        if (r.method == "GET" && r.target.ends_with("?$select=id")) return {200, R"({"id":"D!1"})"};
        // Gives the same id for any path, so a test about a file already on the drive puts its own
        // answer first.
        if (r.method == "GET" && r.target.ends_with("?$select=id,size")) return {200, R"({"id":"D!1"})"};
        if (r.method == "DELETE") return {204, ""};
        // A request the tests don't foresee makes the link fail instead of passing unseen.
        return {404, R"({"error":"unexpected"})"};
    }
    void answer_first(std::function<std::optional<FakeAnswer>(const SeenRequest&)> f) {
        std::lock_guard lock(mu);
        before = std::move(f);
    }

    // The file is made empty and then stretched to its size, so large ones need no writing. Parent
    // folders are made as needed.
    fs::path file(const std::string& name, std::uint64_t size) {
        const fs::path f = dir / name;
        fs::create_directories(f.parent_path());
        std::ofstream(f).close();
        fs::resize_file(f, size);
        return f;
    }
    core::Result<std::string> link(std::vector<fs::path> files, std::vector<std::string> onedrive = {}) {
        graph::LinkJob job;
        for (auto& f : files) job.paths.push_back(f.string());
        job.onedrive_folders = std::move(onedrive);
        // A fixed start time, because the folder for several items is named after it.
        job.started = std::chrono::sys_days{std::chrono::March / 9 / 2024} + 14h + 5min;
        job.progress = [this](const graph::Progress& p) { said.push_back(p); };
        return graph::make_link(c, job);
    }
    // The byte counts reported in one phase, in order.
    std::vector<std::uint64_t> done_of(const std::string& phase) const {
        std::vector<std::uint64_t> out;
        for (const auto& p : said)
            if (p.phase == phase) out.push_back(p.done);
        return out;
    }
};

TEST(GraphLinks, TwentyFiveMiBGoesInThreeChunks) {
    Drive d;
    auto link = d.link({d.file("big clip.mov", 25 * kMiB)});
    ASSERT_TRUE(link) << link.error().text();
    EXPECT_EQ(*link, "https://1drv.example/s!x");

    const auto session = d.server.seen("POST", ":/createUploadSession");
    ASSERT_EQ(session.size(), 1u);
    // Names are percent-encoded in the address, so the spaces become %20.
    EXPECT_EQ(session[0].target, "/v1.0/me/drive/root:/Vexlo%20shared/big%20clip.mov:/createUploadSession");
    EXPECT_EQ(session[0].body, R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})");
    EXPECT_EQ(session[0].header("Authorization"), "Bearer at");
    const auto puts = d.server.seen("PUT", "/up/1");
    // 25 MiB are 26214400 bytes: two chunks of 10 MiB and a last one of 5.
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ(puts[0].header("Content-Range"), "bytes 0-10485759/26214400");
    EXPECT_EQ(puts[1].header("Content-Range"), "bytes 10485760-20971519/26214400");
    EXPECT_EQ(puts[2].header("Content-Range"), "bytes 20971520-26214399/26214400");
    EXPECT_EQ(puts[0].size, 10 * kMiB);
    EXPECT_EQ(puts[2].size, 5 * kMiB);
    // The upload address carries its own authorisation: the token never goes there.
    for (const auto& p : puts) EXPECT_FALSE(p.has("Authorization"));
    const auto linked = d.server.seen("POST", "/createLink");
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].target, "/v1.0/me/drive/items/F%211/createLink");
    EXPECT_EQ(linked[0].body, R"({"scope":"anonymous","type":"view"})");

    EXPECT_EQ(d.done_of("looking"), std::vector<std::uint64_t>{0});
    // One report before the first byte and one after each chunk.
    EXPECT_EQ(d.done_of("uploading"), (std::vector<std::uint64_t>{0, 10 * kMiB, 20 * kMiB, 25 * kMiB}));
    EXPECT_EQ(d.done_of("linking"), std::vector<std::uint64_t>{25 * kMiB});
    for (const auto& p : d.said) EXPECT_EQ(p.total, 25 * kMiB);
    // The last report belongs to linking, which concerns no single file.
    EXPECT_EQ(d.said.back().file, "");
}

TEST(GraphLinks, OneRequestUpToFourMiB) {
    Drive d;
    // Exactly 4 MiB is the largest size sent in one request, which goes to the drive itself and so
    // carries the token.
    ASSERT_TRUE(d.link({d.file("a.jpg", 4 * kMiB)}));
    // An empty second argument matches any target.
    auto puts = d.server.seen("PUT", "");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].target,
              "/v1.0/me/drive/root:/Vexlo%20shared/a.jpg:/content?@microsoft.graph.conflictBehavior=rename");
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer at");
    EXPECT_EQ(puts[0].size, 4 * kMiB);
    EXPECT_EQ(d.done_of("uploading"), (std::vector<std::uint64_t>{0, 4 * kMiB}));
    // The "!" in an item's id is encoded as %21.
    EXPECT_EQ(d.server.seen("POST", "/createLink").at(0).target, "/v1.0/me/drive/items/S%211/createLink");

    Drive one_more;
    // One byte more takes the way through a session. It is still below 10 MiB, so a single chunk
    // holds it: bytes 0 to 4194304 of 4194305.
    ASSERT_TRUE(one_more.link({one_more.file("b.jpg", 4 * kMiB + 1)}));
    puts = one_more.server.seen("PUT", "/up/1");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].header("Content-Range"), "bytes 0-4194304/4194305");
}

TEST(GraphLinks, RetriesWaitTwoThenFourSeconds) {
    struct Case {
        std::vector<int> statuses;  // of the upload, then 201
        std::vector<std::chrono::milliseconds> waits;
        const char* error;  // null: the link is made
    };
    // Up to four tries, with waits growing by 2 s and none after the last. A 403 is not tried
    // again and its body is passed on in the message, while a 504 that lasts gives the status
    // alone.
    const Case cases[] = {
        {{503, 503}, {2s, 4s}, nullptr},
        {{429}, {2s}, nullptr},
        {{403}, {}, R"(Sending a.jpg: 403 {"error":"denied"})"},
        {{500, 502, 503, 504}, {2s, 4s, 6s}, "Sending a.jpg: OneDrive answered 504"},
    };
    for (const auto& k : cases) {
        Drive d;
        // Shared, because the hook is copied for each request: a list held by value would start
        // afresh in every copy.
        auto left = std::make_shared<std::vector<int>>(k.statuses);
        d.answer_first([left](const SeenRequest& r) -> std::optional<FakeAnswer> {
            // Once the list is used up, the ordinary answer lets the upload succeed.
            if (r.method != "PUT" || left->empty()) return std::nullopt;
            const int status = left->front();
            left->erase(left->begin());
            return FakeAnswer{status, R"({"error":"denied"})"};
        });
        auto link = d.link({d.file("a.jpg", 10)});
        // The waits are read from the fake clock, so the test doesn't spend those seconds.
        EXPECT_EQ(d.clock->waits(), k.waits) << k.statuses.size();
        if (k.error)
            EXPECT_EQ(link.error().text(), k.error);
        else
            EXPECT_TRUE(link) << link.error().text();
        // A failed link used exactly the listed answers; a link that was made needed one PUT more.
        EXPECT_EQ(d.server.seen("PUT", "").size(), k.statuses.size() + (k.error ? 0 : 1));
    }
}

TEST(GraphLinks, AStopBetweenChunksDeletesTheSession) {
    Drive d;
    d.answer_first([&d](const SeenRequest& r) -> std::optional<FakeAnswer> {
        // Raised while the first chunk is being served. That chunk finishes, and the stop is seen
        // before the second, so a single PUT is counted below.
        if (r.method == "PUT") d.c.share_stop().store(true);
        return std::nullopt;
    });
    auto link = d.link({d.file("big.mov", 25 * kMiB)});
    EXPECT_EQ(link.error().text(), "Stopped.");
    EXPECT_EQ(d.server.seen("PUT", "/up/1").size(), 1u);
    const auto deleted = d.server.seen("DELETE", "");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].target, "/up/1");
    // The session is deleted at its own upload address, where the token is not sent either.
    EXPECT_FALSE(deleted[0].has("Authorization"));
    EXPECT_TRUE(d.server.seen("POST", "/createLink").empty());
    // The next job starts with the flag cleared.
    d.answer_first({});
    EXPECT_TRUE(d.link({d.file("small.jpg", 5)}));
}

TEST(GraphLinks, SeveralItemsShareOneFolderThatAStopRemoves) {
    Drive d;
    // This file lies in the OneDrive folder but is uploaded all the same: several items need one
    // common folder for a single link.
    const fs::path inside = d.dir / "OneDrive" / "a.jpg";
    d.file("OneDrive/a.jpg", 3);
    auto link = d.link({inside, d.file("b c.jpg", 5)}, {(d.dir / "OneDrive").string()});
    ASSERT_TRUE(link) << link.error().text();
    const std::string folder = "/v1.0/me/drive/root:/Vexlo%20shared/Vexlo%202024-03-09%2014.05.00";
    const auto puts = d.server.seen("PUT", "");
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0].target, folder + "/a.jpg:/content?@microsoft.graph.conflictBehavior=rename");
    EXPECT_EQ(puts[1].target, folder + "/b%20c.jpg:/content?@microsoft.graph.conflictBehavior=rename");
    // The folder's id is asked for because the link is made for the folder and not for its files.
    EXPECT_EQ(d.server.seen("GET", "?$select=id").at(0).target, folder + "?$select=id");
    EXPECT_EQ(d.server.seen("POST", "/createLink").at(0).target, "/v1.0/me/drive/items/D%211/createLink");
    EXPECT_TRUE(d.done_of("looking").empty());
    // Bytes run on over the files: 0 and 3 for the first, then 3 and 8 for the second.
    EXPECT_EQ(d.done_of("uploading"), (std::vector<std::uint64_t>{0, 3, 3, 8}));

    // Stopped during the second file's session: the session and the job's folder go.
    Drive s;
    s.answer_first([&s](const SeenRequest& r) -> std::optional<FakeAnswer> {
        // The small first file goes in one request to another address, so the stop comes only with
        // the first chunk of the 11 MiB file.
        if (r.method == "PUT" && r.target == "/up/1") s.c.share_stop().store(true);
        return std::nullopt;
    });
    EXPECT_EQ(s.link({s.file("a.jpg", 3), s.file("big.mov", 11 * kMiB)}).error().text(), "Stopped.");
    const auto deleted = s.server.seen("DELETE", "");
    // The open session goes first, then the folder with the file already in it. The folder is
    // deleted by its id, so it is looked up once more before that, and this request needs the
    // token.
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_EQ(deleted[0].target, "/up/1");
    EXPECT_EQ(deleted[1].target, "/v1.0/me/drive/items/D%211");
    EXPECT_EQ(deleted[1].header("Authorization"), "Bearer at");
    EXPECT_EQ(s.server.seen("GET", "").back().target, folder + "?$select=id,size");
}

TEST(GraphLinks, AnItemOfTheOneDriveFolderIsLinkedWhereItIs) {
    Drive d;
    const fs::path f = d.file("OneDrive/Pics/x y.jpg", 7);
    d.answer_first([](const SeenRequest& r) -> std::optional<FakeAnswer> {
        // The lookup uses the path relative to the OneDrive folder.
        if (r.target == "/v1.0/me/drive/root:/Pics/x%20y.jpg?$select=id,size") return FakeAnswer{200, R"({"id":"L1"})"};
        return std::nullopt;
    });
    // The first folder doesn't hold the file and is passed over. The second differs in case from
    // the one on disk and still matches.
    const std::vector<std::string> folders = {(d.dir / "Elsewhere").string(), (d.dir / "onedrive").string()};
    ASSERT_TRUE(d.link({f}, folders));
    EXPECT_EQ(d.done_of("looking"), std::vector<std::uint64_t>{0});
    // Looking is the only phase reported, as nothing is uploaded.
    EXPECT_EQ(d.said.size(), 1u);
    EXPECT_TRUE(d.server.seen("PUT", "").empty());
    EXPECT_EQ(d.server.seen("POST", "/createLink").at(0).target, "/v1.0/me/drive/items/L1/createLink");

    // Not on the drive yet: the file is uploaded into the share folder.
    Drive later;
    const fs::path g = later.file("OneDrive/Pics/x.jpg", 7);
    later.answer_first([](const SeenRequest& r) -> std::optional<FakeAnswer> {
        // A 404 means the file hasn't reached the drive, which is no error: the link falls back to
        // an upload.
        if (r.target.starts_with("/v1.0/me/drive/root:/Pics/")) return FakeAnswer{404, "{}"};
        return std::nullopt;
    });
    ASSERT_TRUE(later.link({g}, {(later.dir / "OneDrive").string()}));
    EXPECT_EQ(later.server.seen("PUT", "").at(0).target,
              "/v1.0/me/drive/root:/Vexlo%20shared/x.jpg:/content?@microsoft.graph.conflictBehavior=rename");
}

TEST(GraphLinks, RefusalsAndUnusableAnswers) {
    Drive d;
    EXPECT_EQ(d.link({}).error().text(), "Nothing to link.");
    // One above the limit of 100. The same file may be named many times.
    std::vector<fs::path> many(101, d.file("x.jpg", 1));
    EXPECT_EQ(d.link(many).error().text(), "A link takes up to 100 at a time. Pick fewer.");
    // Both refusals come before any request, even the one for a token.
    EXPECT_TRUE(d.server.seen().empty());
    many.pop_back();
    EXPECT_TRUE(d.link(many));
    // Repeated paths are not merged: each takes its own upload.
    EXPECT_EQ(d.server.seen("PUT", "").size(), 100u);

    // The message names the file without its folder and adds the system's reason.
    EXPECT_EQ(d.link({d.dir / "gone.jpg"}).error().text(), "gone.jpg: No such file or directory");

    struct Case {
        const char* session;
        bool loopback;
    };
    // The session answer has no address, then one that is not HTTP, then an ordinary one on the
    // loopback that the settings refuse. In the last case null keeps the server's usual answer.
    // Nothing may be sent in any of them.
    for (const Case& k :
         {Case{R"({"nothing":1})", true}, Case{R"({"uploadUrl":"ftp://127.0.0.1/u"})", true}, Case{nullptr, false}}) {
        Drive u(k.loopback);
        if (k.session)
            u.answer_first([session = std::string(k.session)](const SeenRequest& r) -> std::optional<FakeAnswer> {
                if (r.target.ends_with(":/createUploadSession")) return FakeAnswer{200, session};
                return std::nullopt;
            });
        // 5 MiB is above the limit for one request, so a session is needed.
        EXPECT_EQ(u.link({u.file("big.mov", 5 * kMiB)}).error().text(), "OneDrive gave no place to send the file.");
        EXPECT_TRUE(u.server.seen("PUT", "").empty());
    }

    Drive no_id;
    no_id.answer_first([](const SeenRequest& r) -> std::optional<FakeAnswer> {
        // The upload succeeds but gives no id, so there is nothing to make a link for.
        if (r.method == "PUT") return FakeAnswer{201, "{}"};
        if (r.target.ends_with("/createLink")) return FakeAnswer{200, R"({"link":{}})"};
        return std::nullopt;
    });
    EXPECT_EQ(no_id.link({no_id.file("a.jpg", 1)}).error().text(), "OneDrive did not say where a.jpg went.");

    Drive signed_out;
    // Without the refresh token the drive counts as not connected, and the job ends before its
    // first progress report.
    ASSERT_TRUE(signed_out.store->remove("refresh token"));
    EXPECT_EQ(signed_out.link({signed_out.file("a.jpg", 1)}).error().text(), "Connect OneDrive first.");
    EXPECT_TRUE(signed_out.said.empty());
}

}  // namespace
}  // namespace vexlo::app::testing
