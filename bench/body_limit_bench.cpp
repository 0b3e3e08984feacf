// Memory of a command whose body is over the size limit: the dispatcher
// refuses it unread, so the peak stays where the received bytes put it. The
// anchor is the same body read by the argument parser, as every command
// body was before the limit; the ratio is refused peak / parsed peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/payload.hpp"
#include "vexlo/app/shell/body_limits.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/shell/dispatcher.hpp"

namespace {

using namespace vexlo::app;

class NullShell : public Shell {
public:
    void post_main(std::function<void()> task) override { task(); }
    void request_exit(int) override {}
    vexlo::core::Status show_window(const WindowConfig&) override { return {}; }
};

// Resident kB from /proc/self/status ("VmRSS" or the peak "VmHWM").
long status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Growth of the resident peak while `work` runs, in MB.
template <class F>
double peak_growth_mb(F&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the current size
    const long before = status_kb("VmRSS");
    work();
    return double(std::max(0L, status_kb("VmHWM") - before)) / 1024.0;
}

// An id list of about `bytes` bytes: "[100000,100001,...]".
std::string id_list(std::size_t bytes) {
    std::string s = "{\"ids\":[";
    for (long id = 100000; s.size() + 8 < bytes; ++id) s += std::to_string(id) + ",";
    s += "1]}";
    return s;
}

void BM_OversizedBodyRefused(benchmark::State& state) {
    NullShell shell;
    App app{shell, AppOptions{{"vexlo"}, {}}};
    auto table = std::make_shared<CommandTable>();
    table->handle("hide_photos", [](Invocation&) { return Reply::null(); });
    Dispatcher dispatcher{app, table};
    const std::string body = id_list(std::size_t(state.range(0)) << 20);

    double refused = 0, parsed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Call call{"hide_photos", body};  // the bytes as a host has received them
        state.ResumeTiming();
        refused = peak_growth_mb([&] {
            bool ok = true;
            dispatcher.dispatch(std::move(call), [&](Reply r) { ok = r.ok; });
            benchmark::DoNotOptimize(ok);
        });
    }
    // The anchor, once: the same bytes read as arguments.
    parsed = peak_growth_mb([&] { benchmark::DoNotOptimize(Payload::parse(body).find("ids")); });
    state.counters["body_MB"] = double(body.size()) / (1 << 20);
    state.counters["refused_peak_MB"] = refused;
    state.counters["parsed_peak_MB"] = parsed;
    state.counters["ratio"] = parsed > 0 ? refused / parsed : 0;
}
BENCHMARK(BM_OversizedBodyRefused)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
