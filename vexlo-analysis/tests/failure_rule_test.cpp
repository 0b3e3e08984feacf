// The failure rule of a model through the running pipeline, and the tag
// back-fill ending when a batch stores nothing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "analysis_fixture.hpp"
#include "shared.hpp"
#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::analysis {
namespace {

using namespace std::chrono_literals;

// Fails its first `failures` calls, then answers a fixed unit vector.
class ScriptedEmbedder : public Embedder {
public:
    explicit ScriptedEmbedder(int failures) : failures_(failures) {}
    Result<std::vector<float>> embed_image(const image::Picture&) const override {
        if (calls_++ < failures_) return failed("no luck");
        return std::vector<float>{1, 0, 0};
    }
    Result<std::vector<float>> embed_text(const std::string&) const override { return std::vector<float>{1, 0, 0}; }
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}
    int calls() const { return calls_.load(); }

private:
    int failures_;
    mutable std::atomic<int> calls_{0};
};

class FixedTags : public TagIndex {
public:
    std::vector<std::pair<std::string, float>> tags_for(std::span<const float>) const override {
        ++calls;
        return {{"dog", 0.9f}};
    }
    mutable std::atomic<int> calls{0};
};

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Sends stderr to a file while it lives, so a test can wait for a line
// that the pipeline logs after the rows a test sees.
class StderrToFile {
public:
    explicit StderrToFile(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrToFile(const StderrToFile&) = delete;
    StderrToFile& operator=(const StderrToFile&) = delete;

    std::string text() const {
        std::ifstream in(path_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

class FailureRuleTest : public testing::AnalysisTest {
protected:
    // Library rows with content keys already known, so only the embedding is asked.
    void stored_photos(int n) {
        for (int i = 0; i < n; ++i) {
            const auto c = jpeg("p" + std::to_string(i) + ".jpg", i);
            auto id = index::PhotoStore(db()).upsert_photo(folder(), c.path, c.size, c.mtime, core::PhotoMeta{});
            ASSERT_TRUE(id);
            ASSERT_TRUE(index::AnalysisStore(db()).set_file_keys(*id, "k", "h" + std::to_string(i)));
        }
    }
};

TEST_F(FailureRuleTest, TheThirdFailureInARowEndsTheCycleOnceAndASuccessClearsTheError) {
    struct Case {
        int failures;
        std::size_t lines;
    };
    for (const Case c : {Case{2, 0}, Case{3, 1}}) {
        exec("DELETE FROM embeddings; DELETE FROM photos;");
        stored_photos(3);
        ::testing::internal::CaptureStderr();
        auto config = PipelineConfig::create(db(), thumbs_dir(), {});
        config.workers = 1;  // results arrive in the order the files were taken
        config.interval = 20ms;
        auto pipeline = PhotoPipeline::start(std::move(config));
        pipeline->set_embedder(std::make_shared<ScriptedEmbedder>(c.failures));
        const bool all = testing::eventually(
            [&] { return scalar("SELECT COUNT(*) FROM embeddings WHERE vector IS NOT NULL") == 3; });
        pipeline->stop();
        const auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(all) << c.failures << " failures";
        EXPECT_EQ(count_of(log, "[analysis] embedder failing: no luck\n"), c.lines) << log;
        EXPECT_EQ(pipeline->embed_error(), std::nullopt) << "cleared by the next success";
    }
}

TEST_F(FailureRuleTest, TheErrorIsKeptUntilTheModelSucceedsAgain) {
    stored_photos(3);
    ::testing::internal::CaptureStderr();
    auto config = PipelineConfig::create(db(), thumbs_dir(), {});
    config.workers = 1;
    config.interval = 2s;  // the cool-down after the abort outlasts this test
    auto pipeline = PhotoPipeline::start(std::move(config));
    // A kick during a cycle would cut its cool-down short: attach the model while parked.
    pipeline->set_paused(true);
    auto embedder = std::make_shared<ScriptedEmbedder>(100);
    pipeline->set_embedder(embedder);
    std::this_thread::sleep_for(100ms);
    pipeline->set_paused(false);
    const bool failed = testing::eventually([&] { return pipeline->embed_error().has_value(); });
    std::this_thread::sleep_for(300ms);
    const int calls = embedder->calls();
    pipeline->stop();
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(pipeline->embed_error(), "no luck");
    EXPECT_EQ(count_of(log, "[analysis] embedder failing: no luck\n"), 1u) << log;
    EXPECT_EQ(calls, 3) << "the embedder rests after its third failure in a row, also between cycles";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM embeddings"), 0) << "an embedding error writes nothing";
}

TEST_F(FailureRuleTest, AWriteTheLibraryRefusesIsLoggedAndTheOtherFilesAreStored) {
    // Each case refuses one kind of write for the photo "p1.jpg" only.
    struct Case {
        const char* refuse;
        const char* bytes;  // "jpeg", or the text of a file no decoder reads
        const char* done;   // true once the other photos are stored
    };
    const Case cases[] = {
        {"BEFORE INSERT ON embeddings WHEN NEW.photo_id = (SELECT id FROM photos WHERE path LIKE '%/p1.jpg')", "broken",
         "SELECT COUNT(*) = 2 FROM embeddings"},
        {"BEFORE UPDATE OF quick_key ON photos WHEN NEW.path LIKE '%/p1.jpg'", "jpeg",
         "SELECT COUNT(*) = 2 FROM photos WHERE quick_key IS NOT NULL"},
    };
    for (const Case& c : cases) {
        exec("DROP TRIGGER IF EXISTS refuse; DELETE FROM embeddings; DELETE FROM photos;");
        for (int i = 0; i < 3; ++i) {
            // Apart in time and content: look-alikes and duplicates would be analysed once, not each.
            const auto f = jpeg("p" + std::to_string(i) + ".jpg", i, 1'700'000'000'000 + i * 10'000);
            if (std::string(c.bytes) != "jpeg")
                testing::write_file(f.path, {'n', 'o', 'p', 'e', std::uint8_t('0' + i)});
            ASSERT_TRUE(index::PhotoStore(db()).upsert_photo(folder(), f.path, f.size, f.mtime, core::PhotoMeta{}));
        }
        exec(std::string("CREATE TRIGGER refuse ") + c.refuse + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        const std::string line =
            "[analysis] cannot store result for " + (photos_dir() / "p1.jpg").string() + ": database: refused\n";
        bool others = false;
        bool logged = false;
        std::string log;
        {
            StderrToFile err(thumbs_dir().parent_path() / "stderr.log");
            auto config = PipelineConfig::create(db(), thumbs_dir(), {});
            config.workers = 1;
            config.interval = 20ms;
            auto pipeline = PhotoPipeline::start(std::move(config));
            pipeline->set_embedder(std::make_shared<ScriptedEmbedder>(0));
            // Files are read ahead, so the others can be stored before p1 is tried.
            testing::eventually([&] {
                others = scalar(c.done) == 1;
                logged = count_of(err.text(), line) >= 1;
                return others && logged;
            });
            pipeline->stop();
            log = err.text();
        }
        EXPECT_TRUE(others) << c.refuse;
        EXPECT_TRUE(logged) << c.refuse << "\n" << log;
    }
}

TEST_F(FailureRuleTest, BackFillEndsWhenABatchStoresNothing) {
    stored_photos(3);
    for (std::int64_t id = 1; id <= 3; ++id)
        ASSERT_TRUE(index::AnalysisStore(db()).put_embedding(id, "test-model", {1, 0, 0}));
    exec(
        "CREATE TRIGGER refuse_tags BEFORE INSERT ON photo_tags WHEN NEW.photo_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    FixedTags tags;
    std::atomic<bool> stop{false};
    ::testing::internal::CaptureStderr();
    auto run = std::async(std::launch::async, [&] { return backfill_tags(db(), "test-model", tags, stop); });
    const bool ended = run.wait_for(10s) == std::future_status::ready;
    stop = true;  // frees a back-fill that would go on for ever
    const auto stored = run.get();
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(stored, 2u);
    EXPECT_EQ(tags.calls.load(), 4) << "three in the first batch, the refused one once more";
    EXPECT_EQ(count_of(log, "[analysis] cannot store tags for 2: database: refused\n"), 2u) << log;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photo_tags"), 2);
}

}  // namespace
}  // namespace vexlo::analysis
