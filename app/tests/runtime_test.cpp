/*
 * Checks the ground the commands stand on: Runtime's two kinds of threads, event delivery through
 * EventBus, the one-object-per-type store ManagedState, and request routing through SchemeRouter.
 * The threaded tests hold a task or a sink at a chosen point with promises and condition
 * variables, so the overlap they are about really happens. Events are delivered on the thread that
 * emits them, which lets a test block an emitter from inside a sink. The router uses ManagedState
 * for each request, so the same route answers differently before and after AppState is registered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "vexlo/app/search/find.hpp"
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
            // The time limit turns a pool that is too small into a failure instead of a hang. With
            // seven threads, arrived would stop at 7 until one task gave up uncounted, so done
            // could not reach 8.
            if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kTasks; })) ++done;
        });
    std::promise<void> worker_ran;
    // The single worker must stay free for ordinary tasks while the blocking ones wait for each
    // other.
    rt.spawn([&] { worker_ran.set_value(); });
    EXPECT_EQ(worker_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    vexlo::testing::eventually([&] { return done.load() >= kTasks; });
    EXPECT_EQ(done.load(), kTasks);
    EXPECT_GE(rt.blocking_threads(), 1u);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheOthers) {
    Runtime rt(1);
    rt.spawn([] { throw std::runtime_error("task failed"); });
    // An int is thrown on purpose: a handler for std::exception alone would miss it, and an
    // exception that leaves a thread ends the whole process.
    rt.spawn_blocking([] { throw 7; });
    std::promise<void> after;
    // There is one worker, so this task can only run if that thread outlived the exception.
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

TEST(EventBus, SinksRunOutsideTheLockAndLeavingWaitsForARunningDelivery) {
    EventBus bus;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    auto slow = bus.subscribe([&](const std::string& n, const std::string&) {
        // Other events must pass straight through. The notice-clear below is emitted by the thread
        // that later calls release, so waiting here for it would block the test for good.
        if (n != "activity") return;
        entered.set_value();
        released.wait();
        ++calls;
    });
    std::thread first([&] { bus.emit("activity", "{}"); });
    // Goes on only when the slow sink is certainly inside its call.
    entered.get_future().wait();
    // Another thread emits, subscribes and leaves while the slow sink runs.
    std::atomic<int> quick = 0;
    // These three calls would deadlock if the bus held its lock while a sink runs.
    auto other = bus.subscribe([&](const std::string&, const std::string&) { ++quick; });
    bus.emit("notice-clear", "{}");
    EXPECT_EQ(quick, 1);
    bus.unsubscribe(other);
    // Leaving waits for the delivery that is running.
    auto left = std::async(std::launch::async, [&] { bus.unsubscribe(slow); });
    // Still waiting after 50 ms means that unsubscribe has not returned while the sink is held.
    EXPECT_EQ(left.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    left.get();
    first.join();
    EXPECT_EQ(calls, 1);
    bus.emit("activity", "{}");
    EXPECT_EQ(calls, 1);

    // A sink may leave from inside its own call.
    std::uint64_t self = 0;
    int self_calls = 0;
    // The id is captured by reference because it is known only once subscribe has returned.
    // Waiting for a running delivery would never end here, since that delivery is the caller
    // itself.
    self = bus.subscribe([&](const std::string&, const std::string&) {
        ++self_calls;
        bus.unsubscribe(self);
    });
    bus.emit("activity", "{}");
    bus.emit("activity", "{}");
    EXPECT_EQ(self_calls, 1);
}

TEST(ManagedState, FirstRegistrationWins) {
    ManagedState m;
    EXPECT_FALSE(m.get<find::FindJob>());
    auto first = std::make_shared<find::FindJob>();
    EXPECT_TRUE(m.manage(first));
    EXPECT_FALSE(m.manage(std::make_shared<find::FindJob>()));
    EXPECT_EQ(m.get<find::FindJob>(), first);
}

TEST(SchemeRouter, RoutesByTheFirstSegment) {
    // Leading and doubled slashes are skipped, the case is kept, and a path without any slash is
    // its own segment.
    const std::pair<std::string_view, std::string_view> segments[] = {
        {"/", ""},           {"", ""},         {"/grid/7/extra", "grid"}, {"//video//7//", "video"},
        {"/GRID/5", "GRID"}, {"face", "face"},
    };
    for (auto [path, seg] : segments) EXPECT_EQ(SchemeRouter::first_segment(path), seg) << path;

    ManagedState m;
    SchemeRouter router(m);
    router.route("tile", [](std::shared_ptr<AppState>, const SchemeRequest&, Responder r) { r(status_response(502)); });
    router.route("edit",
                 [](std::shared_ptr<AppState>, const SchemeRequest&, Responder) { throw std::runtime_error("x"); });
    auto answer = [&](std::string path) {
        int code = 0;
        int calls = 0;
        router.handle(SchemeRequest{path, std::nullopt, {}}, [&](SchemeResponse r) {
            code = r.status;
            ++calls;
        });
        // Each request gets exactly one answer, also when the handler throws without touching its
        // responder. The locals are captured by reference, so the answer must come before handle
        // returns.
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
    // Header names match in any case, and a header that was not sent gives an empty result.
    EXPECT_EQ(req.header("range"), "bytes=0-");
    EXPECT_FALSE(req.header("host"));
}

}  // namespace
}  // namespace vexlo::app
