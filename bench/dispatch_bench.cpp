// IPC dispatch: name matching, a sync call, argument checking and the round
// trip of an async call through the run time's blocking pool.
#include <benchmark/benchmark.h>

#include <future>

#include <cstdlib>

#include "vexlo/app/search/find.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/library.hpp"
#include "vexlo/app/shell/dispatcher.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace {

using namespace vexlo::app;

// Posted tasks run at once on the thread that posts them, so replies need no event loop.
class NullShell : public Shell {
public:
    void post_main(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    vexlo::core::Status show_window(const WindowConfig&) override { return {}; }
};

// Member order matters: app is built on shell, and dispatcher on app and table.
struct Bench {
    NullShell shell;
    App app{shell, AppOptions{{"vexlo"}, {}}};
    // The handlers do next to no work, so the time measured is that of the dispatch around them.
    std::shared_ptr<CommandTable> table = [] {
        auto t = std::make_shared<CommandTable>();
        t->on(
            [](const commands::library::In<"list_photos">& in) -> vexlo::core::Result<std::vector<vexlo::core::Photo>> {
                // A limit above 0 gives an empty list, anything else one default photo; the
                // benchmark below asks for 200 and so gets the empty list.
                return std::vector<vexlo::core::Photo>(std::size_t(in.get<"limit">() > 0 ? 0 : 1));
            });
        t->handle("tag_usage", [](Invocation&) { return Reply::null(); });
        t->handle("get_effort", [](Invocation&) { return Reply::value("2"); });
        return t;
    }();
    Dispatcher dispatcher{app, table};
};

// Shared by all benchmarks here: state that one of them registers is still there for the next.
Bench& bench() {
    static Bench b;
    return b;
}

void BM_FindKnownName(benchmark::State& state) {
    auto& d = bench().dispatcher;
    for (auto _ : state) benchmark::DoNotOptimize(d.find("list_day_groups"));
}
BENCHMARK(BM_FindKnownName);

// Differs from the known name only in the last of its 15 letters, so neither the length nor the
// first letters can rule it out.
void BM_FindUnknownNameOfATableLength(benchmark::State& state) {
    auto& d = bench().dispatcher;
    for (auto _ : state) benchmark::DoNotOptimize(d.find("list_day_groupz"));
}
BENCHMARK(BM_FindUnknownNameOfATableLength);

// A miss of five letters, to set beside the 15-letter one above.
void BM_FindShortUnknownName(benchmark::State& state) {
    auto& d = bench().dispatcher;
    for (auto _ : state) benchmark::DoNotOptimize(d.find("undos"));
}
BENCHMARK(BM_FindShortUnknownName);

void BM_SyncCallWithoutArguments(benchmark::State& state) {
    auto& d = bench().dispatcher;
    for (auto _ : state) {
        std::string out;
        // The reply is written to a local by reference and read right after, which relies on this
        // command answering before dispatch returns.
        d.dispatch(Call{"get_effort", "{}"}, [&](Reply r) { out = std::move(r.json); });
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SyncCallWithoutArguments);

// list_photos with every view-filter key: eleven parameters checked and read.
void BM_SyncCallWithAViewFilter(benchmark::State& state) {
    auto& b = bench();
    b.app.managed().manage(std::make_shared<find::FindJob>());
    const std::string args = R"({"offset":0,"limit":200,"order":"newest","folderId":3,"kind":"photo",)"
                             R"("bounds":{"south":1,"west":2,"north":3,"east":4},"maxId":9000,)"
                             R"("since":0,"until":1700000000,"search":false})";
    // The state parameter needs a registered AppState over a real library.
    static bool registered = [&] {
        char tmpl[] = "/tmp/vexlo-bench-XXXXXX";
        std::string dir = ::mkdtemp(tmpl);
        auto db = vexlo::index::Db::open(dir + "/vexlo.db");
        if (db) b.app.managed().manage(std::make_shared<AppState>(*db));
        return db.has_value();
    }();
    if (!registered) {
        state.SkipWithError("no library");
        return;
    }
    for (auto _ : state) {
        std::string out;
        b.dispatcher.dispatch(Call{"list_photos", args}, [&](Reply r) { out = std::move(r.json); });
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SyncCallWithAViewFilter);

void BM_AsyncRoundTrip(benchmark::State& state) {
    auto& b = bench();
    for (auto _ : state) {
        // A promise can be set only once, so each round needs its own. The wait keeps it in scope
        // until the reply has come, perhaps from another thread.
        std::promise<void> done;
        b.dispatcher.dispatch(Call{"tag_usage", R"({"ids":[1,2,3]})"}, [&](Reply) { done.set_value(); });
        done.get_future().wait();
    }
}
// The calling thread mostly sleeps in wait(), so its CPU time would leave out most of the round
// trip.
BENCHMARK(BM_AsyncRoundTrip)->UseRealTime();

}  // namespace
