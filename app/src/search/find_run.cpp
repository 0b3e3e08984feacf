// The search run: narrowing, then either showing what fits or looking closely
// at every fitting photo on worker threads; and the commands that show more
// of the latest run or show it again.
#include <algorithm>
#include <chrono>
#include <compare>
#include <limits>
#include <thread>

#include "vexlo/analysis/search.hpp"
#include "vexlo/analysis/service.hpp"
#include "vexlo/app/search/find.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::find {

namespace {

using analysis::vectors::Hit;

core::VexloError said(const char* text) { return core::VexloError::invalid(text); }

struct Look {
    std::vector<Hit> hits;  // in the order the pictures finished
    std::uint64_t failed = 0;
};

// Scores the photos on worker threads and returns when they have all ended, which is what lets the
// workers use these locals by reference. Each worker draws the next index from a shared counter,
// so no photo is looked at twice and a slow one holds up only its own worker.
Look look_closely(const RunContext& ctx, const Scorer& score, const std::vector<core::Photo>& photos) {
    const std::uint64_t total = photos.size();
    if (ctx.progress) ctx.progress(0, total);
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> failed{0};
    std::mutex hits_mu;
    std::vector<Hit> hits;
    // Folder paths are read here, once: the workers share no database reads.
    std::vector<core::Result<core::LibraryPath>> files;
    index::FolderPaths folders(ctx.db);
    // Slot i belongs to photo i. A path that cannot be read is kept as an error in its slot, so
    // the positions still match, and that photo later counts as failed.
    for (const auto& p : photos) files.push_back(folders.of(p));
    auto work = [&] {
        // Tested between pictures, so one already begun is finished and its score is kept.
        while (!ctx.job.stop.load(std::memory_order_acquire)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= photos.size()) return;
            const core::Photo& p = photos[i];
            auto s = files[i] ? score(ctx.thumb_root, p.id, p.mtime, p.size, *files[i])
                              : core::Result<float>(core::fail(files[i].error()));
            if (s) {
                std::lock_guard lock(hits_mu);
                hits.push_back({p.id, *s});
            } else {
                failed.fetch_add(1);  // one picture that cannot be looked at does not end the run
            }
            // The counter returns its old value, so adding 1 gives each finished picture its own
            // number from 1 up, and exactly one worker sees the total. With 12 pictures, progress
            // is reported at 5, 10 and 12, after the 0 at the start.
            const std::uint64_t d = done.fetch_add(1) + 1;
            if (ctx.progress && (d == total || d % 5 == 0)) ctx.progress(d, total);
        }
    };
    {
        core::ThreadGroup workers("search");
        unsigned started = 0;
        for (unsigned w = 0; w < look_workers(); ++w)
            if (workers.start("search-look-" + std::to_string(w), [&](std::stop_token) { work(); })) ++started;
        // If no thread could be started, the calling thread does all the work itself.
        if (started == 0) work();
        workers.stop();  // the workers end on their own; this joins them
    }
    // The workers are joined by now, so the hits can be moved without the lock.
    return {std::move(hits), failed.load()};
}

}  // namespace

unsigned look_workers() {
    const unsigned n = core::usable_cpus().value_or(0);
    // Handled first because 0 - 1 would wrap round in unsigned arithmetic. Below, one CPU is left
    // free within limits: 4 CPUs give 3 workers, 1 still gives 1, and 16 give 8.
    if (n == 0) return 3;
    return std::clamp(n - 1, 1u, 8u);
}

// Without words to look for, everything that was narrowed is shown at once; otherwise the photos
// are scored and the standouts shown. Both ways store the hits first, then take a new run number,
// then record what is shown under that number, which find_more and find_show check.
core::Result<FindResult> run_plan(const RunContext& ctx, const FindPlan& plan, std::optional<std::uint64_t> limit) {
    auto ids = narrow(ctx.db, ctx.areas, plan);
    if (!ids) return core::fail(ids.error());
    FindJob& job = ctx.job;
    const std::string contents(plan.contents ? core::trim_white_space(*plan.contents) : std::string_view());
    FindResult result;
    result.narrowed = ids->size();

    if (contents.empty()) {
        // An empty result leaves the stored search hits as they were.
        if (!ids->empty())
            if (auto s = index::SwitchStore(ctx.db).set_search_hits(*ids); !s) return core::fail(s.error());
        {
            std::lock_guard lock(job.hits_mu);
            // Everything is already shown, so find_more has nothing to add for this run.
            job.hits.clear();
        }
        result.run = job.latest_run.fetch_add(1) + 1;
        {
            std::lock_guard lock(job.shown_mu);
            job.shown = {result.run, *ids};
        }
        result.shown = ids->size();
        return result;
    }

    if (!ctx.scorer_for) return core::fail(said(analysis::kSearchNotReady));
    auto score = ctx.scorer_for(contents);
    if (!score) return core::fail(score.error());
    // Capped before the cast, since a huge limit would otherwise turn negative and be read as no
    // limit.
    const std::int64_t most =
        limit ? static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, std::numeric_limits<std::int64_t>::max()))
              : -1;  // SQLite reads a negative limit as none
    auto photos = index::BrowseStore(ctx.db).photos_among(*ids, true, most);
    if (!photos) return core::fail(photos.error());
    auto counts = index::PhotoStore(ctx.db).kind_counts(*ids);
    if (!counts) return core::fail(counts.error());
    const auto present = static_cast<std::uint64_t>(counts->first);

    const auto began = std::chrono::steady_clock::now();
    Look look = look_closely(ctx, *score, *photos);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
    // Only a run with at least 20 scored pictures updates the pace that find_prepare reports. It
    // is wall time over all workers together: 40 pictures in 10 seconds give 0.25, however many
    // workers shared them.
    if (look.hits.size() >= 20) {
        std::lock_guard lock(job.secs_mu);
        job.secs_per_picture = elapsed.count() / static_cast<double>(look.hits.size());
    }
    // Best score first, with equal scores left in finishing order. strong_order ranks NaN too,
    // where a plain comparison would break the consistent order that sorting requires.
    std::stable_sort(look.hits.begin(), look.hits.end(),
                     [](const Hit& a, const Hit& b) { return std::strong_order(a.score, b.score) > 0; });
    result.looked_at = look.hits.size();
    {
        std::lock_guard lock(job.hits_mu);
        // A copy of the full sorted list, made before the hits are moved into keep_standouts. It
        // lets find_more go past the standouts.
        job.hits = look.hits;
    }
    result.run = job.latest_run.fetch_add(1) + 1;
    std::vector<std::int64_t> standouts;
    for (const auto& h : analysis::search::keep_standouts(std::move(look.hits)).hits) standouts.push_back(h.id);
    if (!standouts.empty())
        if (auto s = index::SwitchStore(ctx.db).set_search_hits(standouts); !s) return core::fail(s.error());
    result.shown = standouts.size();
    {
        std::lock_guard lock(job.shown_mu);
        job.shown = {result.run, std::move(standouts)};
    }
    // With 100 narrowed, 90 present, 50 taken under the limit and 2 failed, unchecked is 100 - 90
    // + 2 = 12 and left_out is 90 - 50 = 40. Pictures not reached because of a stop are in neither
    // number.
    result.unchecked = result.narrowed - present + look.failed;
    result.left_out = present - photos->size();
    result.stopped = job.stop.load();
    return result;
}

// The count is measured from the best hit and is not added to what is shown: 30 shows the best 30,
// those already on view included. A count above the number of hits is cut to that number.
core::Result<std::uint64_t> find_more(const index::Db& db, FindJob& job, std::uint64_t run, std::uint64_t count) {
    if (run != job.latest_run.load())
        return core::fail(said("That search is no longer the latest one. Ask again to see more."));
    std::lock_guard hits_lock(job.hits_mu);
    if (count == 0 || job.hits.empty()) return core::fail(said(kNothingMore));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, job.hits.size()));
    std::vector<std::int64_t> ids;
    ids.reserve(n);
    for (std::size_t i = 0; i < n; ++i) ids.push_back(job.hits[i].id);
    if (auto s = index::SwitchStore(db).set_search_hits(ids); !s) return core::fail(s.error());
    // Taken while hits_mu is still held. Code that needs both locks must take them in this order,
    // or two threads could block each other.
    std::lock_guard shown_lock(job.shown_mu);
    job.shown = {run, std::move(ids)};
    return std::uint64_t{n};
}

core::Result<std::uint64_t> find_show(const index::Db& db, FindJob& job, std::uint64_t run) {
    std::lock_guard lock(job.shown_mu);
    // Both numbers are compared because a run raises latest_run before it records its shown
    // photos, so for a moment the two differ.
    if (run != job.shown.first || run != job.latest_run.load())
        return core::fail(said("That search is no longer the latest one. Ask again to see its photos."));
    if (job.shown.second.empty()) return core::fail(said("That search has no photos to show."));
    if (auto s = index::SwitchStore(db).set_search_hits(job.shown.second); !s) return core::fail(s.error());
    return std::uint64_t{job.shown.second.size()};
}

}  // namespace vexlo::app::find
