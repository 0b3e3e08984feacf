// The face-model service end to end: the stand-in face models downloaded
// from a server on 127.0.0.1, loaded and handed to a running pipeline, which
// stores the planted faces of the photos it is given; switched off while it
// sets up, and on again without a new download; its status.
#include "vexlo/analysis/people_service.hpp"

#include <condition_variable>
#include <mutex>

#include "analysis_fixture.hpp"
#include "model_server.hpp"
#include "test_writer.hpp"
#include "vexlo/analysis/faces.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

const fs::path kFaceModels = VEXLO_FACE_FIXTURE;
// Serves as the folder in the server's paths and as the local folder's name. It has to equal the
// set's name, which from_base() puts into the addresses, or the downloads would get a 404.
const std::string kVersion = "yunet2023mar-sface2021dec-1";

// Two separate locks: mutex_ guards last_, which the service's callback writes, and gate_mutex_
// guards open_, on which the loader waits. A held loader therefore does not block status reports.
class PeopleServiceTest : public testing::AnalysisTest {
protected:
    void SetUp() override {
        AnalysisTest::SetUp();
        for (const char* f : {"yunet.onnx", "sface.onnx"})
            server_.serve_file("/" + kVersion + "/" + f, (kFaceModels / f).string());
        auto pipeline_config = PipelineConfig::create(db(), thumbs_dir(), {});
        pipeline_config.interval = std::chrono::milliseconds(20);
        pipeline_ = PhotoPipeline::start(std::move(pipeline_config));
    }
    // The gate is opened first because the loader waits on it without a time limit, and a failed
    // test may have left it closed. The service is stopped before the pipeline it hands its engine
    // to.
    void TearDown() override {
        release();
        if (service_) service_->stop();
        pipeline_->stop();
    }

    PeopleService::Config config() {
        auto set = with_manifest(from_base(face_models(), server_.base()), kFaceModels / "manifest.json");
        EXPECT_TRUE(set) << set.error().log_form();
        return PeopleService::Config{db(),
                                     dir_.path() / "models" / kVersion,
                                     *set,
                                     std::make_shared<HttpDownloader>(true),
                                     [this](const fs::path& folder) -> Result<std::shared_ptr<const FaceEngine>> {
                                         {
                                             // The lock is held only for the wait, not during the
                                             // load.
                                             std::unique_lock lock(gate_mutex_);
                                             gate_.wait(lock, [&] { return open_; });
                                         }
                                         auto m = FaceModels::load_with(folder, 1);
                                         if (!m) return core::fail(m.error());
                                         return std::shared_ptr<const FaceEngine>(*m);
                                     },
                                     pipeline_,
                                     [this](const PeopleStatus& s) {
                                         std::lock_guard lock(mutex_);
                                         last_ = s;
                                     }};
    }
    // The loader waits until released.
    void hold() {
        std::lock_guard lock(gate_mutex_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(gate_mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    std::string word() const { return service_->state().word; }
    // Returns a copy made under the lock, empty until the first report has come.
    std::optional<PeopleStatus> last() {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::int64_t face_rows() { return scalar("SELECT COUNT(*) FROM faces"); }

    testing::ModelServer server_;
    std::shared_ptr<PhotoPipeline> pipeline_;
    std::shared_ptr<PeopleService> service_;
    std::mutex mutex_;
    std::optional<PeopleStatus> last_;
    std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool open_ = true;
};

TEST_F(PeopleServiceTest, LoadedFaceModelsGiveThePipelinesPhotosTheirFaces) {
    service_ = PeopleService::start_with(config(), true);
    // The state is changed before its status is sent: wait for both.
    ASSERT_TRUE(eventually([&] { return word() == "ready" && last() && last()->models == "ready"; }))
        << word() << " " << service_->state().error.value_or("");
    // One request for each of the two model files.
    EXPECT_EQ(server_.requests(), 2);
    EXPECT_EQ(last()->models, "ready");
    EXPECT_EQ(last()->model_done, last()->model_total);

    pipeline_->enqueue({jpeg("a.jpg", 1, 1000, 320, 240), jpeg("b.jpg", 2, 2000, 320, 240)});
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM face_scans") == 2; }));
    // The stand-in plants two faces on every picture that is not black.
    EXPECT_EQ(face_rows(), 4);
    auto boxes = test_writer(db())->query_text(
        "SELECT printf('%.4f %.4f %.4f %.4f', x, y, w, h) FROM faces ORDER BY id LIMIT 1");
    ASSERT_TRUE(boxes && *boxes);
    EXPECT_EQ(**boxes, "0.1063 0.0917 0.1000 0.1667");  // 68 / 640, 44 / 480, 64 / 640, 80 / 480

    const auto s = service_->status();
    EXPECT_EQ(s.models, "ready");
    // Done and total count photos here, not faces: two photos, though four faces are stored.
    EXPECT_EQ(s.done, 2);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.rev, index::AnalysisStore(db()).face_rev().value());
    EXPECT_EQ(s.error, std::nullopt);
    // The values are given by position, so the expected text fixes the order of the fields as well
    // as their names in the JSON.
    EXPECT_EQ(core::json::write(PeopleStatus{"error", 5, 5, 1, 2, false, 7, "no luck", true}),
              R"({"models":"error","model_done":5,"model_total":5,"done":1,"total":2,"paused":false,"rev":7,)"
              R"("error":"no luck","offline":true})");
}

TEST_F(PeopleServiceTest, SwitchedOffWhileSettingUpItKeepsTheModelsAndGivesThemOnlyWhenOnAgain) {
    // Closed before the start, so the models cannot become ready before the service is switched
    // off.
    hold();
    service_ = PeopleService::start_with(config(), true);
    EXPECT_EQ(word(), "downloading");
    service_->set_enabled(false);
    EXPECT_EQ(word(), "off");
    // Read without waiting: set_enabled() must have sent the status by the time it returns.
    EXPECT_EQ(last()->models, "off") << "reported at once";
    release();
    // Switching off does not abandon the work: the download and load run to their end, and the
    // engine is kept while the word stays "off".
    ASSERT_TRUE(eventually([&] { return !service_->state().busy; }));
    EXPECT_EQ(word(), "off");
    EXPECT_TRUE(service_->state().loaded);
    EXPECT_NE(service_->engine(), nullptr);

    // Not given to the pipeline: a new photo is stored without a face scan.
    pipeline_->enqueue({jpeg("a.jpg", 1, 1000, 320, 240)});
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos") == 1; }));
    // That something does not happen cannot be waited for, so this gives the pipeline ten of its
    // 20 ms intervals in which a scan could wrongly appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM face_scans"), 0);

    service_->set_enabled(true);
    EXPECT_EQ(word(), "ready") << "at once, without a download";
    EXPECT_EQ(server_.requests(), 2);
    // The photo is not enqueued again: one stored while the service was off gets its two faces
    // once the engine is given.
    ASSERT_TRUE(eventually([&] { return face_rows() == 2; }));
    service_->retry();
    EXPECT_EQ(word(), "ready") << "a retry with the models loaded starts nothing";
    EXPECT_EQ(server_.requests(), 2);
}

}  // namespace
}  // namespace vexlo::analysis
