// Videos through the running pipeline: their row is stored and their first
// still gives the grid and view thumbnails, with or without a model; with an
// image model their frames give one mean vector; a file without frames counts
// as tried.
#include <cmath>

#include "analysis_fixture.hpp"
#include "fixtures.hpp"
#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;

class FrameEmbedder : public Embedder {
public:
    // Frames alternate between two directions: only their normalised mean
    // points between them.
    Result<std::vector<float>> embed_image(const image::Picture&) const override {
        // The first call gives {2, 0}, the next {0, 2}; after an even number of calls both
        // directions weigh the same, and the unit mean is (0.707, 0.707).
        if (calls++ % 2) return std::vector<float>{0, 2};
        return std::vector<float>{2, 0};
    }
    Result<std::vector<float>> embed_text(const std::string&) const override { return std::vector<float>{1, 0}; }
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}
    // Atomic because the running pipeline may raise it on another thread than the one the test
    // reads it from; mutable because embed_image is const.
    mutable std::atomic<int> calls{0};
};

class VideoTest : public testing::AnalysisTest {};

TEST_F(VideoTest, FramesGiveTheThumbnailsAlwaysAndOneVectorOnlyWithAModel) {
    const auto clip = (photos_dir() / "clip.mp4").string();
    fs::create_directories(photos_dir());
    // Two seconds at 10 frames a second, 20 frames in all, drawn by ffmpeg's built-in test source,
    // so no sample video is needed.
    ASSERT_EQ(image::testing::run({image::testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=160x120:rate=10", "-t", "2", "-pix_fmt", "yuv420p", clip}),
              0);
    const auto junk = (photos_dir() / "junk.mp4").string();
    // A video's name with no video behind it: 2000 equal bytes.
    testing::write_file(junk, std::vector<std::uint8_t>(2000, 7));

    struct Case {
        bool model;
        const char* file;
        // 1 is a row with a vector, 0 a row without one, which marks the file as tried.
        std::optional<std::int64_t> vector_stored;  // none: no embedding row at all
        bool thumb;
    };
    // Both files run without and with a model: the thumbnails depend on the file alone, the
    // embedding row on the model alone, and its vector on both.
    const std::vector<Case> cases{
        {false, "clip.mp4", std::nullopt, true},
        {false, "junk.mp4", std::nullopt, false},
        {true, "clip.mp4", 1, true},
        {true, "junk.mp4", 0, false},
    };
    for (const auto& c : cases) {
        // The wait below expects exactly one photo row, and each file comes up twice, so every
        // case starts from empty tables.
        exec("DELETE FROM embeddings; DELETE FROM photos;");
        const auto path = (photos_dir() / c.file).string();
        auto config = PipelineConfig::create(db(), thumbs_dir(), {});
        config.interval = std::chrono::milliseconds(20);
        auto pipeline = PhotoPipeline::start(std::move(config));
        auto embedder = std::make_shared<FrameEmbedder>();
        if (c.model) {
            pipeline->set_embedder(embedder);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        pipeline->enqueue({index::scanner::Candidate{path, folder(), std::int64_t(fs::file_size(path)), 5000, false,
                                                     core::MediaKind::Video}});
        const std::string what = std::string(c.file) + (c.model ? " with a model" : " without a model");
        // An embedding row is waited for only where one is due; without a model that condition
        // would never come true.
        ASSERT_TRUE(testing::eventually([&] {
            return scalar("SELECT COUNT(*) FROM photos") == 1 &&
                   (!c.vector_stored || scalar("SELECT COUNT(*) FROM embeddings") == 1);
        })) << what;
        // The absence of a row cannot be waited for; this pause gives an unwanted one time to
        // appear before the checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        auto photo = index::PhotoStore(db()).get_photo(scalar("SELECT id FROM photos"));
        // The first half says that the read worked, the second that the row was found.
        ASSERT_TRUE(photo && *photo) << what;
        EXPECT_EQ((*photo)->meta.kind, core::MediaKind::Video) << what;
        for (auto cls : {image::ThumbClass::Grid, image::ThumbClass::View}) {
            const auto thumb =
                image::thumbs::thumb_path(thumbs_dir().string(), cls, (*photo)->id, (*photo)->mtime, (*photo)->size);
            // Polled for, because the photo row may be there before its thumbnails are.
            EXPECT_TRUE(testing::eventually([&] { return fs::exists(thumb) == c.thumb; }))
                << what << " " << image::thumbs::folder_of(cls);
        }
        // Stopped before the embedding checks, so the counts are not read from a pipeline still at
        // work.
        pipeline->stop();
        if (!c.vector_stored) {
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM embeddings"), 0) << what;
            // The embedder was made but not handed to the pipeline in this case, so it must stay
            // unused.
            EXPECT_EQ(embedder->calls.load(), 0) << what;
            continue;
        }
        // SQLite answers IS NOT NULL with 1 or 0, which matches the two values of vector_stored.
        EXPECT_EQ(scalar("SELECT vector IS NOT NULL FROM embeddings"), *c.vector_stored) << what;
        if (*c.vector_stored) {
            // Ten of the clip's 20 frames, five in each direction, so neither one outweighs the
            // other in the mean.
            EXPECT_EQ(embedder->calls.load(), 10) << "one call per frame";
            auto vectors = index::AnalysisStore(db()).load_embeddings("test-model");
            ASSERT_TRUE(vectors);
            ASSERT_EQ(vectors->size(), 1u);
            ASSERT_EQ(vectors->front().second.size(), 2u);
            EXPECT_NEAR(vectors->front().second[0], std::sqrt(0.5f), 1e-6);
            EXPECT_NEAR(vectors->front().second[1], std::sqrt(0.5f), 1e-6);
        }
    }
}

}  // namespace
}  // namespace vexlo::analysis
