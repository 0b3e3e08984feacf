// People: face lists, naming groups and refused edits.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "test_writer.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// A library with two named people and two groups, seeded before the host starts.
struct PeopleHost : TestHost {
    std::int64_t alice = 0, bob = 0, group = 0, hal = 0, bob_face = 0;

    // Fills the library while no host is running, then starts the host on it, so the rows are in
    // place from its first query on.
    void SetUp() override {
        char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
        home = ::mkdtemp(tmpl);
        const fs::path data = home / "app.vexlo.desktop";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all);
        {
            // The block closes the database and the writer before the host opens the same file.
            auto db = vexlo::index::Db::open(data / "vexlo.db");
            ASSERT_TRUE(db) << db.error().log_form();
            auto folder = vexlo::index::FolderStore(*db).add_folder("/photos");
            ASSERT_TRUE(folder);
            auto c = test_writer(*db);
            // `name` goes into the SQL as it stands, so callers bring their own quotes: `'Alice'`
            // for a name, a bare NULL for a group without one.
            auto person = [&](const char* name, int confirmed) {
                EXPECT_TRUE(c->exec(std::string("INSERT INTO people(name, confirmed, centroid) VALUES (") + name +
                                    ", " + std::to_string(confirmed) + ", x'')"));
                return c->last_insert_rowid();
            };
            int photo = 0;
            // Unit vectors along one axis of 4, as the face model's would be.
            auto face = [&](std::int64_t who, int axis, int confirmed) {
                // 32 hex digits are 16 bytes, four floats. 0000803f is 1.0 in little-endian order,
                // so axis 1 replaces digits 8 to 15 and gives 0, 1, 0, 0. Vectors on different
                // axes have a dot product of 0, which keeps the people clearly apart.
                std::string hex(32, '0');
                hex.replace(std::size_t(axis) * 8, 8, "0000803f");
                const auto path = "/photos/" + std::to_string(photo++) + ".jpg";
                // Each face gets a photo of its own. The row id of this insert is used as
                // `photo_id` in the next one, so no other insert may come between them.
                EXPECT_TRUE(c->exec("INSERT INTO photos(folder_id, path, size, mtime) VALUES (" +
                                    std::to_string(*folder) + ", '" + path + "', 10, 0)"));
                EXPECT_TRUE(
                    c->exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id, confirmed) "
                            "VALUES (" +
                            std::to_string(c->last_insert_rowid()) + ", 0.1, 0.1, 0.3, 0.3, 0.9, x'" + hex + "', " +
                            std::to_string(who) + ", " + std::to_string(confirmed) + ")"));
                return c->last_insert_rowid();
            };
            alice = person("'Alice'", 1);
            face(alice, 0, 1);
            face(alice, 0, 1);
            bob = person("'Bob'", 1);
            bob_face = face(bob, 1, 1);
            group = person("NULL", 0);
            for (int i = 0; i < 3; ++i) face(group, 2, 0);
            hal = person("'Hal'", 1);
            face(hal, 3, 1);
        }
        // The endpoint is a port on this machine, so the host does not turn to a real server for
        // its models.
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }

    void expect_reply(const std::string& name, const std::string& body, int status, const std::string& want) {
        auto r = ipc(name, body);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->status, status) << name << " " << body;
        EXPECT_EQ(r->body, want) << name << " " << body;
    }
};

TEST_F(PeopleHost, FaceListsAndRefusedEditsAnswerAsTheInterfaceExpects) {
    // Alice has two faces, yet a limit of 0 returns one: the limit is raised to at least 1 and
    // does not mean "no limit" or "none".
    auto one = ipc("faces_of_person", R"({"personId":)" + std::to_string(alice) + R"(,"limit":0,"order":"best"})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    EXPECT_EQ(nlohmann::json::parse(one->body).size(), 1u) << one->body;
    auto worst = ipc("faces_of_person", R"({"personId":)" + std::to_string(alice) + R"(,"order":"worst"})");
    ASSERT_TRUE(worst);
    EXPECT_EQ(worst->status, 400);
    EXPECT_NE(worst->body.find("unknown variant `worst`"), std::string::npos) << worst->body;

    expect_reply("new_person_from_faces", R"({"faceIds":[]})", 400, R"("database: no faces to start a person from")");
    // The start of a JSON body, left open on purpose: the calls below add a face id or null and
    // the closing brace.
    const auto cover = R"({"person":)" + std::to_string(alice) + R"(,"face":)";
    expect_reply("set_person_cover", cover + std::to_string(bob_face) + "}", 400,
                 R"("That face is not one of this person's.")");
    expect_reply("set_person_cover", cover + "null}", 200, "null");
    expect_reply("move_faces", R"({"faceIds":[)" + std::to_string(bob_face) + R"(],"personId":999})", 400,
                 R"("database: no person 999")");

    // The three named people and the one group of the seed: the refused edits above have changed
    // nothing.
    auto overview = ipc("face_overview", "{}");
    ASSERT_TRUE(overview);
    const auto counts = nlohmann::json::parse(overview->body);
    EXPECT_EQ(counts.at("people"), 3);
    EXPECT_EQ(counts.at("groups"), 1);
}

TEST_F(PeopleHost, NamingAGroupAfterSomeoneJoinsThemAndTheStatusComesFirst) {
    std::mutex mu;
    std::string received;
    std::atomic<bool> connected{false}, done{false};
    std::thread reader([&] {
        auto c = client();
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            connected = true;
            std::lock_guard lock(mu);
            received.append(data, n);
            return !done && received.find("event: viewer-after") == std::string::npos;
        });
    });
    // The probe is repeated until the reader has received something, since one sent before the
    // stream is open may be lost.
    ASSERT_TRUE(eventually([&] {
        if (connected) return true;
        client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
        return false;
    }));

    // The name matches Alice despite its small letter, so the group joins her and the reply is her
    // id, not the group's. Her 2 faces and the group's 3 make the 5 checked below.
    expect_reply("rename_person", R"({"id":)" + std::to_string(group) + R"(,"name":"alice"})", 200,
                 std::to_string(alice));
    // Events keep their order: the status sent before the reply comes before this one.
    client().Post("/emit/viewer-after", auth(), "{}", "application/json");
    eventually([&] {
        std::lock_guard lock(mu);
        return received.find("event: viewer-after") != std::string::npos;
    });
    // Set before the probe goes out. Should `viewer-after` never arrive, the probe gives the
    // reader's callback one more run, in which it sees the flag and ends, so the join returns.
    done = true;
    client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
    reader.join();
    const auto status = received.find("event: people-status");
    ASSERT_NE(status, std::string::npos) << received;
    EXPECT_LT(status, received.find("event: viewer-after")) << received;

    auto people = nlohmann::json::parse(ipc("list_face_people", R"({"view":"people"})")->body);
    ASSERT_EQ(people.size(), 3u);
    EXPECT_EQ(people[0].at("name"), "Alice");
    EXPECT_EQ(people[0].at("faces"), 5);
    // The undo step quotes the name as it was typed, while the person keeps the spelling "Alice".
    EXPECT_EQ(ipc("undo_state", "{}")->body, R"({"undo":"Named alice","redo":null})");
}

TEST_F(PeopleHost, ABlankNameClearsItQuietly) {
    // The reply is Hal's own id: he keeps his row and his face and loses only the name, which
    // makes him a group.
    expect_reply("rename_person", R"({"id":)" + std::to_string(hal) + R"(,"name":"  "})", 200, std::to_string(hal));
    expect_reply("undo_state", "{}", 200, R"({"undo":"Cleared the name of Hal","redo":null})");
    // A group has no name to clear: nothing changes, so no step is kept for it.
    expect_reply("rename_person", R"({"id":)" + std::to_string(group) + R"(,"name":null})", 200, std::to_string(group));
    expect_reply("undo_state", "{}", 200, R"({"undo":"Cleared the name of Hal","redo":null})");
    // The seeded group and Hal, now nameless, make two. The larger one comes first.
    auto groups = nlohmann::json::parse(ipc("list_face_people", R"({"view":"groups"})")->body);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].at("id"), group);  // three photos before Hal's one
}

}  // namespace
