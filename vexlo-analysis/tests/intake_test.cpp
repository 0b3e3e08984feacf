// The intake's order and counts, and what a cycle may put back.
#include "intake.hpp"

#include <gtest/gtest.h>

#include "vexlo/analysis/pipeline.hpp"
#include "analysis_fixture.hpp"

namespace vexlo::analysis {
namespace {

using index::scanner::Candidate;
using Counts = std::pair<std::int64_t, std::int64_t>;

// Varies only the fields the intake tests look at; the two constants are the same for each
// candidate. By default a file is a photo in folder 1 with mtime 0, so a test spells out only what
// its case turns on.
Candidate file(const std::string& path, std::int64_t folder = 1, std::int64_t mtime = 0,
               core::MediaKind kind = core::MediaKind::Photo) {
    return Candidate{path, folder, 10, mtime, false, kind};
}

std::vector<std::string> paths_of(const std::vector<IntakeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.candidate.path);
    return out;
}

// Runs each act on an intake of its own, then compares three separate views of the result: the
// queue in order, the pending counts of folder 1 and the counts of the run. They can differ, since
// a taken file leaves the queue but stays pending until it is stored.
TEST(Intake, QueueOrderAndCounts) {
    struct Case {
        const char* what;
        std::function<void(Intake&)> act;
        std::vector<std::string> queue;
        // Photos first, then videos. Files taken and not yet stored still count here.
        Counts folder1;
        Counts run;  // (stored, handed over) since the intake last ran empty
    };
    const auto seed = [](Intake& in) { in.add({file("x")}, false); };
    const std::vector<Case> cases{
        {"front keeps the given order",
         [&](Intake& in) {
             seed(in);
             in.add({file("a"), file("b")}, true);
         },
         {"a", "b", "x"},
         {3, 0},
         {0, 3}},
        {"a queued path is ignored",
         [&](Intake& in) {
             seed(in);
             // Only y is new, so the run grows from 1 to 2 and not to 3, and x keeps its place.
             in.add({file("x"), file("y")}, false);
         },
         {"x", "y"},
         {2, 0},
         {0, 2}},
        {"videos are counted apart",
         [&](Intake& in) {
             seed(in);
             in.add({file("v", 1, 0, core::MediaKind::Video)}, false);
         },
         {"x", "v"},
         {1, 1},
         {0, 2}},
        {"forgetting a folder keeps the others in order",
         [&](Intake& in) {
             in.add({file("a", 1), file("b", 2), file("c", 1), file("d", 2)}, false);
             // Takes b and d out of the run as well as the queue: four were handed over, and the
             // run then reads (0, 2).
             in.forget_folder(2);
         },
         {"a", "c"},
         {2, 0},
         {0, 2}},
        {"clearing empties everything",
         [&](Intake& in) {
             seed(in);
             in.clear();
         },
         {},
         {0, 0},
         {0, 0}},
        {"a path taken and not yet stored is not queued again",
         [&](Intake& in) {
             seed(in);
             (void)in.take(1);
             // x is in neither the queue nor the library at this point, so the intake has to
             // remember taken paths to turn this add away. The empty queue with a pending count of
             // 1 shows that it does.
             in.add({file("x")}, false);
         },
         {},
         {1, 0},
         {0, 1}},
        {"a stored path may be queued again",
         [&](Intake& in) {
             seed(in);
             // Storing the only file runs the intake empty, which starts a new run: the add that
             // follows gives (0, 1), not (1, 2).
             in.indexed(in.take(1).front());
             in.add({file("x")}, false);
         },
         {"x"},
         {1, 0},
         {0, 1}},
        {"a run counts its stored files until the intake runs empty",
         [&](Intake& in) {
             in.add({file("a"), file("b")}, false);
             // b is still queued, so the run goes on: one stored of two handed over, while only b
             // is pending.
             in.indexed(in.take(1).front());
         },
         {"b"},
         {1, 0},
         {1, 2}},
    };
    for (const auto& c : cases) {
        Intake intake;
        c.act(intake);
        EXPECT_EQ(intake.queued_paths(), c.queue) << c.what;
        EXPECT_EQ(intake.pending_in({1}), c.folder1) << c.what;
        EXPECT_EQ(intake.run(), c.run) << c.what;
    }
}

TEST(Intake, EnqueueTakesNewestFirst) {
    // mid and mid-too share mtime 2, so the expected order also checks that a tie keeps the order
    // given.
    std::vector<Candidate> files{file("old", 1, 1), file("new", 1, 3), file("mid", 1, 2), file("mid-too", 1, 2)};
    sort_newest_first(files);
    Intake intake;
    intake.add(files, false);
    EXPECT_EQ(intake.queued_paths(), (std::vector<std::string>{"new", "mid", "mid-too", "old"}));

    testing::TempDir dir;
    auto db = index::Db::open(dir.path() / "vexlo.db");
    ASSERT_TRUE(db);
    auto pipeline = PhotoPipeline::start(PipelineConfig::create(*db, dir.path() / "thumbs", {}));
    // Paused before anything is enqueued, so that no cycle works off files and changes the counts
    // checked below.
    pipeline->set_paused(true);
    pipeline->enqueue({file("/nowhere/old", 1, 1), file("/nowhere/new", 1, 3), file("/nowhere/mid", 1, 2),
                       file("/nowhere/mid-too", 1, 2)});
    // Joins the four files already waiting, all photos of folder 1. That makes 5 pending, and
    // forgetting that one folder brings the count to 0.
    pipeline->enqueue_first({file("/nowhere/saved", 1, 0)});
    EXPECT_EQ(pipeline->pending_photos(), 5);
    EXPECT_EQ(pipeline->pending_in({1, 2}), (Counts{5, 0}));
    EXPECT_EQ(pipeline->pending_in({2}), (Counts{0, 0}));
    pipeline->forget_folder(1);
    EXPECT_EQ(pipeline->pending_photos(), 0);
}

TEST(Intake, UnfinishedEntriesGoBackInTheOrderGivenUnlessForgotten) {
    struct Case {
        const char* what;
        std::function<void(Intake&)> meanwhile;  // between a cycle's take and its put-back
        std::vector<std::string> queue;
        Counts folder1;
        Counts run;  // (stored, handed over) since the intake last ran empty
    };
    const std::vector<Case> cases{
        {"nothing happened", [](Intake&) {}, {"b", "c", "a", "d"}, {3, 0}},
        {"the intake was cleared", [](Intake& in) { in.clear(); }, {}, {0, 0}},
        {"the intake was cleared and a scan queued one again",
         [](Intake& in) {
             in.clear();
             // This b is a new entry. The put-back still brings the b taken before the clear,
             // which must not add a second one, and c and a must stay out.
             in.add({file("b")}, false);
         },
         {"b"},
         {1, 0}},
        {"folder 2 was forgotten", [](Intake& in) { in.forget_folder(2); }, {"b", "a", "d"}, {3, 0}},
    };
    for (const auto& c : cases) {
        Intake intake;
        intake.add({file("a"), file("b"), file("c", 2), file("d")}, false);
        // Leaves d queued. What is put back goes ahead of it, hence b, c, a, d in the first case.
        auto taken = intake.take(3);  // a, b, c
        ASSERT_EQ(paths_of(taken), (std::vector<std::string>{"a", "b", "c"}));
        c.meanwhile(intake);
        // The cycle finished nothing; it hands back b and c in the order taken, then a that still waited.
        intake.put_back({taken[1], taken[2], taken[0]});
        EXPECT_EQ(intake.queued_paths(), c.queue) << c.what;
        EXPECT_EQ(intake.pending_in({1}), c.folder1) << c.what;
        // c is the only file of folder 2, and it survives only in the case where all four files
        // are queued again.
        EXPECT_EQ(intake.pending_in({2}), (Counts{c.queue.size() == 4 ? 1 : 0, 0})) << c.what;
    }
}

// An entry taken before a clear and a later one for the same path are different entries, so
// matching by path alone would let the old result remove the new one.
TEST(Intake, AStoredRowOfAClearedEntryLeavesALaterEntryOfThePathAlone) {
    Intake intake;
    intake.add({file("a")}, false);
    const auto taken = intake.take(1);
    intake.clear();
    intake.add({file("a")}, false);  // the next scan finds it again
    intake.indexed(taken.front());   // the earlier entry's row is stored
    EXPECT_EQ(intake.queued_paths(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(intake.pending_in({1}), (Counts{1, 0}));
    // Had the late result made the intake forget the path, this add would queue a second time.
    intake.add({file("a")}, false);
    EXPECT_EQ(intake.queued_paths(), (std::vector<std::string>{"a"})) << "still queued once";
}

}  // namespace
}  // namespace vexlo::analysis
