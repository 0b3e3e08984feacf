// Both stand-in model sets loaded into a running pipeline: a photo's faces
// get their artwork decision, and a video gets one mean vector and one face
// per person, the most prominent, with the time of its frame.
#include "analysis_fixture.hpp"
#include "fixtures.hpp"
#include "vexlo/analysis/clip.hpp"
#include "vexlo/analysis/faces.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

class ModelsPipelineTest : public testing::AnalysisTest {};

TEST_F(ModelsPipelineTest, PhotoFacesAreJudgedAndAVideoKeepsOneFacePerPerson) {
    auto clip = ClipEmbedder::load_with(VEXLO_CLIP_FIXTURE, 1);
    auto faces = FaceModels::load_with(VEXLO_FACE_FIXTURE, 1);
    ASSERT_TRUE(clip) << clip.error().log_form();
    ASSERT_TRUE(faces) << faces.error().log_form();

    const auto video = (photos_dir() / "clip.mp4").string();
    fs::create_directories(photos_dir());
    ASSERT_EQ(image::testing::run({image::testing::kFfmpeg, "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=10", "-t", "2", "-pix_fmt", "yuv420p", video}),
              0);

    auto config = PipelineConfig::create(db(), thumbs_dir(), {});
    config.interval = std::chrono::milliseconds(20);
    auto pipeline = PhotoPipeline::start(std::move(config));
    pipeline->set_embedder(*clip);
    pipeline->set_face_engine(*faces);
    pipeline->enqueue({jpeg("a.jpg", 1, 1000, 320, 240),
                       index::scanner::Candidate{video, folder(), std::int64_t(fs::file_size(video)), 2000, false,
                                                 core::MediaKind::Video}});
    ASSERT_TRUE(eventually([&] {
        return scalar("SELECT COUNT(*) FROM face_scans") == 2 &&
               scalar("SELECT COUNT(*) FROM embeddings WHERE vector IS NOT NULL") == 2;
    }));
    pipeline->stop();

    const auto id_of = [&](const char* name) {
        return std::to_string(scalar("SELECT id FROM photos WHERE path LIKE '%" + std::string(name) + "'"));
    };
    // The stand-in detector plants the same two faces in every picture that is not black.
    const std::string photo = id_of("a.jpg");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + photo), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + photo + " AND art IS NOT NULL"), 2)
        << "each face of a photo is judged";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + photo + " AND frame_ms IS NOT NULL"), 0);

    // The stand-in recogniser gives every face nearly the same vector: one
    // person, kept once, from the larger box (96 x 96 canvas pixels of 640 x 480).
    const std::string clip_id = id_of("clip.mp4");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM faces WHERE photo_id = " + clip_id), 1);
    EXPECT_EQ(text("SELECT printf('%.4f %.4f', w, h) FROM faces WHERE photo_id = " + clip_id), "0.1500 0.2000");
    EXPECT_GE(scalar("SELECT frame_ms FROM faces WHERE photo_id = " + clip_id), 0);
    EXPECT_EQ(scalar("SELECT art IS NOT NULL FROM faces WHERE photo_id = " + clip_id), 1);

    auto vectors = index::AnalysisStore(db()).load_embeddings((*clip)->version());
    ASSERT_TRUE(vectors);
    ASSERT_EQ(vectors->size(), 2u);
    for (const auto& [id, v] : *vectors) {
        double length = 0;
        for (float x : v) length += double(x) * x;
        EXPECT_NEAR(length, 1.0, 1e-4) << "photo " << id;
    }
}

}  // namespace
}  // namespace vexlo::analysis
