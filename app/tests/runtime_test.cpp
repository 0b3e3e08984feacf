#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "eventually.hpp"
#include "vexlo/app/shell/event_bus.hpp"
#include "vexlo/app/shell/managed_state.hpp"
#include "vexlo/app/shell/runtime.hpp"
#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "test_shell.hpp"

namespace vexlo::app {
namespace {

TEST(Runtime, BlockingPoolGrowsBeyondTheWorkers) {
    Runtime rt(1);
    EXPECT_EQ(rt.worker_count(), 1u);
    // Eight tasks that each wait for all the others: only a pool that grows
    // to eight threads finishes them.
    constexpr int kTasks = 8;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> done{0};
    for (int i = 0; i < kTasks; ++i)
        rt.spawn_blocking([&] {
            std::unique_lock lock(mu);
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kTasks; })) ++done;
        });
    std::promise<void> worker_ran;
    rt.spawn([&] { worker_ran.set_value(); });
    EXPECT_EQ(worker_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    vexlo::testing::eventually([&] { return done.load() >= kTasks; });
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_GE(rt.blocking_threads(), 1u);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheOthers) {
    Runtime rt(1);
    rt.spawn([] { throw std::runtime_error("task failed"); });
    rt.spawn_blocking([] { throw 7; });
    std::promise<void> after;
    rt.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(EventBus, EveryWindowGetsEachEventUntilItLeaves) {
    EventBus bus;
    std::vector<std::string> a, b;
    auto ia = bus.subscribe([&](const std::string& n, const std::string& p) { a.push_back(n + " " + p); });
    bus.subscribe([&](const std::string& n, const std::string&) {
        b.push_back(n);
        throw std::runtime_error("a window that fails does not stop the others");
    });
    bus.emit("activity", "{\"tasks\":[]}");
    bus.unsubscribe(ia);
    bus.emit("notice-clear", "{\"key\":\"low-disk\"}");
    EXPECT_EQ(a, (std::vector<std::string>{"activity {\"tasks\":[]}"}));
    EXPECT_EQ(b, (std::vector<std::string>{"activity", "notice-clear"}));
}

TEST(ManagedState, FirstRegistrationWins) {
    ManagedState m;
    EXPECT_FALSE(m.get<FindJob>());
    auto first = std::make_shared<FindJob>();
    EXPECT_TRUE(m.manage(first));
    EXPECT_FALSE(m.manage(std::make_shared<FindJob>()));
    EXPECT_EQ(m.get<FindJob>(), first);
}

TEST(SchemeRouter, RoutesByTheFirstSegment) {
    const std::pair<std::string_view, std::string_view> segments[] = {
        {"/", ""}, {"", ""}, {"/grid/7/extra", "grid"}, {"//video//7//", "video"}, {"/GRID/5", "GRID"}, {"face", "face"},
    };
    for (auto [path, seg] : segments) EXPECT_EQ(SchemeRouter::first_segment(path), seg) << path;

    ManagedState m;
    SchemeRouter router(m);
    router.route("tile", [](std::shared_ptr<AppState>, const SchemeRequest&, Responder r) { r(status_response(502)); });
    router.route("edit", [](std::shared_ptr<AppState>, const SchemeRequest&, Responder) { throw std::runtime_error("x"); });
    auto answer = [&](std::string path) {
        int code = 0;
        int calls = 0;
        router.handle(SchemeRequest{path, std::nullopt, {}}, [&](SchemeResponse r) {
            code = r.status;
            ++calls;
        });
        EXPECT_EQ(calls, 1) << path;
        return code;
    };
    EXPECT_EQ(answer("/tile/1/2/3"), 503);  // before the state exists
    m.manage(testing::test_state());
    EXPECT_EQ(answer("/tile/1/2/3"), 502);
    EXPECT_EQ(answer("/grid/1"), 404);  // no thumbnail route yet
    EXPECT_EQ(answer("/edit/1"), 500);
    router.fallback([](std::shared_ptr<AppState>, const SchemeRequest&, Responder r) { r(status_response(204)); });
    EXPECT_EQ(answer("/"), 204);

    SchemeRequest req{"/video/1", std::nullopt, {{"Range", "bytes=0-"}}};
    EXPECT_EQ(req.header("range"), "bytes=0-");
    EXPECT_FALSE(req.header("host"));
}

}  // namespace
}  // namespace vexlo::app
