// The structured search: a plan of people, remembered places, dates and an
// optional description; its narrowing to library items; the one search run
// at a time with its close look at the pictures; and the matching of asked
// names to people and places.
//
// Thread safety: FindState and FindJob are shared by every command thread;
// each field says how it is guarded (lock order: hits before shown). The
// functions are safe to call from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/analysis/vectors.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/app/search/find_records.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/geo/area.hpp"

namespace vexlo::index {
class Db;
struct NamedPerson;
}  // namespace vexlo::index
namespace vexlo::analysis {
class AnalysisService;
}

namespace vexlo::app::find {

inline constexpr const char* kPlaceForgotten = "That place is no longer remembered. Ask again and choose it again.";
inline constexpr const char* kNothingMore = "There is nothing more to show.";
inline constexpr const char* kSearchRunning = "Another search is already running.";

using Areas = std::map<std::string, geo::Area>;

// The areas of the places offered so far, by key; it only grows.
struct FindState {
    std::mutex mu;
    Areas areas;
    Areas copy() {
        std::lock_guard lock(mu);
        return areas;
    }
};

// The one search job of the process.
struct FindJob {
    std::mutex shown_mu;
    std::pair<std::uint64_t, std::vector<std::int64_t>> shown;  // run, ids it showed
    std::mutex secs_mu;
    double secs_per_picture = 0.4;
    std::atomic<std::uint64_t> latest_run{0};
    std::mutex hits_mu;
    std::vector<analysis::vectors::Hit> hits;  // of the latest close look, best first
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
};

// The ids of the items that fit the plan, without repeats: the rows of the
// first query, then the new ids of each further place. Ignores `contents`.
core::Result<std::vector<std::int64_t>> narrow(const index::Db& db, const Areas& areas, const FindPlan& plan);

// The number of located items inside an area (dates and people ignored).
core::Result<std::uint64_t> photos_in(const index::Db& db, const geo::Area& area);

// Exact matches of the trimmed, lower-cased name; without one (and unless
// exact) the people with a word that begins with it.
PersonMatch match_person(const std::string& asked, const std::vector<index::NamedPerson>& people, bool exact);

core::Result<FindPrep> find_prepare(const index::Db& db, const Areas& areas, FindJob& job, const FindPlan& plan);

// Scores one photo against the description; the search's close look, or a
// stand-in in tests.
// The photo's file is read beneath its library folder.
using Scorer = std::function<core::Result<float>(const std::string& thumb_root, std::int64_t id, std::int64_t mtime,
                                                 std::int64_t size, const core::LibraryPath& file)>;

struct RunContext {
    const index::Db& db;
    std::string thumb_root;
    FindJob& job;
    Areas areas;
    // Null while the search model is not loaded; given the trimmed
    // description, the scorer of one picture or the analysis error.
    std::function<core::Result<Scorer>(const std::string& contents)> scorer_for;
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// One run: the caller has claimed job.running and cleared job.stop.
core::Result<FindResult> run_plan(const RunContext& ctx, const FindPlan& plan, std::optional<std::uint64_t> limit);

core::Result<std::uint64_t> find_more(const index::Db& db, FindJob& job, std::uint64_t run, std::uint64_t count);
core::Result<std::uint64_t> find_show(const index::Db& db, FindJob& job, std::uint64_t run);

// Workers of the close look: parallelism - 1, from 1 to 8; 3 when unknown.
unsigned look_workers();

}  // namespace vexlo::app::find
