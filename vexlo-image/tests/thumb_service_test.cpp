/*
 * Exercises the thumbnail job queue: the order of work, the sharing of jobs, the memory of
 * failures, and recovery from a throwing generator. Recorder replaces the image work and notes
 * what the workers start, while Answers gathers what the callbacks deliver. The ordering tests
 * occupy the single worker with job 0, wait until it has started, queue the requests under test,
 * then release it and wait for the answers. The last test runs the real generator on files.
 */
#include "vexlo/image/thumb_service.hpp"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vexlo::image {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A generator that records the ids it was asked for, holds the job of id 0
// until released, fails the ids it is told to fail and throws for id 666.
class Recorder {
public:
    // The returned function keeps a pointer to this Recorder, so the Recorder must outlive the
    // service. The tests declare it before the service, which is therefore destroyed first.
    ThumbService::Generator generator() {
        return [this](const std::string& root, ThumbClass cls, std::int64_t id, std::int64_t mtime, std::int64_t size,
                      const core::LibraryPath& source) -> core::Result<std::string> {
            {
                std::unique_lock lock(mutex_);
                // Noted before the job can block, so wait_started() can return while job 0 is
                // still held.
                order_.push_back(id);
                sources_.push_back(source.path);
                cv_.notify_all();
                // Waiting gives up the mutex, so order() and release() can run meanwhile. The
                // predicate covers a release that came before the wait.
                if (id == 0) cv_.wait(lock, [&] { return released_; });
            }
            if (id == 666) throw std::runtime_error("segfault stand-in");
            if (id >= 100 && id < 200) return core::fail(core::VexloError::image("boom"));
            // Only the path is returned; no file is written.
            return thumbs::thumb_path(root, cls, id, mtime, size);
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // The time limit turns a stuck worker into a test failure instead of a hang. A failed ASSERT
    // leaves only this method, and the calling test carries on.
    void wait_started(std::size_t n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return order_.size() >= n; }));
    }
    std::vector<std::int64_t> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }
    std::vector<std::string> sources() {
        std::lock_guard lock(mutex_);
        return sources_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::int64_t> order_;
    std::vector<std::string> sources_;
    bool released_ = false;
};

// Collects completions and lets a test wait for a number of them.
class Answers {
public:
    // The id is just a label for the answer. It may differ from the key's id, which lets a test
    // tell apart several callbacks waiting on one key.
    ThumbService::Callback callback(std::int64_t id) {
        return [this, id](const core::Result<std::string>& r) {
            std::lock_guard lock(mutex_);
            got_.emplace_back(id, r);
            cv_.notify_all();
        };
    }
    // n counts every answer since the object was made, and all of them are returned. After
    // wait(1), the next answer is awaited with wait(2). EXPECT is used because ASSERT needs a void
    // function.
    std::vector<std::pair<std::int64_t, core::Result<std::string>>> wait(std::size_t n) {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; }));
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::int64_t, core::Result<std::string>>> got_;
};

// Fixes mtime at 1 and size at 2, so id 5 under root /r becomes /r/grid/5-1-2.jpg.
ThumbKey key(std::int64_t id) { return {ThumbClass::Grid, id, 1, 2}; }

TEST(ThumbService, NewestRequestIsMadeFirstAndRerequestsMoveUp) {
    struct Case {
        std::vector<std::int64_t> requests;
        std::vector<std::int64_t> made;
    };
    // In the second case 3, 2, 1 are waiting, newest first, when 1 is asked for again. It moves to
    // the front, giving 1, 3, 2, and is made once although both of its callbacks are answered.
    const Case cases[] = {
        {{1, 2, 3}, {3, 2, 1}},
        {{1, 2, 3, 1}, {1, 3, 2}},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        Answers answers;
        // A single worker makes the order of work predictable.
        auto svc = ThumbService::with_generator_and_retry("/r", 1, rec.generator(), 300s);
        svc.request_with(key(0), "/src/0", answers.callback(0));
        rec.wait_started(1);  // the one worker is busy with job 0
        for (auto id : c.requests) svc.request_with(key(id), "/src/" + std::to_string(id), answers.callback(id));
        rec.release();
        // One answer per request, repeats included, plus the one for job 0.
        answers.wait(c.requests.size() + 1);
        auto order = rec.order();
        order.erase(order.begin());
        EXPECT_EQ(order, c.made);
    }
}

TEST(ThumbService, RequestsForOneKeyShareOneJob) {
    Recorder rec;
    Answers answers;
    auto svc = ThumbService::with_generator_and_retry("/r", 1, rec.generator(), 300s);
    svc.request_with(key(0), "/src/0", answers.callback(0));
    rec.wait_started(1);
    svc.request_with(key(5), "/first", answers.callback(1));
    svc.request_with(key(5), "/second", answers.callback(2));
    rec.release();
    const auto got = answers.wait(3);
    // Three callbacks but two jobs: the second request for key 5 joined the waiting one.
    EXPECT_EQ(rec.order(), (std::vector<std::int64_t>{0, 5}));
    EXPECT_EQ(rec.sources().back(), "/first");  // the first request's source is used
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].first, 1);  // waiters answered in the order they came
    EXPECT_EQ(got[2].first, 2);
    EXPECT_EQ(got[1].second, got[2].second);
    EXPECT_EQ(*got[1].second, "/r/grid/5-1-2.jpg");
}

TEST(ThumbService, FailuresAreRememberedForTheWindowAndLogged) {
    Recorder rec;
    Answers answers;
    auto svc = ThumbService::with_generator_and_retry("/r", 2, rec.generator(), 300s);
    ::testing::internal::CaptureStderr();
    svc.request_with(key(100), "/photos/bad.jpg", answers.callback(1));
    answers.wait(1);
    // The log is read as soon as the answer arrives, so this relies on a failure being logged
    // before its callbacks run.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[thumb] FAILED /photos/bad.jpg: image: boom (not tried again for 5 min)\n"), std::string::npos)
        << log;
    // Within the window: answered at once on this thread, no new job.
    std::optional<core::Result<std::string>> direct;
    svc.request_with(key(100), "/photos/bad.jpg", [&](const core::Result<std::string>& r) { direct = r; });
    // Checked with no waiting or locking, which works only because the callback runs inside
    // request_with() when the failure is remembered.
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->error(), core::VexloError::image("boom"));
    svc.prefetch({{ThumbClass::Grid, 100, 1, 2, "/photos/bad.jpg"}});
    // A job that must not appear cannot be waited for, so a wrongly queued one gets 50 ms to show
    // itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.order(), (std::vector<std::int64_t>{100}));
    // Forgotten (the thumbnails' disk has room again): tried again at once.
    svc.forget_all_failures();
    ::testing::internal::CaptureStderr();
    svc.request_with(key(100), "/photos/bad.jpg", answers.callback(2));
    // Two, not three: the direct callback above never went through answers.
    answers.wait(2);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.order(), (std::vector<std::int64_t>{100, 100}));
}

TEST(ThumbService, AFailureIsTriedAgainAfterTheWindow) {
    Recorder rec;
    Answers answers;
    auto svc = ThumbService::with_generator_and_retry("/r", 1, rec.generator(), 200ms);
    ::testing::internal::CaptureStderr();
    svc.request_with(key(101), "/x", answers.callback(1));
    answers.wait(1);
    svc.request_with(key(101), "/x", answers.callback(2));
    answers.wait(2);
    // The second request fell inside the 200 ms window and was answered from the remembered
    // failure. It has to be made that soon for the count to stay at 1.
    EXPECT_EQ(rec.order().size(), 1u);
    std::this_thread::sleep_for(250ms);
    svc.request_with(key(101), "/x", answers.callback(3));
    answers.wait(3);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.order().size(), 2u);
}

TEST(ThumbService, AGeneratorFaultFailsThatJobOnlyAndTheWorkerGoesOn) {
    Recorder rec;
    Answers answers;
    auto svc = ThumbService::with_generator_and_retry("/r", 0, rec.generator(), 300s);  // 0 workers: one
    ::testing::internal::CaptureStderr();
    svc.request_with(key(666), "/crash.heic", answers.callback(1));
    svc.request_with(key(7), "/fine.jpg", answers.callback(2));
    const auto got = answers.wait(2);
    ::testing::internal::GetCapturedStderr();
    // If 7 is queued before the worker takes 666, it is made first. Results are therefore matched
    // by label, not by position.
    for (const auto& [id, r] : got) {
        if (id == 1) {
            ASSERT_FALSE(r.has_value());
            // The exception's own text is replaced by this fixed error.
            EXPECT_EQ(r.error(), core::VexloError::image("decoder crashed"));
        } else {
            EXPECT_TRUE(r.has_value());
        }
    }
}

TEST(ThumbService, PrefetchQueuesBehindWaitingRequests) {
    TempDir dir;
    Recorder rec;
    Answers answers;
    auto svc = ThumbService::with_generator_and_retry(dir.path().string(), 1, rec.generator(), 300s);
    // Files that exist already are not queued.
    std::filesystem::create_directories(dir.path() / "grid");
    // One byte is enough, as only the file's existence counts. This is why the test needs a real
    // folder as root.
    testing::write_bytes(thumbs::thumb_path(dir.path().string(), ThumbClass::Grid, 50, 1, 2), {1});
    svc.prefetch({{ThumbClass::Grid, 50, 1, 2, "/p50"}});
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(rec.order().empty());

    svc.request_with(key(0), "/src/0", answers.callback(0));
    rec.wait_started(1);
    svc.request_with(key(1), "/a", answers.callback(1));  // A
    // Prefetched keys line up behind request 1 in list order. Key 1 is already waiting and gains
    // no second job, and key 50 has its file. Request 9 then goes to the front, so the order is 0,
    // 9, 1, 21, 22.
    svc.prefetch({{ThumbClass::Grid, 21, 1, 2, "/p1"},
                  {ThumbClass::Grid, 22, 1, 2, "/p2"},  // P1, P2
                  {ThumbClass::Grid, 1, 1, 2, "/a"},
                  {ThumbClass::Grid, 50, 1, 2, "/p50"}});
    svc.request_with(key(9), "/r", answers.callback(9));  // R
    rec.release();
    answers.wait(3);
    // Prefetched jobs have no callback, so the three answers say nothing about them; their starts
    // are awaited instead.
    rec.wait_started(5);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.order(), (std::vector<std::int64_t>{0, 9, 1, 21, 22}));
}

TEST(ThumbService, MakesRealThumbnailsWithAllWorkers) {
    TempDir dir;
    const std::string src = dir.file("big.jpg");
    testing::write_jpeg(src, testing::photo_like(2000, 1500), 80);
    auto svc = ThumbService::create(dir.file("thumbs"), 4);
    Answers answers;
    // One source under sixteen ids means sixteen separate jobs. The mtime and size are taken from
    // the key as given, not compared with the file.
    for (int i = 0; i < 16; ++i) svc.request_with({ThumbClass::Grid, i, 10, 20}, src, answers.callback(i));
    const auto got = answers.wait(16);
    for (const auto& [id, r] : got) {
        ASSERT_TRUE(r.has_value()) << r.error().log_form();
        EXPECT_EQ(*r, thumbs::thumb_path(dir.file("thumbs"), ThumbClass::Grid, id, 10, 20));
        EXPECT_TRUE(std::filesystem::exists(*r));
    }
    ::testing::internal::CaptureStderr();
    svc.request_with({ThumbClass::View, 99, 1, 1}, dir.file("missing.jpg"), answers.callback(99));
    const auto all = answers.wait(17);
    ::testing::internal::GetCapturedStderr();
    // The first sixteen answers were already in, so the last entry is the one for the missing
    // file.
    EXPECT_EQ(all.back().second.error().kind(), core::VexloError::Kind::Io);
}

}  // namespace
}  // namespace vexlo::image
