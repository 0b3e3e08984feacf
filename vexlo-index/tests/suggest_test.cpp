/*
 * Checks how folders are suggested for the library: listing known places, counting media below a
 * folder, searching for further folders with enough media, and probing single roots, alone or many
 * at once. Most tests build real folder trees with media() and compare the resulting names, notes
 * or JSON. Time budgets are passed in, so 10s means time enough and 0s a budget spent at the
 * start, which tests the cut-off without waiting. The last test drives real threads and uses two
 * flags to fix the order in which they finish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_library.hpp"
#include "vexlo/index/scan/suggest.hpp"

namespace vexlo::index::suggest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes files f0 to f(n-1) of one byte each, so whatever counts them as media can go only by
// their names. A second call with the same folder and extension writes the same names again and
// adds nothing up to the earlier n.
void media(const fs::path& dir, int n, const char* ext = ".jpg") {
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ext)) << "x";
}

// Joins each name with the place that holds it, as in "Camera Roll in Pictures", so that one
// comparison checks order, names and nesting.
std::vector<std::string> names(const std::vector<Suggestion>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.name + (x.included_in ? " in " + *x.included_in : ""));
    return out;
}

TEST(Suggest, KnownPlacesExistOnceAndNameWhatHoldsThem) {
    testing::TempDir home;
    fs::create_directories(home.path() / "Pictures" / "Camera Roll");
    fs::create_directories(home.path() / "Pictures" / "Screenshots");
    fs::create_directories(home.path() / "Dropbox" / "Photos");
    fs::create_directories(home.path() / "Documents");
    Places p;
    p.home = home.path();
    p.pictures = home.path() / "Pictures";
    p.videos = home.path() / "Pictures/";  // the same folder, written otherwise
    p.documents = home.path() / "Documents";
    p.downloads = home.path() / "Downloads";  // absent
    // Camera Roll, Screenshots and the Dropbox folder are found from the given places without
    // being passed in. The absent Downloads is left out, and the second spelling of Pictures adds
    // no entry.
    const auto list = known_places(p);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Pictures", "Dropbox Photos", "Camera Roll in Pictures",
                                                     "Screenshots in Pictures", "Documents"}));
    EXPECT_TRUE(list[0].ticked);
    EXPECT_FALSE(list[4].ticked);
    // The path is put into the expected JSON without escaping, so this holds only while the
    // temporary path has no character that JSON escapes.
    EXPECT_EQ(core::json::write(list[2]),
              R"({"path":")" + (home.path() / "Pictures" / "Camera Roll").string() +
                  R"(","name":"Camera Roll","kind":"known","ticked":true,"note":null,"included_in":"Pictures"})");
}

TEST(Suggest, CountsStopAtTheCapAndSkipJunk) {
    testing::TempDir dir;
    media(dir.path() / "a", 30);
    media(dir.path() / "a" / "node_modules", 20);
    media(dir.path() / ".cache", 5, ".mov");
    std::ofstream(dir.path() / "notes.txt") << "x";
    // 30 + 20 + 5 = 55: this count goes into node_modules and .cache as well, and leaves out only
    // notes.txt.
    EXPECT_EQ(count_media(dir.path(), 10s, 10000), (Count{55, false}));
    // Here the 20 files in node_modules and the 5 in .cache are passed over, which leaves 30.
    EXPECT_EQ(count_media_skipping(dir.path(), 10s, 10000), (Count{30, false}));
    EXPECT_EQ(count_media(dir.path(), 10s, 40), (Count{40, true}));
    // The flag is set although the cap of 40 was not reached: it says that the count was cut
    // short, be it by the cap or by the time.
    EXPECT_EQ(count_media(dir.path(), 0s, 40), (Count{0, true}));
    for (auto [n, text] : std::vector<std::pair<std::uint64_t, std::string>>{
             {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}})
        EXPECT_EQ(with_commas(n), text);
    EXPECT_TRUE(junk(".git"));
    EXPECT_TRUE(junk("Node_Modules"));
    EXPECT_FALSE(junk("Holiday"));
}

TEST(Suggest, LookingFurtherOffersMediaFoldersOutsideTheKnownOnes) {
    testing::TempDir home;
    const fs::path h = home.path();
    media(h / "Shots", 50);
    media(h / "Shots" / "inner", 60);  // inside an offered folder: not looked at
    media(h / "Few", 49);
    media(h / "node_modules", 80);               // never offered itself...
    media(h / ".git" / "pics", 70);              // ...but what lies inside can be
    media(h / "Pictures" / "Trip", 90);          // inside a known place
    media(h / "Projects" / "Site" / "img", 55);  // counted with all below it
    const auto known_list = std::vector<Suggestion>{*known(h / "Pictures", "Pictures", true)};
    std::vector<Suggestion> found;
    // With a minimum of 50, "Few" misses by one file. "Shots" is reported with 50 + 60 = 110, and
    // "Projects" stands for the 55 files two levels further down.
    look_further_with({h}, known_list, 10s, 50, [&](Suggestion s) { found.push_back(std::move(s)); });
    std::vector<std::string> got;
    for (const auto& s : found) got.push_back(fs::path(s.path).lexically_relative(h).string() + ": " + *s.note);
    // Sorted because the test does not depend on the order in which folders are reported.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{".git/pics: 70 photos and videos", "Projects: 55 photos and videos",
                                             "Shots: 110 photos and videos"}));
    for (const auto& s : found) {
        EXPECT_EQ(s.kind, SuggestionKind::Further);
        EXPECT_FALSE(s.ticked);
    }
    found.clear();
    look_further_with({h}, known_list, 0s, 50, [&](Suggestion s) { found.push_back(std::move(s)); });
    EXPECT_TRUE(found.empty()) << "a spent budget looks at nothing";
}

TEST(Suggest, ProbingARootNotesItsCount) {
    testing::TempDir dir;
    const fs::path d = dir.path();
    media(d / "exact", 50);
    media(d / "exact" / ".thumbs", 30);  // junk: not counted
    media(d / "short", 49);
    // One file more than the 10,000 at which the note stops counting. Its case gets 60s, so that
    // the cap and not the clock ends the count.
    media(d / "full", 10001);
    struct Case {
        const char* folder;
        const char* extra;
        Clock::duration budget;
        std::uint64_t minimum;
        // No note means that no suggestion at all is expected, as for a folder below the minimum
        // or one that does not exist. A complete count reads "about 50", one cut short ends in
        // "+".
        std::optional<std::string> note;
    } cases[] = {
        {"exact", "", 10s, 50, "about 50 photos and videos"},
        {"exact", "Drive USB", 10s, 50, "about 50 photos and videos \u00b7 Drive USB"},
        {"short", "", 10s, 50, std::nullopt},
        {"full", "", 60s, 50, "10,000+ photos and videos"},
        {"exact", "", 0s, 0, "0+ photos and videos"},  // the budget ended the count
        {"missing", "", 10s, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto s = probe_root(d / c.folder, "Label", c.extra, c.budget, c.minimum);
        ASSERT_EQ(s.has_value(), c.note.has_value()) << c.folder;
        if (!s) continue;
        EXPECT_EQ(*s->note, *c.note);
        EXPECT_EQ(core::json::write(*s), R"({"path":")" + (d / c.folder).string() +
                                             R"(","name":"Label","kind":"further",)" + R"("ticked":false,"note":")" +
                                             *c.note + R"(","included_in":null})");
    }
}

TEST(Suggest, ProbesReportAsTheyFinishAndTheLateOnesTimeOut) {
    // The probes hold references to both flags, so these are declared before the thread group and
    // outlive it.
    std::atomic<bool> release{false}, none_done{false};
    const auto found = [](const char* name) {
        return std::optional<Suggestion>(
            Suggestion{name, name, SuggestionKind::Further, false, std::nullopt, std::nullopt});
    };
    // The answer is captured by value because the parameter is gone once this returns, while the
    // probe runs later on another thread.
    const auto hung = [&](std::optional<Suggestion> answer) {
        return [&release, answer] {
            while (!release) std::this_thread::sleep_for(5ms);
            return answer;
        };
    };
    const std::vector<Probe> probes{
        {"slow",
         [&] {  // answers only once "none" has
             while (!none_done) std::this_thread::sleep_for(1ms);
             return found("late");
         }},
        {"hung", hung(found("too late"))},
        {"none",
         [&] {
             none_done = true;
             return std::optional<Suggestion>();
         }},
        {"also hung", hung(std::nullopt)},
    };
    core::ThreadGroup threads("suggest");
    std::vector<std::string> got;
    const auto start = Clock::now();
    // Results arrive as probes finish, so "none" comes before "slow" although it is listed later.
    // The two that never answer in time are reported last, in their listed order.
    probe_all_with(
        probes, 300ms,
        [&](ProbeResult r) {
            const char* what = std::holds_alternative<ProbeResult::Found>(r.outcome)     ? "found "
                               : std::holds_alternative<ProbeResult::Nothing>(r.outcome) ? "nothing"
                                                                                         : "timed out";
            std::string line = r.label + ": " + what;
            if (auto* f = std::get_if<ProbeResult::Found>(&r.outcome)) line += f->suggestion.name;
            got.push_back(line);
        },
        threads);
    // Two probes stay open, so the call has to use up its whole limit before it returns.
    EXPECT_GE(Clock::now() - start, 300ms);
    EXPECT_EQ(got, (std::vector<std::string>{"none: nothing", "slow: found late", "hung: timed out",
                                             "also hung: timed out"}));
    EXPECT_EQ(threads.running(), 2u) << "the hung probes are not waited for";
    // The hung probes loop until this flag is set, so it must come before the group is stopped.
    release = true;
    threads.stop();

    got.clear();
    probe_all_with(
        {}, 10s, [&](ProbeResult r) { got.push_back(r.label); }, threads);
    EXPECT_TRUE(got.empty()) << "no probes: nothing to wait for";
}

}  // namespace
}  // namespace vexlo::index::suggest
