// Find and trips over seeded libraries.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "testhost_fixture.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace {

namespace fs = std::filesystem;

// A host over a library seeded beforehand by `seed` (the library, its one folder).
struct FindHost : TestHost {
    // Empty on purpose: the base set-up does not run, because the library has to be filled before
    // a host opens it. Every test here therefore calls start_with first.
    void SetUp() override {}
    // Seeding comes before the start: seeded_home opens the database, runs `seed` and drops its
    // own Db object on return, and only then does the host get that home.
    void start_with(const std::function<void(vexlo::index::Db&, std::int64_t)>& seed) {
        home = seeded_home(seed);
        host = start(home, {"--endpoint", "models=http://127.0.0.1:9"});
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }
    // Writes a library row only; no picture file is made. The counter gives every row its own
    // path, so the second upsert adds "/photos/1.jpg" and does not update the first. A video gets
    // a .jpg path too, as its kind comes from the metadata.
    std::int64_t add(vexlo::index::Db& db, std::int64_t folder, std::int64_t t, vexlo::core::MediaKind kind,
                     std::optional<std::pair<double, double>> at = std::nullopt) {
        vexlo::core::PhotoMeta m;
        m.taken_at = t;
        m.kind = kind;
        if (at) {
            m.gps_lat = at->first;
            m.gps_lon = at->second;
        }
        auto id =
            vexlo::index::PhotoStore(db).upsert_photo(folder, "/photos/" + std::to_string(n++) + ".jpg", 10, 0, m);
        EXPECT_TRUE(id);
        // A function that returns a value cannot use ASSERT, so a failed insert is recorded by the
        // EXPECT above and 0 is returned.
        return id.value_or(0);
    }
    // Joins status and body so that one EXPECT_EQ checks both. A lost connection becomes status 0,
    // which no test expects.
    std::pair<int, std::string> answer(const std::string& name, const std::string& body) {
        auto r = ipc(name, body);
        if (!r) return {0, "no answer"};
        return {r->status, r->body};
    }
    int n = 0;
};

TEST_F(FindHost, RightAfterStartPlacesAreForgottenAndTheModelIsNotReady) {
    start_with(
        [&](vexlo::index::Db& db, std::int64_t folder) { add(db, folder, 1000, vexlo::core::MediaKind::Photo); });
    // "x" was never handed out by this host, which has only just started.
    EXPECT_EQ(
        answer("find_prepare", R"({"plan":{"people":[],"places":["x"]}})"),
        (std::pair<int, std::string>{400, R"("That place is no longer remembered. Ask again and choose it again.")"}));
    // The contents text is what calls for the model; the next test runs a plan without it and
    // succeeds.
    EXPECT_EQ(answer("find_run", R"({"plan":{"people":[],"places":[],"contents":"a red car"}})"),
              (std::pair<int, std::string>{400, R"("The search model is not ready yet.")"}));
    // The only photo has no position, so there is nothing to suggest.
    EXPECT_EQ(answer("suggest_home", "{}"), (std::pair<int, std::string>{200, "null"}));
}

TEST_F(FindHost, ThreePhotosAndAVideoAreShownAsTheyAre) {
    start_with([&](vexlo::index::Db& db, std::int64_t folder) {
        for (int i = 0; i < 3; ++i) add(db, folder, 1000 + i, vexlo::core::MediaKind::Photo);
        add(db, folder, 900, vexlo::core::MediaKind::Video);
    });
    const std::string plan = R"({"plan":{"people":[],"places":[]}})";
    // The video counts in "narrowed" (4) but not in "pictures" (3).
    EXPECT_EQ(answer("find_prepare", plan),
              (std::pair<int, std::string>{200, R"({"narrowed":4,"pictures":3,"secs_per_picture":0.4})"}));
    EXPECT_EQ(
        answer("find_run", plan),
        (std::pair<int, std::string>{
            200, R"({"narrowed":4,"looked_at":0,"shown":4,"unchecked":0,"left_out":0,"stopped":false,"run":1})"}));
    // Run 1 has already shown all four items and left none out, so asking for 25 more is refused.
    EXPECT_EQ(answer("find_more", R"({"run":1,"count":25})"),
              (std::pair<int, std::string>{400, R"("There is nothing more to show.")"}));
}

TEST_F(FindHost, ADayInParisIsATripThatCanBeNamed) {
    start_with([&](vexlo::index::Db& db, std::int64_t folder) {
        // 1720180800 is noon UTC on 2024-07-05, so the expected window runs from that midnight
        // (1720137600) to the next (1720224000).
        add(db, folder, 1720180800, vexlo::core::MediaKind::Photo, std::pair{48.85, 2.35});
    });
    // Stops right before the name's value, so the same text serves before and after the renaming.
    const std::string trip =
        R"([{"start":"2024-07-05","end":"2024-07-05","since":1720137600,"until":1720224000,"nights":0,"days":1,)"
        R"("photos":1,"videos":0,"name":)";
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":0})"),
              (std::pair<int, std::string>{200, trip + "null}]"}));
    // The trip has 0 nights, so a minimum of 1 drops it.
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":1})"),
              (std::pair<int, std::string>{200, "[]"}));
    // The trip is addressed by the exact window that list_trips gave; the spaces around the name
    // are trimmed.
    EXPECT_EQ(answer("rename_trip", R"({"since":1720137600,"until":1720224000,"name":"  Paris "})"),
              (std::pair<int, std::string>{200, "null"}));
    EXPECT_EQ(answer("list_trips", R"({"homeLat":38.72,"homeLon":-9.14,"radiusKm":50,"minNights":0})"),
              (std::pair<int, std::string>{200, trip + "\"Paris\"}]"}));
    EXPECT_EQ(answer("undo_state", "{}"),
              (std::pair<int, std::string>{200, R"({"undo":"Named a trip Paris","redo":null})"}));
    // The one located photo decides this answer; the home passed to list_trips plays no part.
    EXPECT_EQ(answer("suggest_home", "{}"), (std::pair<int, std::string>{200, "[48.85,2.35]"}));
}

}  // namespace
