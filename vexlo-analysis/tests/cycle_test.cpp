// Choosing the next file of a cycle: read-ahead bounds for heavy files,
// intake entries, and a database work list whose files are all in flight.
#include "cycle.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include "analysis_fixture.hpp"
#include "shared.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::analysis {
namespace {

using index::scanner::Candidate;
using namespace std::chrono_literals;

TEST(ReadAhead, BoundFollowsTheWorkerCount) {
    // The bound is at least 1, even with no workers, so a heavy file can always be read. Three
    // workers already allow 2, and from 18 to 64 the table stays at 6.
    const std::vector<std::pair<unsigned, std::size_t>> cases{{0, 1}, {1, 1},  {2, 1},  {3, 2},  {5, 2},
                                                              {9, 3}, {12, 4}, {18, 6}, {24, 6}, {64, 6}};
    for (const auto& [workers, bound] : cases) EXPECT_EQ(read_ahead_bound(workers), bound) << workers;
}

// Holds its first call until released; notes the width of every picture it is given.
class HoldingEmbedder : public Embedder {
public:
    Result<std::vector<float>> embed_image(const image::Picture& picture) const override {
        std::unique_lock lock(mutex_);
        // The width is noted under the lock, so a size of 1 singles out exactly one call as the
        // first, even when several threads arrive together.
        widths_.push_back(picture.width);
        if (widths_.size() == 1) {
            entered_ = true;
            cv_.notify_all();
            // Waiting gives up the mutex, so entered(), release() and other calls can go on
            // meanwhile. The condition also covers a release that came before the wait and
            // wake-ups without cause.
            cv_.wait(lock, [&] { return released_; });
        }
        return std::vector<float>{0, 1};
    }
    Result<std::vector<float>> embed_text(const std::string&) const override { return std::vector<float>{0, 1}; }
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}
    bool entered() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::uint32_t> widths() const {
        std::lock_guard lock(mutex_);
        return widths_;
    }

private:
    // The members that embed_image changes are mutable because the interface declares it const;
    // the mutex guards them all.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::vector<std::uint32_t> widths_;
    mutable bool entered_ = false;
    bool released_ = false;
};

class NextFileTest : public testing::AnalysisTest {
protected:
    std::unique_ptr<Shared> shared(unsigned workers) {
        auto config = PipelineConfig::create(db(), thumbs_dir(), {});
        // The worker count has to be set before the config is moved into Shared; tests choose
        // their read-ahead bound through it.
        config.workers = workers;
        return std::make_unique<Shared>(std::move(config));
    }
    // Flattens each outcome to text, so one comparison checks both its kind and its path. The
    // error text gets a prefix, which keeps it apart from a path and shows the cause in the test
    // output.
    static std::string path_of(const NextFile& n) {
        if (auto* e = std::get_if<Entry>(&n)) return e->item.photo.path;
        if (std::holds_alternative<Later>(n)) return "later";
        if (std::holds_alternative<Done>(n)) return "done";
        return "error: " + std::get<std::string>(n);
    }
};

TEST_F(NextFileTest, HeavyFilesWaitForTheBoundWhileLightOnesPass) {
    auto s = shared(1);  // bound 1
    // Exactly kHeavyBytes already counts as heavy, so this also checks the edge of the limit.
    const std::int64_t big = kHeavyBytes;
    s->intake.add({Candidate{"/p/h1", folder(), big, 0, false, core::MediaKind::Photo},
                   Candidate{"/p/h2", folder(), big, 0, false, core::MediaKind::Video},
                   Candidate{"/p/small", folder(), 10, 0, false, core::MediaKind::Photo}},
                  false);
    CycleInputs in;
    // Makes next_file take from the intake; left unset, it works from the database list, as in the
    // last test.
    in.intake_mode = true;
    // Remembers between calls which files were handed out. The bound can only hold because the
    // same lane goes to each next_file and release.
    Lane lane;
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "/p/h1");
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "/p/small");
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "later") << "only heavy files left while one is read";
    // Frees the single heavy slot. The small file is still out at this point, which shows that it
    // does not count against the bound.
    release(lane, "/p/h1");
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "/p/h2") << "a video is heavy by its size too";
    release(lane, "/p/h2");
    release(lane, "/p/small");
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "done");
}

TEST_F(NextFileTest, IntakeEntriesAskForIndexingAndOnlyNewFilesForAnalysis) {
    auto s = shared(2);
    // The fifth field tells a changed file (true) from a new one (false). Hashing is asked for
    // only with the new photo, neither with the changed photo nor with the video.
    s->intake.add({Candidate{"/p/new.jpg", folder(), 10, 5, false, core::MediaKind::Photo},
                   Candidate{"/p/changed.jpg", folder(), 10, 5, true, core::MediaKind::Photo},
                   Candidate{"/p/new.mp4", folder(), 10, 5, false, core::MediaKind::Video}},
                  false);
    CycleInputs in;
    in.intake_mode = true;
    Lane lane;
    struct Want {
        const char* path;
        bool hash;
    };
    for (const Want w : {Want{"/p/new.jpg", true}, Want{"/p/changed.jpg", false}, Want{"/p/new.mp4", false}}) {
        auto next = next_file(*s, in, lane);
        ASSERT_TRUE(std::holds_alternative<Entry>(next)) << w.path;
        const auto& e = std::get<Entry>(next);
        EXPECT_EQ(e.item.photo.path, w.path);
        // The file has no database row yet, so there is no id to carry; the candidate travels with
        // the entry instead.
        EXPECT_EQ(e.item.photo.id, 0);
        EXPECT_EQ(e.item.photo.folder_id, folder());
        EXPECT_TRUE(e.item.need_index) << w.path;
        EXPECT_EQ(e.item.need_hash, w.hash) << w.path;
        EXPECT_FALSE(e.item.need_embed || e.item.need_faces || e.item.need_art) << "no model is loaded";
        ASSERT_TRUE(e.candidate) << w.path;
    }
    // Photos first, then videos: all three files have been taken from the queue, yet the counts
    // are still 2 and 1.
    EXPECT_EQ(s->intake.pending_in({folder()}), (std::pair<std::int64_t, std::int64_t>{2, 1}))
        << "taken files stay counted until stored";
}

TEST_F(NextFileTest, APausedIntakeCycleHandsBackWhatItTookInOrderThenWhatWaited) {
    auto s = shared(1);
    std::vector<Candidate> files;
    // These have to be real JPEG files on disk, since run_cycle reads and decodes them.
    for (int i = 0; i < 6; ++i) files.push_back(jpeg("p" + std::to_string(i) + ".jpg", i));
    s->intake.add(files, false);
    auto embedder = std::make_shared<HoldingEmbedder>();
    CycleInputs in;
    in.intake_mode = true;
    in.embedder = embedder;
    in.embed_version = embedder->version();
    // Runs on its own thread because the cycle blocks inside the embedder until this test lets it
    // go.
    auto cycle = std::async(std::launch::async, [&] { return run_cycle(*s, in); });
    ASSERT_TRUE(testing::eventually([&] { return embedder->entered(); }));
    // The pause must be set while the embedder is still held. Released first, the only worker
    // could move on to another file and more than one embedding would be stored.
    s->paused = true;
    embedder->release();
    const auto result = cycle.get();
    EXPECT_TRUE(result.took_any);
    EXPECT_FALSE(result.aborted);
    std::vector<std::string> unfinished;
    for (const auto& e : result.unfinished) unfinished.push_back(e.candidate.path);
    // Readers race to the channel, so the file analysed may be any of the first ones.
    ASSERT_EQ(scalar("SELECT COUNT(*) FROM embeddings"), 1);
    // Which file won the race is read back from the library; the expected remainder is then the
    // original list without it, in its original order.
    const auto stored = text("SELECT p.path FROM photos p JOIN embeddings e ON e.photo_id = p.id");
    std::vector<std::string> rest;
    for (const auto& f : files)
        if (f.path != stored) rest.push_back(f.path);
    EXPECT_EQ(unfinished, rest) << "the file being analysed was stored; the others come back in the order taken";
    s->intake.put_back(result.unfinished);
    EXPECT_EQ(s->intake.queued_paths(), rest);
    // Six files were added and one was stored, which leaves five.
    EXPECT_EQ(s->intake.pending_photos(), 5);
}

TEST_F(NextFileTest, ADatabaseListWhoseFilesAreAllInFlightIsNotDone) {
    // Only rows are needed: next_file lists work without opening the files, so nothing is written
    // to the photo folder.
    for (const char* name : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(
            index::PhotoStore(db()).upsert_photo(folder(), (photos_dir() / name).string(), 10, 0, core::PhotoMeta{}));
    auto s = shared(2);
    CycleInputs in;  // database mode, hashing only
    Lane lane;
    const auto first = path_of(next_file(*s, in, lane));
    const auto second = path_of(next_file(*s, in, lane));
    EXPECT_EQ(first, (photos_dir() / "b.jpg").string()) << "newest row first";
    EXPECT_EQ(second, (photos_dir() / "a.jpg").string());
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "later");
    std::this_thread::sleep_for(250ms);  // the next fetch asks the library again and finds only files in flight
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "later");
    // With a hash stored, neither row has work left. This comes before the releases, since a
    // released file that still lacked its hash would be work again.
    exec("UPDATE photos SET hash = 'h' || id");
    release(lane, first);
    release(lane, second);
    EXPECT_EQ(path_of(next_file(*s, in, lane)), "done");
}

}  // namespace
}  // namespace vexlo::analysis
