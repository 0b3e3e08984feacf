// The structured search and the trips through the real dispatcher over a real
// library; the close look runs with a stand-in scorer behind the run's own
// scorer interface.
#include <set>

#include "library_fixture.hpp"
#include "test_writer.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::find {
namespace {

using nlohmann::json;

// The tests send the find and trip commands through the fixture's dispatcher with call, ok and
// error, then check what a run left behind in text_hits, FindJob and FindState. This class puts
// photos, people and faces straight into the library and remembers places in FindState, so a plan
// has something to narrow. A search that is accepted takes the next run number, and later
// find_show and find_more calls must name the latest one. The derived CloseLook goes round the
// dispatcher and calls run_plan with its own scorer, because the command refuses a look while the
// search model is not ready.
class FindCommands : public testing::LibraryCommandTest {
protected:
    FindState& remembered() { return *app_->managed().get<FindState>(); }
    FindJob& job() { return *app_->managed().get<FindJob>(); }
    // Writes under the state's own mutex. A second area under the same key replaces the first;
    // plans name this key in `places`.
    void remember(const std::string& key, geo::Area area) {
        std::lock_guard lock(remembered().mu);
        remembered().areas[key] = std::move(area);
    }
    // The counter gives each item its own file name, so items with equal times or positions stay
    // separate.
    std::int64_t at(std::int64_t t, double lat, double lon) {
        return photo(std::to_string(n_++) + ".jpg", t, core::MediaKind::Photo, lat, lon);
    }
    // The name goes into the statement as it is, so it must hold no single quote. The id is read
    // back as the highest one in the table, which is the row just added.
    std::int64_t person(const std::string& name, bool hidden = false) {
        exec("INSERT INTO people(name, hidden, centroid) VALUES ('" + name + "', " + (hidden ? "1" : "0") + ", x'')");
        return scalar("SELECT max(id) FROM people");
    }
    // The box covers the unit square and the embedding is an empty blob: these tests rest on the
    // pair of photo and person alone.
    void face(std::int64_t photo_id, std::int64_t person_id) {
        exec("INSERT INTO faces(photo_id, x, y, w, h, score, embedding, person_id) VALUES (" +
             std::to_string(photo_id) + ", 0, 0, 1, 1, 1, x'', " + std::to_string(person_id) + ")");
    }
    // The plan passes through JSON text, so it is read the way a command's argument would be.
    // Meant for valid plans only: a parse error or a failed narrowing has no value to return. The
    // order is the one narrow gives.
    std::vector<std::int64_t> narrowed(const json& plan) {
        FindPlan p = core::json::read_text<FindPlan>(plan.dump()).value();
        return narrow(db(), remembered().copy(), p).value();
    }
    // Sorted by id, so this tells which items are hits but not how they rank; the ranking is in
    // job().hits.
    std::vector<std::int64_t> search_hits() {
        std::vector<std::int64_t> out;
        auto c = test_writer(db());
        auto st = c->prepare("SELECT photo_id FROM text_hits ORDER BY photo_id");
        while (st->step().value_or(false)) out.push_back(st->int64(0));
        return out;
    }
    int n_ = 0;
};

TEST_F(FindCommands, PlacesMustBeRemembered) {
    const json forgotten = {{"plan", {{"people", json::array()}, {"places", {"x"}}}}};
    EXPECT_EQ(error("find_prepare", forgotten), kPlaceForgotten);
    EXPECT_EQ(error("find_run", forgotten), kPlaceForgotten);
    // With another place remembered, "x" is still refused: the check is for the key itself, not
    // for an empty store.
    remember("y", geo::Area{{}, -1, 1, -1, 1});
    EXPECT_EQ(error("find_prepare", forgotten), kPlaceForgotten);
    // Both are refused with the argument `plan` named: the first lacks the people list, the second
    // has a `from` that is not a whole number.
    expect_argument_errors(
        {{"find_prepare", {{"plan", {{"places", json::array()}}}}, "plan"},
         {"find_run", {{"plan", {{"people", json::array()}, {"places", json::array()}, {"from", 1.5}}}}, "plan"}});
}

TEST_F(FindCommands, BoxesAcrossTheAntimeridianAndOutlines) {
    const auto east = at(100, 0, 175);
    const auto west = at(200, 0, -175);
    at(300, 0, 0);
    const auto inside = at(400, 10, 10);
    at(500, 10.9, 10.9);  // in the box, outside the triangle
    photo("undated-nowhere.jpg", 600);
    // The numbers are south, north, west, east. A west edge of 170 above an east edge of -170
    // makes the box cross the antimeridian, so longitudes 175 and -175 are in and 0 is out.
    remember("dateline", geo::Area{{}, -5, 5, 170, -170});
    // A triangle with its corners at (10,10), (10,11) and (11,10) degrees (lon, lat pairs).
    remember("triangle", geo::Area{{{{{9.9, 9.9}, {11.0, 9.9}, {9.9, 11.0}}}}, 9.9, 11, 9.9, 11});
    // Within one place the newest comes first: 200 before 100.
    EXPECT_EQ(narrowed({{"people", json::array()}, {"places", {"dateline"}}}), (std::vector<std::int64_t>{west, east}));
    // The sloping side joins (11, 9.9) and (9.9, 11), where the two coordinates add up to 20.9.
    // The item at (10, 10) adds up to 20 and is inside; the one at (10.9, 10.9) adds up to 21.8
    // and is outside.
    EXPECT_EQ(narrowed({{"people", json::array()}, {"places", {"triangle"}}}), (std::vector<std::int64_t>{inside}));
    // Overlapping places list an item once, where the first place put it.
    remember("both", geo::Area{{}, -20, 20, -180, 180});
    // The item at time 500 is newer than `inside` at 400, so this order shows that the order of
    // the places counts before the date.
    EXPECT_EQ(narrowed({{"people", json::array()}, {"places", {"triangle", "both"}}}).front(), inside);
    // Five items have a position and "both" holds them all. Listing `inside` twice would give 6,
    // and the item without a position fits no place.
    EXPECT_EQ(narrowed({{"people", json::array()}, {"places", {"triangle", "both"}}}).size(), 5u);
}

TEST_F(FindCommands, DatesPeopleAndWhatNeverFits) {
    hold_analysis();  // the flags set by hand below stay as set
    const auto a = photo("a.jpg", 1000);
    const auto b = photo("b.jpg", 2000);
    const auto undated = photo("u.jpg", std::nullopt);
    // This item and the next two lie at 1500, between the bounds used below, so it is their flags
    // and not their dates that keep them out.
    const auto hidden = photo("h.jpg", 1500);
    const auto dup = photo("d.jpg", 1500);
    const auto gone = photo("g.jpg", 1500);
    ASSERT_TRUE(index::PhotoStore(db()).hide({hidden}));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(dup));
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    const json none = json::array();
    // Without bounds the undated item is kept, after all dated ones.
    EXPECT_EQ(narrowed({{"people", none}, {"places", none}}), (std::vector<std::int64_t>{b, a, undated}));
    // `from` is inclusive and `to` exclusive: 1000 is in, 2000 is out. With a bound set, the
    // undated item drops out.
    EXPECT_EQ(narrowed({{"people", none}, {"places", none}, {"from", 1000}, {"to", 2000}}),
              (std::vector<std::int64_t>{a}));
    // A null `from` leaves that side open, and 2001 now lets in the item at 2000. One bound is
    // enough to drop the undated item.
    EXPECT_EQ(narrowed({{"people", none}, {"places", none}, {"from", nullptr}, {"to", 2001}}),
              (std::vector<std::int64_t>{b, a}));
    const auto ann = person("Ann");
    const auto bo = person("Bo");
    face(a, ann);
    face(b, ann);
    face(b, bo);
    // Every person asked for must be in the picture: `a` shows Ann only, so asking for both leaves
    // `b`.
    EXPECT_EQ(narrowed({{"people", {ann, bo}}, {"places", none}}), (std::vector<std::int64_t>{b}));
    EXPECT_EQ(narrowed({{"people", {ann}}, {"places", none}}), (std::vector<std::int64_t>{b, a}));
}

TEST_F(FindCommands, ASimpleRunShowsWhatFits) {
    for (int i = 0; i < 3; ++i) photo(std::to_string(i) + ".jpg", 1000 + i);
    photo("v.mp4", 900, core::MediaKind::Video);
    const json plan = {{"plan", {{"people", json::array()}, {"places", json::array()}}}};
    // The video counts as narrowed but not as a picture to look at, hence 4 and 3. The 0.4 is the
    // estimate a job holds before it has timed enough pictures.
    EXPECT_EQ(call("find_prepare", plan).text, R"({"narrowed":4,"pictures":3,"secs_per_picture":0.4})");
    // Before the first search the latest run is 0, so this number is not outdated; the refusal
    // comes from there being no hits.
    EXPECT_EQ(error("find_show", {{"run", 0}}), "That search has no photos to show.");
    EXPECT_EQ(error("find_more", {{"run", 0}, {"count", 25}}), kNothingMore);
    // A plan without contents has nothing to score: looked_at stays 0 and all four items are
    // shown, the video too.
    EXPECT_EQ(call("find_run", plan).text,
              R"({"narrowed":4,"looked_at":0,"shown":4,"unchecked":0,"left_out":0,"stopped":false,"run":1})");
    EXPECT_EQ(search_hits().size(), 4u);
    EXPECT_EQ(error("find_more", {{"run", 1}, {"count", 25}}), kNothingMore);
    // With the table emptied, find_show must fill it again from the hits the job keeps.
    ASSERT_TRUE(index::SwitchStore(db()).clear_search_hits());
    EXPECT_EQ(ok("find_show", {{"run", 1}}), 4);
    EXPECT_EQ(search_hits().size(), 4u);
    // Nothing fits: a new run, and the hits stay as they were.
    const json empty = {{"plan", {{"people", json::array()}, {"places", json::array()}, {"from", 5000}}}};
    // The newest item is at 1002, so nothing lies from 5000 on. The run still takes number 2,
    // which makes run 1 outdated for the calls below although its hits are still in the table.
    EXPECT_EQ(ok("find_run", empty)["run"], 2);
    EXPECT_EQ(search_hits().size(), 4u);
    EXPECT_EQ(error("find_show", {{"run", 1}}),
              "That search is no longer the latest one. Ask again to see its photos.");
    EXPECT_EQ(error("find_more", {{"run", 1}, {"count", 5}}),
              "That search is no longer the latest one. Ask again to see more.");
    // A cancel with no search running is accepted.
    EXPECT_EQ(ok("find_cancel"), nullptr);
}

TEST_F(FindCommands, ALookNeedsTheModel) {
    photo("a.jpg", 1000);
    const json plan = {{"plan", {{"people", json::array()}, {"places", json::array()}, {"contents", "a red car"}}}};
    EXPECT_EQ(error("find_run", plan), "The search model is not ready yet.");
    // A refused run must leave `running` false, or each later search would be answered with
    // kSearchRunning. It takes no run number either.
    EXPECT_FALSE(job().running.load());
    EXPECT_EQ(job().latest_run.load(), 0u);
    // Set by hand to play a search under way. The model is still not ready, so the answer shows
    // that the running check comes first.
    job().running = true;
    EXPECT_EQ(error("find_run", plan), kSearchRunning);
    job().running = false;
}

// The fixture for looks with a known score for each picture.
class CloseLook : public FindCommands {
protected:
    // Runs the plan with a scorer that gives `score(id)`, or fails for ids in `broken`.
    FindResult look(std::function<float(std::int64_t)> score, std::optional<std::uint64_t> limit = std::nullopt,
                    std::set<std::int64_t> broken = {}) {
        // The lambdas hold `score` and `broken` by reference, so none of them may be called after
        // look returns.
        RunContext ctx{db(),
                       "",
                       job(),
                       {},
                       [&](const std::string&) -> core::Result<Scorer> {
                           // Each scorer made here calls the same `score`, which therefore has to
                           // cope with parallel calls when several scorers are at work.
                           return Scorer([&](const std::string&, std::int64_t id, std::int64_t, std::int64_t,
                                             const core::LibraryPath&) -> core::Result<float> {
                               // An error for one picture only; the run goes on and counts it as
                               // unchecked.
                               if (broken.contains(id)) return core::fail(core::VexloError::image("unreadable"));
                               return score(id);
                           });
                       },
                       [&](std::uint64_t done, std::uint64_t total) {
                           std::lock_guard lock(mu_);
                           progress_.emplace_back(done, total);
                       }};
        // No dates, people or places, so the whole library is narrowed to; the text is what makes
        // the run score pictures.
        FindPlan plan{std::nullopt, std::nullopt, {}, {}, "a dog"};
        return run_plan(ctx, plan, limit).value();
    }
    std::mutex mu_;
    // Pairs of done and total in the order reported. They pile up over several looks in one test.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(CloseLook, StandoutsAreShownAndMoreCanBeAskedFor) {
    for (int i = 0; i < 400; ++i) photo(std::to_string(i) + ".jpg", 1000 + i);
    const FindResult r = look([](std::int64_t) { return 5.0f; });
    // The fields are narrowed, looked_at, shown, unchecked, left_out, stopped and run. All 400
    // score alike, yet the first showing ends at 300 and leaves 100 for find_more.
    EXPECT_EQ(r, (FindResult{400, 400, 300, 0, 0, false, 1}));
    EXPECT_EQ(search_hits().size(), 300u);
    // The count is the total wanted, not an addition: 325 after 300 adds 25, and 1000 is cut to
    // the 400 there are.
    EXPECT_EQ(ok("find_more", {{"run", 1}, {"count", 325}}), 325);
    EXPECT_EQ(search_hits().size(), 325u);
    EXPECT_EQ(ok("find_more", {{"run", 1}, {"count", 1000}}), 400);
    EXPECT_EQ(error("find_more", {{"run", 1}, {"count", 0}}), kNothingMore);
    EXPECT_NE(job().secs_per_picture, 0.4);  // learnt from 400 scored pictures
    EXPECT_EQ(progress_.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 400}));
    // 400 / 5 = 80 reports, plus the one at 0.
    EXPECT_EQ(progress_.size(), 81u);  // 0, then every fifth
}

TEST_F(CloseLook, BestFirstWithVideosFailuresAndTheLimit) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(photo(std::to_string(i) + ".jpg", 1000 + i));
    photo("v.mp4", 900, core::MediaKind::Video);
    // Only the newest four are looked at; one of them cannot be read.
    const FindResult r =
        look([&](std::int64_t id) { return id == ids[10]  ? 9.0f
                                           : id == ids[9] ? 1.0f
                                                          : 6.0f; }, 4, {ids[8]});
    // Looked at are ids[11] to ids[8], scoring 6, 9, 1 and an error. Three scores count, the 1 is
    // too low to show, the unreadable picture and the video make 2 unchecked, and 12 - 4 = 8 are
    // left out by the limit.
    EXPECT_EQ(r, (FindResult{13, 3, 2, 2, 8, false, 1}));
    EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{ids[10], ids[11]}));
    EXPECT_EQ(job().hits.front().id, ids[10]);
    EXPECT_EQ(job().secs_per_picture, 0.4);  // fewer than 20 scored
    // The unreadable picture counts as done here, and the end is reported although 4 is not a
    // multiple of five.
    EXPECT_EQ(progress_.back(), (std::pair<std::uint64_t, std::uint64_t>{4, 4}));
    // A limit of 0 looks at nothing; only videos fit gives unchecked = narrowed.
    EXPECT_EQ(look([](std::int64_t) { return 5.0f; }, 0), (FindResult{13, 0, 0, 1, 12, false, 2}));
    // The second run shows nothing, so the table keeps the hits of the first.
    EXPECT_EQ(search_hits(), (std::vector<std::int64_t>{ids[10], ids[11]}));
}

TEST_F(CloseLook, ACancelStopsTheWorkersBeforeTheirNextPicture) {
    for (int i = 0; i < 50; ++i) photo(std::to_string(i) + ".jpg", 1000 + i);
    // Atomic, because scorers may run on several threads.
    std::atomic<int> scored{0};
    const FindResult r = look([&](std::int64_t) {
        // The stop is raised inside the third scoring, which still finishes and counts.
        if (++scored == 3) job().stop = true;
        return 5.0f;
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_LT(r.looked_at, 50u);
    // Other scorings may be under way at the stop, so the exact number is open; what must hold is
    // that each one begun is counted.
    EXPECT_EQ(r.looked_at, static_cast<std::uint64_t>(scored.load()));
}

TEST_F(FindCommands, ExactNamesWinOverPrefixes) {
    person("Ann");
    person("ann ");
    person("Annabel Lee");
    person("Joanna");
    // Hidden people are not offered, so Anna is missing below although "an" begins the name.
    person("Anna", true);
    person("");
    const auto r = ok("find_people", {{"names", {"ANN", " lee ", "ann", "an", "  "}}});
    // Answers stand in the order asked, and a name asked twice keeps both entries, so "an" is at
    // index 3.
    const auto names = [&](std::size_t i) {
        std::vector<std::string> out;
        for (const auto& o : r[i]["options"]) out.push_back(o["name"]);
        return out;
    };
    // Case and outer spaces are ignored, so both are exact matches for "ANN". That keeps out
    // Annabel Lee, which merely begins with it.
    EXPECT_EQ(names(0), (std::vector<std::string>{"Ann", "ann "}));
    EXPECT_EQ(r[1]["asked"], "lee");
    // The start of any word of the name counts, not just the first.
    EXPECT_EQ(names(1), (std::vector<std::string>{"Annabel Lee"}));
    // No name equals "an", so prefixes are used. Joanna has it in the middle of a word and stays
    // out.
    EXPECT_EQ(names(3), (std::vector<std::string>{"Ann", "ann ", "Annabel Lee"}));
    // A blank request keeps its entry but matches nobody, not even the person with the empty name.
    EXPECT_TRUE(names(4).empty());
    EXPECT_EQ(r[0]["options"][0]["photos"], 0);
    // With `exact` there is no falling back to prefixes.
    const auto exact = ok("find_people", {{"names", {"an"}}, {"exact", true}});
    EXPECT_TRUE(exact[0]["options"].empty());
}

TEST_F(FindCommands, AOneDayTripToParisIsNamedAndUndone) {
    photo("paris.jpg", 1720180800, core::MediaKind::Photo, 48.85, 2.35);
    const json home = {{"homeLat", 38.72}, {"homeLon", -9.14}, {"radiusKm", 50}, {"minNights", 0}};
    // The photo was taken at noon UTC. `since` is the start of that day and `until` the start of
    // the next, 86400 seconds later. One day makes 0 nights, so a minimum of 1 drops the trip
    // below.
    EXPECT_EQ(call("list_trips", home).text,
              R"([{"start":"2024-07-05","end":"2024-07-05","since":1720137600,"until":1720224000,)"
              R"("nights":0,"days":1,"photos":1,"videos":0,"name":null}])");
    json one_night = home;
    one_night["minNights"] = 1;
    EXPECT_TRUE(ok("list_trips", one_night).empty());
    // A trip is named by its since and until, and the name is stored trimmed.
    EXPECT_EQ(call("rename_trip", {{"since", 1720137600}, {"until", 1720224000}, {"name", "  Paris "}}).text, "null");
    EXPECT_EQ(ok("list_trips", home)[0]["name"], "Paris");
    EXPECT_EQ(ok("undo_state")["undo"], "Named a trip Paris");
    // A blank name removes the stored one, and that is an undo step with its own sentence.
    ok("rename_trip", {{"since", 1720137600}, {"until", 1720224000}, {"name", " "}});
    EXPECT_EQ(ok("undo_state")["undo"], "Cleared a trip's name");
    EXPECT_EQ(ok("list_trips", home)[0]["name"], nullptr);
    EXPECT_EQ(call("trip_route", {{"since", 1720137600},
                                  {"until", 1720224000},
                                  {"homeLat", 38.72},
                                  {"homeLon", -9.14},
                                  {"radiusKm", 50},
                                  {"stopKm", 25}})
                  .text,
              R"({"stops":[{"lat":48.85,"lon":2.35,"first":"2024-07-05","last":"2024-07-05",)"
              R"("days":1,"items":1}],"path":[0]})");
    // The only position in the library is the suggestion, even though it was a trip from the home
    // given above.
    EXPECT_EQ(ok("suggest_home"), json::array({48.85, 2.35}));
}

TEST_F(FindCommands, NoHomeWithoutPositions) {
    EXPECT_EQ(call("suggest_home").text, "null");
    // A date without a position changes nothing: it can neither suggest a home nor be away from
    // one.
    photo("a.jpg", 1720180800);
    EXPECT_EQ(call("suggest_home").text, "null");
    EXPECT_EQ(call("list_trips", {{"homeLat", 0}, {"homeLon", 0}, {"radiusKm", 50}, {"minNights", 1}}).text, "[]");
}

}  // namespace
}  // namespace vexlo::app::find
