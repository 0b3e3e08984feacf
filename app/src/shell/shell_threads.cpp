/*
 * Holds the shell's background work: the one-second activity loop, the ten-second performance log,
 * and the upkeep of caches, thumbnails and facet counts. Each start_ function hands Background a
 * named closure that owns what it needs, and the repeating ones pace themselves with the Sleeper
 * they are given. ActivityLoop::turn gathers figures through the functions in ActivityInputs,
 * folds them into the shared Activity and emits a snapshot when its emitter asks for one. The loop
 * objects live inside their closures, so what one turn remembers is there for the next.
 */
#include "vexlo/app/shell/shell_threads.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include <fmt/format.h>

#include "vexlo/app/shell/events.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

using core::RunState;
using core::TaskKind;

namespace {

// Waiting counts as busy too, so PerfLoop does not close a run while a task is merely held up.
bool busy(const core::Snapshot& s) {
    return std::any_of(s.tasks.begin(), s.tasks.end(), [](const core::TaskSnapshot& t) {
        return t.state == RunState::Running || t.state == RunState::Waiting;
    });
}

constexpr std::string_view kLowDiskNotice = "low-disk";

void emit_quietly(const EmitFn& emit, EventName event, std::string payload) {
    // A failed emission is ignored: the loop goes on.
    try {
        if (emit) emit(event, std::move(payload));
    } catch (...) {
    }
}

}  // namespace

// No answer means unknown, either because there is no cache folder or because its disk cannot be
// measured; low_disk then leaves the notice as it is.
std::optional<std::uint64_t> cache_free_space() {
    auto dir = core::cloudlib::cache_dir();
    if (!dir) return std::nullopt;
    auto free = index::inbox::free_space(*dir);
    if (!free) return std::nullopt;
    return *free;
}

std::string low_disk_text(std::uint64_t free_bytes) {
    return fmt::format(
        "Your disk has only {:.1f} GB free, so pictures can't be downloaded from iCloud. Free up some space.",
        double(free_bytes) / double(kGiB));
}

// Wires the loop to the real sources. Since each source is a function, a caller can build
// ActivityInputs with other ones. The intake source is not set here, and intake_run does nothing
// until it is.
ActivityInputs ActivityInputs::standard(EmitFn emit, std::shared_ptr<StatusSlots> slots,
                                        std::shared_ptr<core::Activity> activity) {
    return ActivityInputs{std::move(emit),
                          std::move(slots),
                          std::move(activity),
                          [] { return core::cloudlib::fetch_failures(); },
                          cache_free_space,
                          [] { return index::cloud::meter().snapshot(); },
                          []() -> const index::working::WorkMeter& { return index::working::meter(); }};
}

// Raises or clears the low-disk notice, with separate limits for the two, kLowDiskRaise and
// kLowDiskClear. While the notice is shown, the failure count plays no part and the free space is
// measured every turn.
void ActivityLoop::low_disk(std::uint64_t failures) {
    if (!notice_shown_) {
        // The disk is looked at only after a new failed fetch.
        if (failures <= previous_failures_) return;
        auto free = in_.free_space();
        if (!free || *free >= kLowDiskRaise) return;
        emit_quietly(in_.emit, "notice",
                     core::json::write(Notice{std::string(kLowDiskNotice), NoticeKind::Problem, low_disk_text(*free)}));
        notice_shown_ = true;
        return;
    }
    auto free = in_.free_space();
    // An unknown amount of free space does not clear the notice.
    if (!free || *free < kLowDiskClear) return;
    emit_quietly(in_.emit, "notice-clear", core::json::write(NoticeKey{std::string(kLowDiskNotice)}));
    notice_shown_ = false;
}

void ActivityLoop::cloud_wait() {
    const index::cloud::CloudCounts counts = in_.cloud();
    if (counts.found != 0) {
        core::TaskUpdate u{TaskKind::CloudWait,  RunState::Running,  counts.arrived, counts.found,
                           counts.bytes_arrived, counts.bytes_found, std::nullopt};
        // Waiting is tested before Done and needs both a fetch waiting now and one that has waited
        // longer than kCloudWaitingAfterMs. With 4 of 10 arrived and no long wait the state stays
        // Running; with 10 of 10 it becomes Done.
        if (counts.waiting_now > 0 && counts.longest_waiting_ms > kCloudWaitingAfterMs)
            u.state = RunState::Waiting;
        else if (counts.arrived >= counts.found)
            u.state = RunState::Done;
        activity_feed::apply(*in_.activity, {std::move(u)});
    }
    // The item list is set even when nothing was found, so old entries do not linger.
    in_.activity->set_items(TaskKind::CloudWait, activity_feed::feed_waiting(counts.waiting, kWaitingShown));
}

void ActivityLoop::intake_run() {
    if (!in_.intake) return;
    const activity_feed::IntakeRun run = in_.intake();
    // With 50 in total, 49 stored is live and 50 stored is not. An empty intake, with a total of
    // 0, is not live either.
    const bool live = run.total > 0 && run.stored < run.total;
    if (!live && !reading_) return;  // an ended run is told once
    auto updates = activity_feed::from_intake(run);
    if (updates.empty())
        in_.activity->finish(TaskKind::Read);  // the intake was emptied: a cancelled scan
    else
        activity_feed::apply(*in_.activity, std::move(updates));
    reading_ = live;
}

// One pass of the loop. The steps that feed Activity come before the snapshot, so that what is
// emitted holds this turn's figures.
void ActivityLoop::turn() {
    const std::uint64_t failures = in_.fetch_failures();
    low_disk(failures);
    std::optional<AnalysisStatus> search;
    std::optional<PeopleStatus> faces;
    {
        // Code that holds both locks must take analysis_mu before people_mu, or two threads could
        // block each other. The values are copied out so that the locks are free again before
        // Activity is updated.
        std::lock_guard a(in_.slots->analysis_mu);
        std::lock_guard p(in_.slots->people_mu);
        search = in_.slots->analysis;
        faces = in_.slots->people;
    }
    activity_feed::apply_analysis(*in_.activity, search, faces);
    cloud_wait();
    intake_run();
    activity_feed::feed_current(*in_.activity, in_.work(), kCurrentAfterMs);
    const core::Snapshot snapshot = in_.activity->snapshot();
    if (emitter_.should_emit(snapshot)) emit_quietly(in_.emit, "activity", core::json::write(snapshot));
    // Stored last, because low_disk compares the new count with the one from the turn before. A
    // failure seen while there is room enough is thereby used up and raises no notice later.
    previous_failures_ = failures;
}

PerfLoop::PerfLoop(std::shared_ptr<core::Activity> activity, Writer write)
    : activity_(std::move(activity)), write_(std::move(write)) {}

// Logs a run from its first photos to its rest. With reported_ at 0 and 40 photos done, it writes
// the start line and the report line and remembers 40; a later turn with 40 still done writes the
// timeline once no task is busy.
void PerfLoop::turn(const core::perf::PerfReport& report) {
    // Without an Activity nothing counts as working, so a run ends at the first turn that brings
    // no new photos.
    const bool working = activity_ && busy(activity_->snapshot());
    if (report.photos_done != reported_) {
        if (reported_ == 0)
            write_(fmt::format("[perf] RUN STARTED: {} of {} workers ({})", report.workers, report.max_workers,
                               report.level_name));
        write_(report.line());
        reported_ = report.photos_done;
    } else if (reported_ != 0 && !working) {
        // The run has come to rest: its timeline, then fresh counters.
        write_(report.timeline());
        core::perf::reset();
        // Goes back to zero together with the counters, so that the next photo done opens a new
        // run.
        reported_ = 0;
    }
}

void trim_cloud_cache(const std::filesystem::path& folder) { core::cloudlib::trim(folder, kCloudCacheBudget); }

void prefetch_thumbnails(const index::Db& db, const image::ThumbService& thumbs) {
    auto rows = index::BrowseStore(db).list_photos(0, std::int64_t(kPrefetchRows));
    // Prefetching is only a help, so a failed read is dropped without a message.
    if (!rows) return;
    thumbs.prefetch(prefetch_newest(db, *rows));
}

void prune_thumbnails_now(const std::filesystem::path& thumbs_dir, const index::Db& db) {
    const auto pruned = image::thumbs::prune_thumbnails(
        thumbs_dir.string(), [&db]() -> core::Result<std::set<image::thumbs::KeyTriple>> {
            auto keys = index::PhotoStore(db).thumbnail_keys();
            // A failed read is passed on as an error. An empty set would instead say that no
            // thumbnail is in use.
            if (!keys) return core::fail(keys.error());
            return std::set<image::thumbs::KeyTriple>(keys->begin(), keys->end());
        });
    if (pruned.files != 0)
        std::fprintf(stderr, "[thumbs] %llu unused thumbnails deleted (%llu MB)\n",
                     static_cast<unsigned long long>(pruned.files),
                     static_cast<unsigned long long>(pruned.bytes / 1'000'000));
}

core::Status start_cloud_trim(Background& bg, std::filesystem::path folder) {
    return bg.start("vexlo-cache-trim", [folder = std::move(folder)](const Sleeper&) { trim_cloud_cache(folder); });
}

core::Status start_prefetch(Background& bg, index::Db db, std::shared_ptr<image::ThumbService> thumbs) {
    return bg.start("vexlo-prefetch", [db = std::move(db), thumbs = std::move(thumbs)](const Sleeper&) {
        if (thumbs) prefetch_thumbnails(db, *thumbs);
    });
}

core::Status start_activity(Background& bg, ActivityInputs inputs) {
    return bg.start("vexlo-activity", [inputs = std::move(inputs)](const Sleeper& sleep) {
        ActivityLoop loop(inputs);
        run_every(sleep, std::chrono::seconds(1), [&] { loop.turn(); });
    });
}

core::Status start_perf(Background& bg, std::shared_ptr<core::Activity> activity) {
    return bg.start("vexlo-perf", [activity = std::move(activity)](const Sleeper& sleep) {
        PerfLoop loop(activity, [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
        run_every(sleep, std::chrono::seconds(10), [&] { loop.turn(); });
    });
}

core::Status start_prune(Background& bg, std::filesystem::path thumbs_dir, index::Db db) {
    return bg.start("vexlo-prune", [thumbs_dir = std::move(thumbs_dir), db = std::move(db)](const Sleeper& sleep) {
        // The wait keeps the pruning out of the first minute, and a false answer from the sleeper
        // skips it altogether.
        if (sleep(std::chrono::seconds(60))) prune_thumbnails_now(thumbs_dir, db);
    });
}

core::Status start_facet_warmup(Background& bg, index::Db db) {
    return bg.start("vexlo-facets", [db = std::move(db)](const Sleeper& sleep) {
        // A sleep of zero length serves as a question whether to go on, so the long count can stop
        // midway.
        const auto go_on = [&] { return sleep(std::chrono::milliseconds(0)); };
        // At once, then now and then, so that the copy kept in the file stays near the rows.
        do {
            // The error is printed only if the task is still to go on; a count cut short by the
            // stop is not reported as a failed read.
            if (auto st = index::FacetStore(db).prepare_facet_counts(go_on); !st && go_on())
                std::fprintf(stderr, "[facets] the rows cannot be read ahead: %s\n", st.error().log_form().c_str());
        } while (sleep(std::chrono::minutes(1)));
    });
}

}  // namespace vexlo::app
