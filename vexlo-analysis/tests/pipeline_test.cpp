// The running pipeline: files handed over by a scan become library rows with
// content keys and grid thumbnails; the library's own work waits while a scan
// runs; pausing keeps the intake.
#include "vexlo/analysis/pipeline.hpp"

#include <atomic>

#include "analysis_fixture.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/tag_vocabulary.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::analysis {
namespace {

using testing::eventually;
namespace fs = std::filesystem;

// Runs a live PhotoPipeline against a temporary library and judges it by what it leaves behind:
// rows read back with SQL, thumbnail files on disk and its pending counts. The pipeline works in
// the background, so a test hands over candidates, polls with eventually until the expected rows
// appear, and only then compares details. Where something must not happen there is nothing to poll
// for, so those tests sleep for several rounds or stop the pipeline before looking. Tests that
// need earlier rows, a pause, a hold-off or a model set these up before the files are enqueued,
// because that order decides what the pipeline does with them.
class PipelineTest : public testing::AnalysisTest {
protected:
    // An empty hold_off stands for no scan running; a test that passes one must keep whatever it
    // captures alive until the pipeline has stopped.
    std::shared_ptr<PhotoPipeline> start(std::function<bool()> hold_off = {}) {
        auto config = PipelineConfig::create(db(), thumbs_dir(), std::move(hold_off));
        // Short rounds keep the polls quick, and the fixed sleeps below are chosen as multiples of
        // these 20 ms.
        config.interval = std::chrono::milliseconds(20);
        return PhotoPipeline::start(std::move(config));
    }

    bool has_grid_thumb(std::int64_t id) {
        auto photo = index::PhotoStore(db()).get_photo(id);
        // The outer check covers a failed read and the inner one a row that does not exist; both
        // count as having no thumbnail.
        if (!photo || !*photo) return false;
        const auto& p = **photo;
        // The path is built from the id, mtime and size of the stored row, not of the candidate,
        // so this also depends on the row having been stored.
        return fs::exists(
            image::thumbs::thumb_path(thumbs_dir().string(), image::ThumbClass::Grid, p.id, p.mtime, p.size));
    }
};

TEST_F(PipelineTest, ConfigCarriesTheTagVocabularyInOrder) {
    const auto config = PipelineConfig::create(db(), thumbs_dir(), {});
    std::vector<std::string> expected;
    // Flattens the vocabulary category by category, keeping the label order inside each, so the
    // vector comparison below fails on a swapped label as well as on a missing one.
    for (const auto& c : tags::vocabulary())
        for (auto label : c.labels) expected.emplace_back(label);
    // The count is fixed by hand because the comparison alone would still pass if the vocabulary
    // itself lost labels; a deliberate change to the vocabulary must change it too.
    EXPECT_EQ(config.labels.size(), 202u);
    EXPECT_EQ(config.labels, expected);
}

TEST_F(PipelineTest, NewFilesGetTheirRowKeysAndGridThumbnail) {
    auto pipeline = start();
    // The third picture gets its own dimensions, 300 by 200, so that the width check at the end
    // can tell that the size was taken from the picture.
    std::vector<index::scanner::Candidate> files{jpeg("a.jpg", 1, 1'000), jpeg("b.jpg", 2, 3'000),
                                                 jpeg("c.jpg", 3, 2'000, 300, 200)};
    pipeline->enqueue(files);
    // Asserted rather than expected, because the loop below needs all three rows with their keys
    // in place.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos WHERE hash IS NOT NULL") == 3; }));
    EXPECT_TRUE(eventually([&] {
        return pipeline->pending_in({folder()}) == std::pair<std::int64_t, std::int64_t>{0, 0};
    }));

    for (const auto& f : files) {
        const auto id = scalar("SELECT id FROM photos WHERE path = '" + f.path + "'");
        ASSERT_GT(id, 0) << f.path;
        // Polled separately, since a row that already has its hash does not prove that its
        // thumbnail has been written.
        EXPECT_TRUE(eventually([&] { return has_grid_thumb(id); })) << f.path;
        // The expected keys are computed afresh from the bytes on disk, which ties the stored
        // values to the file content rather than to the candidate's data.
        std::ifstream in(f.path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text("SELECT hash FROM photos WHERE id = " + std::to_string(id)),
                  index::dupes::full_hash_bytes(bytes));
        EXPECT_EQ(text("SELECT quick_key FROM photos WHERE id = " + std::to_string(id)),
                  index::dupes::quick_key_bytes(bytes));
    }
    EXPECT_EQ(scalar("SELECT width FROM photos WHERE path LIKE '%c.jpg'"), 300);
    pipeline->stop();
    EXPECT_TRUE(pipeline->stopped());
}

TEST_F(PipelineTest, ByteIdenticalCopyIsFlaggedAndGetsNoThumbnail) {
    auto pipeline = start();
    auto first = jpeg("2020/a.jpg", 7);
    pipeline->enqueue({first});
    // The first file must be keyed before its copy exists, otherwise both could be handled
    // together and the test would not show a late copy being recognised.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos WHERE hash IS NOT NULL") == 1; }));
    // Same bytes under a longer path: the shorter path keeps its place.
    auto copy = jpeg("2020/copies/a.jpg", 7);
    pipeline->enqueue({copy});
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos WHERE dup = 1") == 1; }));
    // The count above only says that one row is flagged; looking up the copy's id shows that it is
    // the copy and not the first file.
    const auto copy_id = scalar("SELECT id FROM photos WHERE path = '" + copy.path + "'");
    EXPECT_EQ(scalar("SELECT dup FROM photos WHERE id = " + std::to_string(copy_id)), 1);
    // Absence is checked after stopping, so the pipeline has finished its chance to write a
    // thumbnail for the copy.
    pipeline->stop();
    EXPECT_FALSE(has_grid_thumb(copy_id));
}

TEST_F(PipelineTest, HoldOffKeepsLibraryWorkWaitingButNotTheIntake) {
    // A row stored without keys is work of the library's own list.
    auto old = jpeg("old.jpg", 11);
    ASSERT_TRUE(index::PhotoStore(db()).upsert_photo(folder(), old.path, old.size, old.mtime, core::PhotoMeta{}));
    // Atomic because the pipeline calls the hold-off while the test writes the flag. It is
    // declared before the pipeline, so it outlives the lambda that refers to it.
    std::atomic<bool> scanning{true};
    auto pipeline = start([&] { return scanning.load(); });

    pipeline->enqueue({jpeg("new.jpg", 12)});
    ASSERT_TRUE(eventually(
        [&] { return scalar("SELECT COUNT(*) FROM photos WHERE path LIKE '%new.jpg' AND hash IS NOT NULL") == 1; }));
    // Ten rounds of 20 ms: long enough for the old row to be keyed if the hold-off were ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE path LIKE '%old.jpg' AND hash IS NULL"), 1);

    // The flag is cleared before the kick, so that the round it wakes already finds the hold-off
    // lifted.
    scanning = false;
    pipeline->kick();
    EXPECT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos WHERE hash IS NULL") == 0; }));
}

TEST_F(PipelineTest, FilesHandedOverDoNotWaitForTheLibrarysOwnWork) {
    // Rows of files that are gone, none keyed yet: a long list of the library's own work.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO photos(folder_id, path, size, mtime, kind) SELECT " +
        std::to_string(folder()) + ", '/gone/' || i || '.jpg', 10, 1, 0 FROM n");
    auto pipeline = start();
    // Waits until the long list has been started. The files do not exist, but an unreadable file
    // also gets a quick_key, so progress shows in that column.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos WHERE quick_key IS NOT NULL") > 0; }));

    // Handed over without a scan's hold-off, as a saved picture is.
    pipeline->enqueue({jpeg("new.jpg", 31)});
    ASSERT_TRUE(eventually(
        [&] { return scalar("SELECT COUNT(*) FROM photos WHERE path LIKE '%new.jpg' AND hash IS NOT NULL") == 1; }));
    // Some of the 100000 rows must still be unkeyed at this point; if none were, the new file
    // could simply have been served after the whole list.
    EXPECT_GT(scalar("SELECT COUNT(*) FROM photos WHERE path LIKE '/gone/%' AND quick_key IS NULL"), 0);
}

TEST_F(PipelineTest, PausingKeepsTheIntakeUntilResumed) {
    auto pipeline = start();
    // Paused before anything is enqueued, so no round can pick up the files first.
    pipeline->set_paused(true);
    pipeline->enqueue({jpeg("a.jpg", 21), jpeg("b.jpg", 22)});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
    // The count includes files that have no row yet, which is how the intake stays visible during
    // a pause.
    EXPECT_EQ(pipeline->pending_photos(), 2);
    pipeline->set_paused(false);
    // Both conditions share one poll, since the rows can appear before the pending count has
    // dropped to zero.
    EXPECT_TRUE(
        eventually([&] { return scalar("SELECT COUNT(*) FROM photos") == 2 && pipeline->pending_photos() == 0; }));
}

// Answers one fixed unit vector for every picture.
class SteadyEmbedder : public Embedder {
public:
    Result<std::vector<float>> embed_image(const image::Picture&) const override { return std::vector<float>{0, 1}; }
    Result<std::vector<float>> embed_text(const std::string&) const override { return std::vector<float>{0, 1}; }
    // The embeddings are stored under this name, and the query for remaining work at the end of
    // the test below must use the same one.
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}
};

TEST_F(PipelineTest, FilesThatCannotBeReadOrDecodedAreMarkedAndNotAskedAgain) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::uint8_t>> bytes;  // none: the file is gone before it is read
        std::optional<std::string> quick_key;            // none: the real key of the bytes
        bool embedded;
    };
    // One file that is missing, one of 300 equal bytes that can be read but not decoded, and one
    // real JPEG. Only the last can get a vector and a thumbnail.
    const std::vector<Case> cases{
        {"gone.jpg", std::nullopt, "!unreadable", false},
        {"garbage.jpg", std::vector<std::uint8_t>(300, 0x5a), std::nullopt, false},
        {"fine.jpg", testing::jpeg_bytes(40, 30, 5), std::nullopt, true},
    };
    std::vector<index::scanner::Candidate> files;
    for (const auto& c : cases) {
        const auto path = photos_dir() / c.name;
        if (c.bytes) testing::write_file(path, *c.bytes);
        // A missing file has no bytes to measure, so its candidate carries a made-up size of 10,
        // as if it had vanished after being listed.
        files.push_back({path.string(), folder(), c.bytes ? std::int64_t(c.bytes->size()) : 10, 1000, false,
                         core::MediaKind::Photo});
    }
    auto pipeline = start();
    pipeline->set_embedder(std::make_shared<SteadyEmbedder>());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the next round has the model
    pipeline->enqueue(files);
    // All three files get a row in embeddings, the two failures included; theirs holds a null
    // vector.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM embeddings") == 3; }));
    pipeline->stop();
    for (const auto& c : cases) {
        const std::string where = " FROM photos WHERE path LIKE '%/" + std::string(c.name) + "'";
        const auto key = text("SELECT quick_key" + where);
        if (c.quick_key) {
            EXPECT_EQ(key, c.quick_key) << c.name;
            // A file that could not be read has no content to hash, so only the marker in
            // quick_key is set.
            EXPECT_EQ(text("SELECT hash" + where), std::nullopt) << c.name;
        } else {
            // Dereferencing bytes is valid here because each case without a given quick_key has
            // bytes.
            EXPECT_EQ(key, index::dupes::quick_key_bytes(*c.bytes)) << c.name;
        }
        const auto id = scalar("SELECT id" + where);
        EXPECT_EQ(scalar("SELECT vector IS NOT NULL FROM embeddings WHERE photo_id = " + std::to_string(id)),
                  c.embedded ? 1 : 0)
            << c.name << ": a failed file counts as tried";
        EXPECT_EQ(has_grid_thumb(id), c.embedded) << c.name;
    }
    // Two of the three rows have no vector, yet the list of work for this model must be empty: the
    // recorded failure is what keeps them off it.
    auto again = index::AnalysisStore(db()).photos_needing_work_with("test-model", std::nullopt, false, true, 10);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());
}

TEST_F(PipelineTest, AFailedRowStoreIsLoggedUnlessItsFolderWasRemoved) {
    // The trigger makes each insert into photos fail with a known text, so both cases fail at the
    // same step and differ only in their folder.
    exec("CREATE TRIGGER refuse_rows BEFORE INSERT ON photos BEGIN SELECT RAISE(ABORT, 'refused'); END");
    struct Case {
        const char* name;
        bool folder_gone;
        std::size_t lines;
    };
    for (const Case c : {Case{"kept.jpg", false, 1}, Case{"gone.jpg", true, 0}}) {
        auto file = jpeg(c.name, 9);
        // An id 100 above the real folder's has no folder row, which is what a folder removed in
        // the meantime looks like to the pipeline.
        if (c.folder_gone) file.folder_id = folder() + 100;
        ::testing::internal::CaptureStderr();
        auto pipeline = start();
        pipeline->enqueue({file});
        // The count must reach zero although nothing was stored: a refused file leaves the intake
        // instead of being kept for another attempt. The result is checked only after the capture
        // of stderr has ended.
        const bool done = eventually([&] { return pipeline->pending_in({file.folder_id}).first == 0; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pipeline->stop();
        const auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(done) << c.name;
        const std::string line = "[analysis] cannot store " + file.path + ": database: refused\n";
        // find only tells whether the line is there, so lines means present or absent here, not
        // how often it was logged.
        EXPECT_EQ(log.find(line) != std::string::npos ? 1u : 0u, c.lines) << log;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos"), 0);
}

}  // namespace
}  // namespace vexlo::analysis
