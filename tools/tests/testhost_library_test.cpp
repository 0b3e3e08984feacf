// Commands over a library: pages of photos, slideshows, hiding and undoing,
// requests of another origin that must do nothing, facet counts, and what an
// empty library answers.
// Each starts the real vexlo-testhost binary and talks HTTP to it on 127.0.0.1.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "eventually.hpp"
#include "testhost_fixture.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

TEST_F(TestHost, ThisComputerHasNoPhotosLibraryToAdd) {
    auto available = ipc("photos_library_available", "{}");
    ASSERT_TRUE(available);
    EXPECT_EQ(available->body, "true");
    auto added = ipc("add_photos_library", "{}");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 400);
    EXPECT_EQ(added->body, "\"photos is not available on this computer\"");
    // The refused command must not leave a folder entry behind.
    auto folders = ipc("list_folders", "{}");
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->body, "[]");
}

// Asks for status, a tile, a draft that is too large and a save while no mosaic exists; each must
// give a definite answer.
TEST_F(TestHost, MosaicIsIdleWithNothingToView) {
    auto status = ipc("mosaic_status", "{}");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, R"({"phase":"idle","done":0,"total":0})");
    auto tile = client().Get("/vexlo/mosaic/0/0/0", auth());
    ASSERT_TRUE(tile);
    EXPECT_EQ(tile->status, 404);
    EXPECT_EQ(tile->body, "");
    // 348100 is 590 times 590, from a square 600 mm page with 1 mm tiles. The limit of 250000
    // refuses it at the draft, and the save below still finds no mosaic.
    auto too_many =
        ipc("mosaic_draft", R"({"args":{"source":{"which":"library"},"target":1,"focus_x":0.5,"focus_y":0.5,)"
                            R"("zoom":1,"paper_w_mm":600,"paper_h_mm":600,"dpi":300,"tile_mm":1,"gap":1,"blend":0}})");
    ASSERT_TRUE(too_many);
    EXPECT_EQ(too_many->body,
              "\"That would be 348100 tiles; the most is 250000. Choose a bigger tile size or a smaller page.\"");
    // The folder exists, so the save can only be refused for want of a mosaic.
    fs::create_directories(home / "out");
    auto save = ipc("mosaic_save",
                    R"({"choice":{"dir":")" + (home / "out").string() +
                        R"(","name":"mosaic","format":"png","quality":92,"tag":"","library":false,"show":false}})");
    ASSERT_TRUE(save);
    EXPECT_EQ(save->body, "\"Build the mosaic first.\"");
}

// A host started over a library seeded in its data folder beforehand.
struct SeededTestHost : TestHost {
    std::vector<std::int64_t> ids;  // in the order seeded

    // Replaces the base set-up, because the rows must be in the database before the host starts on
    // it. `ids` is filled while seeding, so the tests can name rows without assuming what numbers
    // the store gives out.
    void SetUp() override {
        home = seeded_home([&](vexlo::index::Db& db, std::int64_t folder) {
            // The dates are out of order and mixed with two undated rows, so a page in order of
            // insertion, or of id, cannot pass for one in order of date.
            const std::optional<std::int64_t> times[] = {1'400'000'000, std::nullopt, 1'600'000'000, std::nullopt,
                                                         1'500'000'000};
            int n = 0;
            for (const auto& t : times) {
                vexlo::core::PhotoMeta m;
                m.taken_at = t;
                auto id = vexlo::index::PhotoStore(db).upsert_photo(folder, "/photos/" + std::to_string(n++) + ".jpg",
                                                                    10, 0, m);
                ASSERT_TRUE(id);
                ids.push_back(*id);
            }
        });
        host = start(home);
        ASSERT_GT(host.port, 0) << "printed: " << host.line;
    }

    // Reduces a page to its ids in the order of the reply, which is what the tests compare.
    // Without an answer it records a failure and returns an empty list.
    std::vector<std::int64_t> page(int offset, int limit) {
        auto r =
            ipc("list_photos", R"({"offset":)" + std::to_string(offset) + R"(,"limit":)" + std::to_string(limit) + "}");
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << r->body;
        std::vector<std::int64_t> out;
        for (const auto& p : nlohmann::json::parse(r->body)) out.push_back(p.at("id").get<std::int64_t>());
        return out;
    }
};

TEST_F(SeededTestHost, ListPhotosPagesNewestFirstWithUndatedLast) {
    // The full order is ids[2] (1.6 billion), ids[4] (1.5), ids[0] (1.4), then the undated ids[3]
    // and ids[1], the later row first.
    EXPECT_EQ(page(0, 2), (std::vector<std::int64_t>{ids[2], ids[4]}));
    // This page crosses from the dated rows to the undated ones.
    EXPECT_EQ(page(2, 2), (std::vector<std::int64_t>{ids[0], ids[3]}));
    // Only one row is left after four, so the page is short and not an error.
    EXPECT_EQ(page(4, 2), (std::vector<std::int64_t>{ids[1]}));
    // Out-of-range values are clamped: offset -3 acts as 0 and limit 0 as 1, which gives the
    // newest photo alone.
    EXPECT_EQ(page(-3, 0), (std::vector<std::int64_t>{ids[2]}));
    auto count = ipc("count_photos", "{}");
    ASSERT_TRUE(count);
    EXPECT_EQ(count->body, "5");
}

TEST_F(SeededTestHost, SlideshowsFilterSetsAndSystemPictures) {
    struct Case {
        const char* command;
        std::string body;
        int status;
        std::string reply;  // the whole reply, or "" when checked below
    };
    // The same id twice and an id that is not in the library: only one photo may remain, and the
    // name loses its spaces.
    const std::string trip = R"({"name":" Trip ","kind":"fixed","ids":[)" + std::to_string(ids[0]) + "," +
                             std::to_string(ids[0]) + R"(,999999],"setId":null})";
    // Runs from top to bottom against one host, and the order matters: "BEACH" is refused only
    // because "Beach" was saved just before, the comparison ignoring case. That saved view has
    // both a since and recentDays; the reply keeps the 30 days and sets since to null.
    const std::vector<Case> cases = {
        {"create_slideshow", R"({"name":"  ","kind":"fixed","ids":[],"setId":null})", 400,
         R"("Type a name for the slideshow.")"},
        {"create_slideshow", R"({"name":"Live","kind":"live","ids":[],"setId":null})", 400,
         R"("Choose a filter set.")"},
        {"create_slideshow", trip, 200, ""},
        {"save_filter_set", R"({"name":"  Beach ","view":{"since":1000,"recentDays":30}})", 200,
         R"({"id":1,"name":"Beach","filter":{"folder_id":null,"kind":null,"bounds":null,"since":null,"until":null,)"
         R"("tag":null,"person":null,"camera":null,"utag":null,"label":null,"recent_days":30,"set_name":"Beach"}})"},
        {"save_filter_set", R"({"name":"BEACH","view":null})", 400, R"("A filter set with that name already exists.")"},
        {"set_desktop_picture", R"({"id":999})", 400, R"("That photo is not in the library.")"},
        {"slideshow_daily_now", "{}", 200, "[]"},
        {"os_revert", R"({"what":"Desktop"})", 200,
         R"(["Your desktop picture is already your own.","Your lock screen picture is already your own.",)"
         R"("Vexlo is not your screen saver.",)"
         R"("The daily photo is stopped. The pictures now on your desktop and lock screen stay."])"},
        {"list_screens", "{}", 200, R"([{"width":1920,"height":1080,"primary":true,"current":true}])"},
        {"enter_full_screen", R"({"screen":0})", 200, "null"},
        {"leave_full_screen", "{}", 200, "null"},
    };
    for (const auto& c : cases) {
        auto r = ipc(c.command, c.body);
        ASSERT_TRUE(r) << c.command;
        EXPECT_EQ(r->status, c.status) << c.command << " " << r->body;
        // An empty reply means the body is not compared as a whole; the successful
        // create_slideshow is checked by its fields below.
        if (!c.reply.empty()) {
            EXPECT_EQ(r->body, c.reply) << c.command;
        }
        // Wrapped in a string_view because == on two plain char pointers would compare addresses,
        // not text.
        if (std::string_view(c.command) == "create_slideshow" && c.status == 200) {
            const auto made = nlohmann::json::parse(r->body);
            EXPECT_EQ(made["name"], "Trip");
            EXPECT_EQ(made["count"], 1);
        }
    }
    // Neither the refused set_desktop_picture nor os_revert may leave a picture file behind.
    EXPECT_FALSE(fs::exists(home / "app.vexlo.desktop" / "slideshow" / "desktop.jpg"));
}

// The "data: " texts of the events of one name, in order of arrival.
std::vector<std::string> payloads_of(const std::string& stream, const std::string& name) {
    std::vector<std::string> out;
    // Includes the line break after the name, so a longer event name that merely starts with
    // `name` does not match.
    const std::string head = "event: " + name + "\ndata: ";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        const auto start = at + head.size();
        const auto end = stream.find('\n', start);
        // The text may end in the middle of an event, as it arrives in pieces. A data line without
        // its line break is not counted yet; a later call with more text finds it whole.
        if (end == std::string::npos) break;
        out.push_back(stream.substr(start, end - start));
    }
    return out;
}

// A page of another local origin makes the browser send the cookie along
// (cookies do not tell ports apart): nothing it sends may act.
TEST_F(SeededTestHost, RequestsOfAnotherOriginOrWithOnlyTheCookieDoNothing) {
    // Any other port makes another origin; nothing has to listen there, as only the header text is
    // used. Port 65535 has no successor, so it goes to 1.
    const std::string other = "http://127.0.0.1:" + std::to_string(host.port == 65535 ? 1 : host.port + 1);
    const std::string own = "http://127.0.0.1:" + std::to_string(host.port);
    const std::string cookie = "vexlo_token=" + host.token;
    // Hides two of the five seeded photos, so success and refusal show in the row count: 3 against
    // 5.
    const std::string hide = R"({"ids":[)" + std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "]}";
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    // Every case carries the right token, in the cookie or in the header, so a wrong token is
    // never the reason for the refusal. What differs is that the header is absent or that Origin
    // or Sec-Fetch-Site names a foreign page.
    const Case refused[] = {
        {"the cookie alone", {{"Cookie", cookie}}},
        {"the cookie from another origin", {{"Cookie", cookie}, {"Origin", other}, {"Sec-Fetch-Site", "same-site"}}},
        {"the header from another origin", {{"X-Vexlo-Token", host.token}, {"Origin", other}}},
        {"the header from another site", {{"X-Vexlo-Token", host.token}, {"Sec-Fetch-Site", "cross-site"}}},
        {"an opaque origin", {{"X-Vexlo-Token", host.token}, {"Origin", "null"}}},
    };
    for (const auto& c : refused) {
        auto r = client().Post("/ipc/hide_photos", c.headers, hide, "application/json");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, 403) << c.what;
    }
    // A 403 alone would not prove that the command did not run, so the rows are counted too.
    EXPECT_EQ(page(0, 10).size(), 5u) << "nothing was hidden";
    // Reading from another origin is refused too, the cookie notwithstanding.
    for (const char* path : {"/", "/events", "/vexlo/grid/1"}) {
        auto r = client().Get(path, {{"Cookie", cookie}, {"Sec-Fetch-Site", "same-site"}});
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
    }

    // The page's own client: the header, from its own origin.
    auto own_call = client().Post("/ipc/hide_photos",
                                  {{"X-Vexlo-Token", host.token}, {"Origin", own}, {"Sec-Fetch-Site", "same-origin"}},
                                  hide, "application/json");
    ASSERT_TRUE(own_call);
    EXPECT_EQ(own_call->status, 200);
    // The same body that was refused above now hides its two photos, which shows that the refusals
    // came from the headers and not from a malformed request.
    EXPECT_EQ(page(0, 10).size(), 3u);
}

// A second thread holds the event stream open while this one hides and undoes. The stream has to
// be open before the first command, or its event could be missed.
TEST_F(SeededTestHost, HideThenUndoRestoresTheRowsAndAnnouncesBothSteps) {
    // Guards `received`, which the reader appends to while the test thread searches it.
    std::mutex mu;
    std::string received;
    // Atomic because each is set by one thread and read by the other without the lock.
    std::atomic<bool> connected{false}, done{false};
    std::thread reader([&] {
        auto c = client();
        // The GET stays open and this callback gets each piece as it comes. Returning false ends
        // the request: after two undo events, or once `done` is set and another piece arrives.
        c.Get("/events", auth(), [&](const char* data, std::size_t n) {
            connected = true;
            std::lock_guard lock(mu);
            received.append(data, n);
            return payloads_of(received, "undo-event").size() < 2 && !done;
        });
    });
    // The stream is open once a probe event has come through it.
    ASSERT_TRUE(eventually([&] {
        if (connected) return true;
        // A probe sent before the stream is open may reach nobody, so every try sends a new one
        // until the reader has received something.
        client().Post("/emit/viewer-probe", auth(), "{}", "application/json");
        return false;
    }));

    const std::string ids_arg = "[" + std::to_string(ids[0]) + "," + std::to_string(ids[2]) + "]";
    auto hidden = ipc("hide_photos", R"({"ids":)" + ids_arg + "}");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 200);
    // The body is the number of photos hidden.
    EXPECT_EQ(hidden->body, "2");
    EXPECT_EQ(page(0, 10), (std::vector<std::int64_t>{ids[4], ids[3], ids[1]}));

    auto undone = ipc("undo", "{}");
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->status, 200);
    EXPECT_EQ(undone->body, "null");
    // The two photos return to their places by date, not to the end of the list.
    EXPECT_EQ(page(0, 10), (std::vector<std::int64_t>{ids[2], ids[4], ids[0], ids[3], ids[1]}));

    // Gives both events time to arrive before the reader is told to stop. The result is not used
    // here, because the exact count is asserted after the join.
    eventually([&] {
        std::lock_guard lock(mu);
        return payloads_of(received, "undo-event").size() >= 2;
    });
    // Set before the probe: the reader looks at `done` only when data comes. In the other order it
    // could consume the probe, see false and wait again.
    done = true;
    client().Post("/emit/viewer-probe", auth(), "{}", "application/json");  // wakes the reader
    reader.join();
    // No lock is needed, as the reader has ended with the join.
    const auto events = payloads_of(received, "undo-event");
    // Exactly two: the probes have another event name and are not counted.
    ASSERT_EQ(events.size(), 2u) << received;
    // The label stands under "undo" after the hiding and moves to "redo" after the undoing, with
    // the other side null each time.
    EXPECT_EQ(events[0], R"({"what":"done","label":"Hid 2 photos","note":true,"tables":["photos"],)"
                         R"("state":{"undo":"Hid 2 photos","redo":null}})");
    EXPECT_EQ(events[1], R"({"what":"undone","label":"Hid 2 photos","note":true,"tables":["photos"],)"
                         R"("state":{"undo":null,"redo":"Hid 2 photos"}})");
}

TEST_F(TestHost, FacetCountsOfAnEmptyLibrary) {
    auto r = ipc("facet_counts", R"({"tripDates":false,"tripWindows":[]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Folders, tags and people are empty lists, but the tag groups are fixed: 14 zeros that line
    // up with the 14 names by position.
    EXPECT_EQ(r->body, R"({"photos":0,"videos":0,"folders":[],"tags":[],"tag_groups":[0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
                       R"("tag_group_names":["People","Occasions","Activities","Settings","Places","Sky and weather",)"
                       R"("Animals","Plants","Vehicles","Food and drink","Art","Things","Documents and screens",)"
                       R"("Photo style"],"people":[],"trips":[],"recent":0,"cameras":[],"no_location":0})");
    // An empty library does not excuse a missing field: without tripDates the request is refused,
    // not answered with a default.
    auto refused = ipc("facet_counts", R"({"tripWindows":[]})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    // Looks only for the field's name, so the rest of the message is free to change.
    EXPECT_NE(refused->body.find("`tripDates`"), std::string::npos) << refused->body;
}

}  // namespace
