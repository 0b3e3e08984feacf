// Ending the application while its work is busy: the app's end waits for a
// scan that is still walking and a thumbnail that is still being made, both
// answer before the end returns, and no thread the app started outlives it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.hpp"
#include "library_fixture.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A one-shot flag that one thread raises and another waits for.
struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool raised = false;
    void raise() {
        {
            std::lock_guard lock(mu);
            raised = true;
        }
        cv.notify_all();
    }
    // True for the caller that raised it first.
    bool raise_once() {
        {
            std::lock_guard lock(mu);
            if (raised) return false;
            raised = true;
        }
        cv.notify_all();
        return true;
    }
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return raised; });
    }
};

class AppExitTest : public LibraryCommandTest {
protected:
    void SetUp() override {
        // ThreadSanitizer starts a helper thread of its own with the process's
        // first thread: one started and joined here puts it in the baseline.
        std::thread([] {}).join();
        baseline_ = threads_now();
        // A joined thread can stay listed for a moment while the kernel ends it:
        // let the count settle so that it is not taken into the baseline.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(2ms);
            baseline_ = std::min(baseline_, threads_now());
        }
        LibraryCommandTest::SetUp();
    }

    std::size_t baseline_ = 0;
};

TEST_F(AppExitTest, EndingTheAppWhileAScanAndAThumbnailRunIsClean) {
    auto state = app_->managed().get<AppState>();
    ASSERT_TRUE(state);

    // A thumbnail service whose making takes a while.
    Signal making;
    state->thumbs = std::make_shared<image::ThumbService>(image::ThumbService::with_generator_and_retry(
        state->thumbs_dir.string(), 1,
        [&making](const std::string& root, image::ThumbClass cls, std::int64_t id, std::int64_t mtime,
                  std::int64_t size, const core::LibraryPath& source) {
            making.raise();
            std::this_thread::sleep_for(900ms);  // outlasts the scan's hold below
            return image::thumbs::ensure_thumbnail(root, cls, id, mtime, size, source);
        },
        image::ThumbService::kRetryWindow));

    // A scan held inside its walk for a while.
    Signal walking;
    std::atomic<int> done_events{0};
    app_->events().subscribe([&](const std::string& name, const std::string&) {
        if (name == "scan-done") ++done_events;
        if (name == "scan-progress" && walking.raise_once()) std::this_thread::sleep_for(300ms);
    });

    const fs::path photos = folder_with("photos", 6);
    const fs::path one = folder_with("elsewhere", 1) / "0.jpg";
    auto photo =
        index::PhotoStore(db()).upsert_photo(*index::FolderStore(db()).add_folder(one.parent_path().string()),
                                             one.string(), std::int64_t(fs::file_size(one)), 1'600'000'000'000, {});
    ASSERT_TRUE(photo);

    std::atomic<int> answers{0};
    std::atomic<int> status{0};
    SchemeRequest request;
    request.path = "/grid/" + std::to_string(*photo);
    app_->scheme().handle(request, [&](SchemeResponse r) {
        status = r.status;
        ++answers;
    });
    ok("scan_folders", {{"paths", {photos.string()}}});
    ASSERT_TRUE(making.wait(10s));
    ASSERT_TRUE(walking.wait(10s));
    state.reset();

    dispatcher_.reset();
    app_.reset();

    // Both were answered before the end returned, each exactly once.
    EXPECT_EQ(answers.load(), 1);
    EXPECT_EQ(status.load(), 200);
    EXPECT_EQ(done_events.load(), 1);
    // Joined threads leave the task list within moments; none is left running.
    vexlo::testing::eventually([&] { return threads_now() <= baseline_; });
    EXPECT_EQ(threads_now(), baseline_);
}

}  // namespace
}  // namespace vexlo::app::testing
