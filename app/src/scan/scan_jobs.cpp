/*
 * Runs folder scans one job at a time behind a gate. request_scan starts a job, adds the ids to
 * the running job's queue, or leaves them to a thread that waits for the gate. ScanJob works
 * through its batch and then takes queued ids until none come; cloud roots are scanned through
 * their provider, other folders are walked and their files handed to the intake in batches. The
 * jobs share one cancel flag, which each new job resets. Progress, errors and the end of a job go
 * out as events.
 */
#include "vexlo/app/scan/scan_jobs.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "intake.hpp"
#include "vexlo/app/shell/activity_feed.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/shell/library_disk.hpp"
#include "vexlo/core/disk_room.hpp"
#include "vexlo/app/shell/runtime.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/cloud/cloud_scan.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/library_paths.hpp"

namespace vexlo::app {

using core::VexloError;
using index::scanner::ScanGuard;

namespace {

// 200 tries with pauses of 10 ms mean that request_scan can hold its caller for about two seconds
// before it hands the rest to a waiting thread.
constexpr int kRequestTries = 200;
constexpr std::chrono::milliseconds kRequestPause{10};
constexpr std::chrono::milliseconds kWaitingPoll{50};
constexpr std::int64_t kPrefetchCount = 500;

// Ends the queue's running mark however the job ends; declared after the
// guard, so the queue stops taking ids before the gate is released.
struct JobEnd {
    index::queue::ScanQueue queue;
    ~JobEnd() { queue.finish(); }
};

class ScanJob {
public:
    ScanJob(App& app, std::shared_ptr<AppState> state, bool full)
        : app_(app), state_(std::move(state)), cancel_(*state_->scan_cancel), full_(full) {}

    void run(std::vector<std::int64_t> batch) {
        for (;;) {
            for (std::int64_t id : batch) {
                if (cancelled()) break;
                if (!scan_folder(id)) break;
            }
            if (cancelled() || stopped_full_) break;
            // Ids that were queued while this batch ran are scanned by the same job, under the
            // same gate.
            batch = state_->scan_queue.next_batch();
            if (batch.empty()) break;
        }
        end();
    }

    // After a failure escaped: the one "scan-done" is still sent.
    void end() {
        // run calls this at its end, and spawn_scan_job calls it again after an exception. The
        // flag is set before the other steps, so a failure inside end() cannot lead to a second
        // event.
        if (done_sent_) return;
        done_sent_ = true;
        // Has to come before the reading() check below, which would otherwise still count the
        // files of the cancelled scan.
        if (cancelled()) intake::clear(*state_);
        if (state_->activity) {
            state_->activity->finish(core::TaskKind::Scan);
            // The read task goes on while the pipeline stores what the walk handed over.
            if (!intake::reading(*state_)) state_->activity->finish(core::TaskKind::Read);
        }
        app_.emit("scan-done", core::json::write(ScanDone{folders_, found_}));
        intake::wake_services(*state_);
        if (state_->thumbs) {
            if (auto newest = index::BrowseStore(state_->db).list_photos(0, kPrefetchCount))
                state_->thumbs->prefetch(prefetch_newest(state_->db, *newest));
        }
    }

private:
    bool cancelled() const { return cancel_.load(std::memory_order_acquire); }

    void report(const index::scanner::ScanProgress& p) {
        if (state_->activity) {
            const auto cloud = index::cloud::meter().snapshot();
            activity_feed::apply(*state_->activity, activity_feed::from_scan(p, cloud.bytes_read));
        }
        app_.emit("scan-progress", core::json::write(p));
    }

    void error_event(std::int64_t id, const std::string& message) {
        app_.emit("scan-error", core::json::write(ScanErrorEvent{id, message}));
    }

    // The library's disk is full: this folder's scan stops with the sentence
    // and the job ends; the folder shows the error state until a scan goes through.
    void stop_full(std::int64_t id) {
        stopped_full_ = true;
        // The mark also records that the sentence was sent, so further scans on a full disk do not
        // repeat it until a successful walk clears the mark.
        if (state_->scan_problems->has(id)) return;
        state_->scan_problems->mark(id);
        const auto need = room_needed(core::room::reserve(state_->db.folder()), intake::waiting(*state_));
        error_event(id, core::room::scan_stopped_full(need).text());
    }

    // False when the folder's scan was cancelled or the library's disk is full (the batch is left).
    bool scan_folder(std::int64_t id) {
        const index::Db& db = state_->db;
        if (db.disk_full()) {
            stop_full(id);
            return false;
        }
        const auto on_progress = [this](const index::scanner::ScanProgress& p) { report(p); };

        // A failed or empty lookup is not reported here: the id goes on to the walk below, and an
        // error from there is.
        auto folder = index::FolderStore(db).get_folder(id);
        if (folder && *folder) {
            if (auto provider = core::cloudlib::provider_of_root((*folder)->path)) {
                auto totals = index::cloudscan::scan_library(db, id, *provider, cancel_, on_progress);
                if (!totals) {
                    error_event(id, totals.error().user_message());
                    // True although this folder failed, so that the rest of the batch is still
                    // scanned.
                    return true;
                }
                if (totals->stopped) return false;
                found_ += totals->added + totals->updated + totals->unchanged;
                ++folders_;
                return true;
            }
        }

        // cancel_ and state_->scan_cancel are the same atomic, so the store in the callback stops
        // this walk and also ends the job, whose end() then clears the intake.
        auto walk = index::scanner::walk_folder_streaming(
            db, id, full_, cancel_, on_progress, [this](std::vector<index::scanner::Candidate> batch) {
                // Nothing more can be stored: the walk stops and drops what it found.
                if (state_->db.disk_full()) state_->scan_cancel->store(true, std::memory_order_release);
                intake::enqueue(*state_, std::move(batch));
            });
        if (!walk) {
            std::optional<std::string> path;
            // The path only serves the wording of the message. If the folder cannot be read again,
            // it stays empty and the error's own text is used.
            if (auto again = index::FolderStore(db).get_folder(id); again && *again) path = (*again)->path;
            error_event(id, scan_error_message(walk.error(), path));
            return true;
        }
        if (walk->counts.cancelled) {
            // A full disk stops the walk through the cancel flag too, so this check decides
            // whether the folder gets the full-disk sentence or just ends as cancelled.
            if (db.disk_full()) stop_full(id);
            return false;
        }
        // Cancelled walks have returned by now, so finish_walk does not get a partial list of seen
        // files. The problem mark goes only when this succeeds and the disk still has room.
        if (auto marked = index::scanner::finish_walk(db, *walk); !marked)
            error_event(id, marked.error().user_message());
        else if (!db.disk_full())
            state_->scan_problems->clear(id);
        found_ += walk->seen.size();
        ++folders_;
        return true;
    }

    App& app_;
    std::shared_ptr<AppState> state_;
    // Refers to the atomic that state_ holds, so state_ is declared first: the constructor reads
    // through it to bind this.
    const std::atomic<bool>& cancel_;
    bool full_;
    std::uint64_t folders_ = 0;
    std::uint64_t found_ = 0;
    bool done_sent_ = false;
    bool stopped_full_ = false;
};

bool stat_succeeds(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Each round tries the gate first and then the queue, and ids that the queue refuses go into the
// next round. With two tries, a busy gate and ids 4 and 5 of which the queue takes only 4, the
// result is LeftOver with 5 in left and queued true.
Placed place_folders(std::vector<std::int64_t> ids, const index::scanner::ScanGate& gate,
                     index::queue::ScanQueue& queue, int tries, std::chrono::milliseconds pause,
                     const StartJob& start) {
    Placed out;
    for (int used = 0;;) {
        // Running out of ids counts as Placed even on the last try. An empty list from the caller
        // ends here too, without touching the gate.
        if (used == tries || ids.empty()) {
            out.kind = ids.empty() ? Placed::Case::Placed : Placed::Case::LeftOver;
            out.left = std::move(ids);
            return out;
        }
        if (auto guard = gate.try_start()) {
            start(std::move(ids), std::move(*guard));
            out.kind = Placed::Case::Started;
            return out;
        }
        ++used;
        std::vector<std::int64_t> rest;
        for (std::int64_t id : ids) {
            if (queue.push(id))
                out.queued = true;
            else
                rest.push_back(id);
        }
        ids = std::move(rest);
        if (!ids.empty()) std::this_thread::sleep_for(pause);
    }
}

// True when some ids joined a running job, when a waiting thread took the rest, or when the app is
// closing and the request is dropped. False when a new job took all of them at once, or there were
// none.
core::Result<bool> request_scan(App& app, const std::shared_ptr<AppState>& state,
                                std::vector<std::int64_t> folder_ids) {
    if (state->closing->load()) return true;
    // Stays ok when no job is started, so the check below fails only for a start that was tried.
    core::Status started;
    Placed placed = place_folders(std::move(folder_ids), state->scan_gate, state->scan_queue, kRequestTries,
                                  kRequestPause, [&](std::vector<std::int64_t> ids, ScanGuard guard) {
                                      started = spawn_scan_job(app, state, std::move(guard), std::move(ids), false);
                                  });
    if (!started) return core::fail(started.error());
    if (placed.kind != Placed::Case::LeftOver) return placed.queued;

    // These ids wait for a job of their own, however long the running one takes.
    auto waiting = app.jobs().start("scan-wait", [&app, state,
                                                  ids = std::move(placed.left)](std::stop_token stop) mutable {
        while (!state->closing->load() && !stop.stop_requested()) {
            // The gate alone is tried here, not the queue, so these ids get in only after the
            // running job has released its guard.
            if (auto guard = state->scan_gate.try_start()) {
                if (auto job = spawn_scan_job(app, state, std::move(*guard), std::move(ids), false); !job)
                    std::fprintf(stderr, "[scan] could not start the scan job: %s\n", job.error().log_form().c_str());
                return;
            }
            core::sleep_unless_stopped(stop, kWaitingPoll);
        }
    });
    if (!waiting) return core::fail(waiting.error());
    return true;
}

core::Status spawn_scan_job(App& app, const std::shared_ptr<AppState>& state, ScanGuard guard,
                            std::vector<std::int64_t> folder_ids, bool full) {
    if (state->closing->load()) return {};  // dropping the guard frees the gate
    // The caller's guard keeps other scan jobs out, so the flag is free to reset. A cancel left
    // over from the last job would otherwise end this one before its first folder.
    state->scan_cancel->store(false, std::memory_order_release);
    // Done before the thread starts; JobEnd undoes it when the job ends, or the finish call below
    // when the job could not start.
    state->scan_queue.start_job();
    auto started = app.jobs().start("scan-job", [&app, state, guard = std::move(guard), ids = std::move(folder_ids),
                                                 full](std::stop_token) mutable {
        // Locals are destroyed in reverse order: first the job, then the queue's running mark
        // ends, and the gate opens last.
        ScanGuard gate = std::move(guard);
        JobEnd end{state->scan_queue};
        ScanJob job(app, state, full);
        // After a failure the one "scan-done" still goes out.
        const auto end_after = [&](const char* what) {
            std::fprintf(stderr, "[scan] the scan job failed%s%s\n", *what ? ": " : "", what);
            // end() can throw as well; that second failure is swallowed so that the guard and
            // JobEnd are still released in order.
            try {
                job.end();
            } catch (...) {
            }
        };
        try {
            job.run(std::move(ids));
        } catch (const std::exception& e) {
            end_after(e.what());
        } catch (...) {
            end_after("");
        }
    });
    if (!started) state->scan_queue.finish();  // the guard went with the job that never ran
    return started;
}

// Only a NotFound error with a known path gets a sentence of its own. If the path lies on a
// removable volume whose root cannot be reached, the volume is named as not connected; if the root
// is there, the folder itself is reported as missing.
std::string scan_error_message(const VexloError& error, const std::optional<std::string>& path,
                               const std::vector<std::string>& volume_folders) {
    if (!path || error.kind() != VexloError::Kind::NotFound) return error.user_message();
    if (auto volume = drives::removable_root(*path, volume_folders); volume && !stat_succeeds(volume->root))
        return "Vexlo can't reach " + *path + ": " + volume->name + " is not connected.";
    return "Vexlo can't find " + *path + ". It may have been moved, renamed or deleted.";
}

std::string scan_error_message(const VexloError& error, const std::optional<std::string>& path) {
    return scan_error_message(error, path, drives::volume_folders());
}

// Keeps the order of the given photos, and leaves out videos and photos whose file path cannot be
// resolved.
std::vector<image::ThumbService::PrefetchItem> prefetch_newest(const index::Db& db,
                                                               const std::vector<core::Photo>& photos) {
    std::vector<image::ThumbService::PrefetchItem> out;
    index::FolderPaths folders(db);
    for (const core::Photo& p : photos) {
        if (p.meta.kind != core::MediaKind::Photo) continue;
        auto file = folders.of(p);
        if (file) out.push_back({image::ThumbClass::Grid, p.id, p.mtime, p.size, std::move(*file)});
    }
    return out;
}

void stop_scans(AppState& state) {
    // closing is set before the cancel flag, so a scan requested after the cancel is turned away
    // instead of resetting the flag.
    state.closing->store(true);
    if (state.scan_cancel) state.scan_cancel->store(true, std::memory_order_release);
}

}  // namespace vexlo::app
