// Setting and clearing each filter switch on a generated library with machine
// tags, people, picks, user tags and sharing codes: one iteration turns the
// switch on (filling its hit table and rebuilding the search hits) and off
// again. "with_two_on" sets the machine-tag switch while the camera and
// missing-location switches are on, so that the rebuild intersects three tables.
//
// Rows: VEXLO_BENCH_ROWS (default 100000).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <functional>

#include "bench_library.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"

namespace {

using vexlo::bench::library;
using vexlo::core::Status;
using vexlo::index::Db;

using Toggle = std::function<Status(const Db&, bool on)>;

// The time of an iteration covers both directions. Ending with the switch off gives the next
// iteration the same starting state. The clear is not tried when the set has failed.
void set_and_clear(benchmark::State& state, const Toggle& toggle) {
    const Db& db = library().db();
    for (auto _ : state) {
        if (!toggle(db, true) || !toggle(db, false)) state.SkipWithError("switch failed");
    }
}

template <class T>
std::optional<T> when(bool on, T value) {
    // An empty optional is what the filter setters below take to clear a switch, so one call
    // serves both directions.
    return on ? std::optional<T>{std::move(value)} : std::nullopt;
}

}  // namespace

// The library must exist before anything else here, since its row count shapes the search results
// and the benchmarks use its database.
int main(int argc, char** argv) {
    if (!library().make({.rows = vexlo::bench::rows_from_env(), .sidebar = true})) return 1;

    // A tenth of the library as search results.
    std::vector<std::int64_t> results;
    // Takes ids 1, 11, 21 and so on: with 100,000 rows the last is 99,991, which makes 10,000
    // results.
    for (std::int64_t id = 1; id <= library().rows(); id += 10) results.push_back(id);

    using vexlo::core::UserTagFilter;
    // Each entry pairs the name shown in the report with a function that turns one switch on or
    // off, so a new switch needs only a new entry.
    const std::vector<std::pair<const char*, Toggle>> switches = {
        {"search_results",
         [&](const Db& d, bool on) {
             // The only switch with separate calls for setting and clearing. The list is captured
             // by reference, so it must outlive the benchmark runs.
             return on ? vexlo::index::SwitchStore(d).set_search_hits(results)
                       : vexlo::index::SwitchStore(d).clear_search_hits();
         }},
        {"machine_tag",
         [](const Db& d, bool on) {
             return vexlo::index::SwitchStore(d).set_tag_filter(when(on, std::string("tag0")));
         }},
        {"person", [](const Db& d,
                      bool on) { return vexlo::index::SwitchStore(d).set_person_filter(when(on, std::int64_t{1})); }},
        {"camera",
         [](const Db& d, bool on) {
             return vexlo::index::SwitchStore(d).set_camera_filter(when(on, std::string("vendor:Nikon")));
         }},
        {"missing_location",
         [](const Db& d, bool on) {
             return vexlo::index::SwitchStore(d).set_missing_filter(when(on, std::string("location")));
         }},
        {"private",
         [](const Db& d, bool on) {
             return vexlo::index::SwitchStore(d).set_share_filter(when(on, std::string("private")));
         }},
        {"user_tag",
         [](const Db& d, bool on) {
             return vexlo::index::UserTagStore(d).set_user_tag_filter(when(on, UserTagFilter::tag("utag0")));
         }},
        {"picked",
         [](const Db& d, bool on) {
             // Goes through the same setter as the user_tag entry, with a different filter value.
             return vexlo::index::UserTagStore(d).set_user_tag_filter(when(on, UserTagFilter::picked()));
         }},
    };
    for (const auto& [name, toggle] : switches) {
        // The function and its toggle are copied into the registration, giving names such as
        // set_and_clear/camera.
        benchmark::RegisterBenchmark(fmt::format("set_and_clear/{}", name).c_str(), set_and_clear, toggle)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("set_and_clear/machine_tag/with_two_on", [](benchmark::State& state) {
        const Db& db = library().db();
        // Both are set before the timed loop starts inside set_and_clear, so their own cost is not
        // measured, only that of the third switch on top of them.
        if (!vexlo::index::SwitchStore(db).set_camera_filter(std::string("vendor:Nikon")) ||
            !vexlo::index::SwitchStore(db).set_missing_filter(std::string("location"))) {
            state.SkipWithError("switch failed");
            return;
        }
        set_and_clear(state, [](const Db& d, bool on) {
            return vexlo::index::SwitchStore(d).set_tag_filter(when(on, std::string("tag0")));
        });
        // The filters are set on the shared library, so they are taken off again; otherwise
        // whatever uses it next would start with two switches on.
        if (!vexlo::index::SwitchStore(db).set_camera_filter(std::nullopt) ||
            !vexlo::index::SwitchStore(db).set_missing_filter(std::nullopt))
            state.SkipWithError("clearing the switches failed");
    })->Unit(benchmark::kMillisecond);

    // Comes after the last registration, and while main still holds the results list that the
    // search_results entry refers to.
    return vexlo::bench::run_benchmarks(argc, argv);
}
