// The search-model service end to end: the stand-in model set downloaded from
// a server on 127.0.0.1, loaded, handed to a running pipeline that embeds the
// photos it is given, and searched; switched off; failing and retried.
#include "vexlo/analysis/service.hpp"

#include <atomic>

#include "analysis_fixture.hpp"
#include "model_server.hpp"
#include "test_writer.hpp"
#include "vexlo/analysis/clip.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::analysis {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Joins the service, a running pipeline and a local model server, and checks them through the
// service's state, the statuses it sends, the server's request count and the library's tables. The
// fixture starts the pipeline without a model; each test then builds a config, starts the service
// and waits for a state word such as ready or error before going on. Statuses arrive through a
// callback and are collected under a mutex, as set-up runs in the background. Request counts show
// whether a step downloaded anything. Teardown stops the service before the pipeline it was given.
const fs::path kClipModels = VEXLO_CLIP_FIXTURE;

class ServiceTest : public testing::AnalysisTest {
protected:
    void SetUp() override {
        AnalysisTest::SetUp();
        // The paths repeat the folder name of the model set, because the config's sources point
        // below the same base.
        for (const char* f : {"vision.onnx", "text.onnx", "tokenizer.json"})
            server_.serve_file(std::string("/clip-b32-q8-1/") + f, (kClipModels / f).string());
        auto pipeline_config = PipelineConfig::create(db(), thumbs_dir(), {});
        pipeline_config.interval = std::chrono::milliseconds(20);
        pipeline_ = PhotoPipeline::start(std::move(pipeline_config));
    }
    void TearDown() override {
        // The test body creates the service, so it is null if the test ended early. Stopping it
        // also matters because its status callback refers to this fixture.
        if (service_) service_->stop();
        pipeline_->stop();
    }

    AnalysisService::Config config() {
        auto set = with_manifest(from_base(clip_models(), server_.base()), kClipModels / "manifest.json");
        EXPECT_TRUE(set) << set.error().log_form();
        AnalysisService::Config c{db(),
                                  dir_.path() / "models" / "clip-b32-q8-1",
                                  *set,
                                  std::make_shared<HttpDownloader>(true),
                                  [](const fs::path& folder) -> Result<std::shared_ptr<const Embedder>> {
                                      // The loader passes a load failure on unchanged; on success
                                      // the concrete embedder is handed out as a shared pointer to
                                      // the const interface.
                                      auto e = ClipEmbedder::load_with(folder, 1);
                                      if (!e) return core::fail(e.error());
                                      return std::shared_ptr<const Embedder>(*e);
                                  },
                                  pipeline_,
                                  [this](const AnalysisStatus& s) {
                                      // Statuses can arrive while the test thread is reading them,
                                      // so each access to the vector takes this lock.
                                      std::lock_guard lock(mutex_);
                                      statuses_.push_back(s);
                                  }};
        return c;
    }
    std::string word() const { return service_->state().word; }
    // The state is changed before its status is sent: wait for both.
    bool reached(const std::string& w) {
        // Read once into a local copy, so the null check and the comparison look at the same
        // status even if another arrives in between.
        const auto last = last_status();
        return word() == w && last && last->models == w;
    }

    testing::ModelServer server_;
    std::shared_ptr<PhotoPipeline> pipeline_;
    std::shared_ptr<AnalysisService> service_;
    std::size_t statuses() {
        std::lock_guard lock(mutex_);
        return statuses_.size();
    }
    // Returns a copy, so the caller can go on using it after the lock is released and the vector
    // has grown.
    std::optional<AnalysisStatus> last_status() {
        std::lock_guard lock(mutex_);
        if (statuses_.empty()) return std::nullopt;
        return statuses_.back();
    }

    std::mutex mutex_;
    std::vector<AnalysisStatus> statuses_;
};

TEST_F(ServiceTest, DownloadsLoadsEmbedsEveryPhotoAndSearchesThem) {
    service_ = AnalysisService::start_with(config(), true);
    ASSERT_TRUE(eventually([&] { return reached("ready"); })) << word() << " " << service_->state().error.value_or("");
    const auto state = service_->state();
    EXPECT_EQ(state.model_done, state.model_total);
    EXPECT_GT(statuses(), 2u);  // downloading, progress, ready
    EXPECT_EQ(last_status()->models, "ready");
    // One request for each of the three model files, with no repeats.
    EXPECT_EQ(server_.requests(), 3);

    std::vector<index::scanner::Candidate> files;
    // Each picture gets its own seed, so none is a byte-identical copy that the pipeline would
    // treat as a duplicate.
    for (int i = 0; i < 5; ++i) files.push_back(jpeg("p" + std::to_string(i) + ".jpg", i, 1000 + i));
    pipeline_->enqueue(files);
    ASSERT_TRUE(eventually([&] {
        // A failed read counts as zero, so the poll goes on instead of ending the test.
        return index::AnalysisStore(db()).embedding_counts("clip-b32-q8-1").value_or(std::pair{0l, 0l}).first == 5;
    }));
    EXPECT_EQ(index::AnalysisStore(db()).load_embeddings("clip-b32-q8-1")->size(), 5u);

    // The stand-in scores every photo about 0.9 against any text.
    auto hits = service_->search("red car");
    ASSERT_TRUE(hits) << hits.error().log_form();
    EXPECT_EQ(*hits, 5u);
    EXPECT_TRUE(index::SwitchStore(db()).find_active().value());
    // A blank text is not a search for nothing: it succeeds with zero hits and also ends the
    // active search.
    auto cleared = service_->search("  ");
    ASSERT_TRUE(cleared) << cleared.error().log_form();
    EXPECT_EQ(*cleared, 0u);
    EXPECT_FALSE(index::SwitchStore(db()).find_active().value());

    // Switched off: the pipeline loses the model, search keeps it.
    service_->set_enabled(false);
    // Checked without polling: the word has changed by the time set_enabled returns.
    EXPECT_EQ(word(), "off");
    EXPECT_EQ(service_->search("red car").value_or(0), 5u);
    service_->set_enabled(true);
    EXPECT_EQ(word(), "ready");
    // Still the three requests from the start, so switching back on reuses the model instead of
    // downloading it again.
    EXPECT_EQ(server_.requests(), 3);
}

TEST_F(ServiceTest, VectorsAreReadAgainOnlyWhenTheCountsChange) {
    auto row = [&](const std::string& name) {
        return *index::PhotoStore(db()).upsert_photo(folder(), (photos_dir() / name).string(), 100, 1000,
                                                     core::PhotoMeta{});
    };
    // Unit length: 512 components whose squares are 1/512 each add up to 1. e0 below also has unit
    // length but lies along a single axis, so the two score differently against the same text.
    const std::vector<float> ones(512, 1.0f / std::sqrt(512.0f));
    std::vector<float> e0(512, 0.0f);
    e0[0] = 1;
    const auto a = row("a.jpg");
    // Stored before the service starts, under the version name that its model uses, so that the
    // first search finds it.
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(a, "clip-b32-q8-1", ones));
    service_ = AnalysisService::start_with(config(), true);
    ASSERT_TRUE(eventually([&] { return word() == "ready"; }));
    EXPECT_EQ(service_->search("car").value_or(0), 1u);

    // Replaced in place: the counts hold, the cached vector still answers.
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(a, "clip-b32-q8-1", e0));
    // If the vectors had been read again, a would now carry e0, which does not match this text,
    // and the count would be zero.
    EXPECT_EQ(service_->search("car").value_or(0), 1u);

    // A new photo's vector changes the counts: everything is read again.
    const auto b = row("b.jpg");
    ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(b, "clip-b32-q8-1", ones));
    EXPECT_EQ(service_->search("car").value_or(0), 1u);
    auto c = test_writer(db());
    // The count is one as before, so the id has to tell the difference: b matches, while a, now
    // read with e0, has dropped out.
    EXPECT_EQ(c->query_int64("SELECT photo_id FROM text_hits").value(), b);
}

TEST_F(ServiceTest, SwitchedOffFromTheStartItNeverDownloads) {
    service_ = AnalysisService::start_with(config(), false);
    EXPECT_EQ(word(), "off");
    // A real search needs the model and is refused, whereas the blank one further down needs none
    // and succeeds.
    auto refused = service_->search("red car");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().log_form(), "The search model is not ready yet.");
    ASSERT_TRUE(index::SwitchStore(db()).set_search_hits({}));
    auto cleared = service_->search(" ");
    ASSERT_TRUE(cleared) << cleared.error().log_form();
    EXPECT_EQ(*cleared, 0u);
    EXPECT_FALSE(index::SwitchStore(db()).find_active().value());
    EXPECT_EQ(server_.requests(), 0);
    // No embedder is handed out while no model has been loaded.
    EXPECT_EQ(service_->embedder(), nullptr);
}

TEST_F(ServiceTest, TheStatusCountsWaitingPhotosAndCarriesThePause) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        auto id = index::PhotoStore(db()).upsert_photo(folder(), (photos_dir() / name).string(), 100, 1000,
                                                       core::PhotoMeta{});
        ASSERT_TRUE(id);
        // The three rows cover three states: a has a vector, b a recorded failure, and c has not
        // been tried. The two-number vector is enough because only the count is looked at.
        if (std::string(name) == "a.jpg") {
            ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(*id, "clip-b32-q8-1", {1, 0}));
        }
        if (std::string(name) == "b.jpg") {
            ASSERT_TRUE(index::AnalysisStore(db()).put_embedding_failed(*id, "clip-b32-q8-1"));
        }
    }
    service_ = AnalysisService::start_with(config(), false);
    // Paused before the files are enqueued, so that they stay in the intake and the counts below
    // cannot shift.
    service_->set_paused(true);
    EXPECT_TRUE(pipeline_->paused());
    ASSERT_TRUE(last_status());
    EXPECT_TRUE(last_status()->paused) << "pausing reports at once";
    // Paused, the pipeline keeps what it is given: counted before it has rows.
    pipeline_->enqueue({jpeg("d.jpg", 1), jpeg("e.jpg", 2)});
    // Done is 2 because the failed b counts along with a; total is 5, made of three rows plus the
    // two files still in the intake.
    const AnalysisStatus want{"off", 0, 0, 2, 5, true, std::nullopt};
    EXPECT_EQ(service_->status(), want) << core::json::write(service_->status());
    // Fixes the exact JSON, key order included, and that a missing error is written as null rather
    // than left out.
    EXPECT_EQ(core::json::write(want),
              R"({"models":"off","model_done":0,"model_total":0,"done":2,"total":5,"paused":true,"error":null,)"
              R"("offline":false})");

    service_->set_paused(false);
    EXPECT_FALSE(pipeline_->paused());
    EXPECT_FALSE(last_status()->paused);
    // Three rows from the start plus the two held files, which get theirs once the pause ends.
    ASSERT_TRUE(eventually([&] { return scalar("SELECT COUNT(*) FROM photos") == 5; }));
}

TEST_F(ServiceTest, AFailedSetUpIsAnErrorUntilRetried) {
    auto wrong = config();
    // Only the expected checksum is falsified; the server still sends the proper file, so the
    // failure arises when the finished download is verified.
    wrong.set.files[1].sha256 = std::string(64, '0');
    service_ = AnalysisService::start_with(wrong, true);
    ASSERT_TRUE(eventually([&] { return reached("error"); }));
    // The failure's own text stays inside (and in the log); the status says it for the user.
    EXPECT_EQ(service_->state().error, "checksum mismatch for text.onnx");
    EXPECT_EQ(last_status()->models, "error");
    EXPECT_EQ(last_status()->error, "The models for search and Auto tags arrived damaged and were not used.");
    EXPECT_FALSE(last_status()->offline);
    // The rejected partial file must be gone, so that a later attempt cannot build on it.
    EXPECT_FALSE(fs::exists(wrong.folder / "text.onnx.part"));
    EXPECT_EQ(service_->search("car").error().log_form(), "The search model is not ready yet.");
    service_->stop();

    // Missing on the server first, then there: retry takes it from the first
    // file that is not intact.
    server_.serve("/clip-b32-q8-1/tokenizer.json", "");
    // Uses the same model folder as before but with the right checksums; this time the empty
    // tokenizer.json is what fails.
    service_ = AnalysisService::start_with(config(), true);
    ASSERT_TRUE(eventually([&] { return word() == "error"; }));
    EXPECT_EQ(service_->state().error, "checksum mismatch for tokenizer.json");
    // Taken after the failure and before the retry, so that the difference counts the retry's
    // requests alone.
    const int before = server_.requests();
    server_.serve_file("/clip-b32-q8-1/tokenizer.json", (kClipModels / "tokenizer.json").string());
    service_->retry();
    ASSERT_TRUE(eventually([&] { return word() == "ready"; })) << service_->state().error.value_or("");
    // Exactly one more request: the vision and text files already in the folder are intact and are
    // not fetched again.
    EXPECT_EQ(server_.requests(), before + 1);
    EXPECT_NE(service_->embedder(), nullptr);
    EXPECT_EQ(last_status()->error, std::nullopt);
}

TEST_F(ServiceTest, WithoutANetworkTheStatusSaysSoInASentence) {
    auto away = config();
    // Port 1 on the local machine normally has no listener, so the connection is refused at once
    // and the test needs no real network outage.
    for (auto& f : away.set.files) f.source = "http://127.0.0.1:1/clip-b32-q8-1/" + f.name;
    service_ = AnalysisService::start_with(away, true);
    ASSERT_TRUE(eventually([&] { return reached("error"); }));
    EXPECT_TRUE(last_status()->offline);
    EXPECT_EQ(last_status()->error,
              "No network connection: Vexlo downloads the models for search and Auto tags once it is online.");
    EXPECT_EQ(core::json::write(*last_status()).find("127.0.0.1"), std::string::npos) << "no raw client text";
    // The client's own text is kept in the service's state, while the status carries only the
    // sentence meant for the user.
    EXPECT_TRUE(service_->state().error->find("download failed: ") != std::string::npos) << *service_->state().error;
}

}  // namespace
}  // namespace vexlo::analysis
