// The sync-folder commands: reading and setting the sync folder, its subfolder
// and the folders that feed it, and running the copy on a thread of its own
// that feeds the activity list and the latest-item strip and ends with
// "master-copy-done".
#include "vexlo/app/sync/sync_commands.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "vexlo/app/shell/activity_feed.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/sync/sync_copy.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::app {

namespace {

namespace fs = std::filesystem;
using core::VexloError;
using index::copier::CopyProgress;

// Every report maps to Running, the last one included; the task is ended by copy_job through
// finish, not from here.
core::TaskUpdate task_update(const CopyProgress& p) {
    core::TaskUpdate u;
    u.kind = core::TaskKind::CopyToMaster;
    u.state = core::RunState::Running;
    u.done = p.done;
    u.total = p.total;
    u.bytes_done = p.bytes_done;
    // A total of 0 bytes is left unset, so the task shows no byte total instead of an amount
    // copied out of 0.
    if (p.bytes_total > 0) u.bytes_total = p.bytes_total;
    if (p.phase == index::copier::Phase::Checking) u.note = "Checking what was synced";
    return u;
}

// Announces each photo once, as it starts being copied.
class LatestAnnouncer {
public:
    LatestAnnouncer(App& app, index::Db db) : app_(app), db_(std::move(db)) {}

    // Progress reports repeat the same id while a photo is being copied, so last_ filters them.
    // Reports of 7, 7, none, 7 announce photo 7 twice, because the empty one clears last_.
    void operator()(const std::optional<std::int64_t>& current) {
        if (!current) {
            last_.reset();
            return;
        }
        if (last_ == current) return;
        // Set before the lookup, so a photo that can't be loaded is not queried again on each
        // further report of the same id.
        last_ = current;
        auto photo = index::PhotoStore(db_).get_photo(*current);
        // The outer test covers a failed query, the inner one a photo that is not there. Both skip
        // the announcement and leave the copy running.
        if (!photo || !*photo) return;
        const core::Photo& p = **photo;
        std::string folder;
        // A folder that can't be read leaves the text empty; the photo is announced all the same.
        if (auto f = index::FolderStore(db_).get_folder(p.folder_id); f && *f) folder = (*f)->path;
        // File names on disk are plain bytes and need not be valid UTF-8, which JSON text has to
        // be.
        const std::string name = core::lossy_utf8(fs::path(p.path).filename().string());
        app_.emit("analysis-latest",
                  core::json::write(index::scanner::LatestItem{p.id, p.mtime, p.size, name, folder, p.meta.kind}));
    }

private:
    App& app_;
    index::Db db_;
    std::optional<std::int64_t> last_;
};

// Body of the copy thread. It expects copy_job to be claimed already by copy_to_master and gives
// the claim back itself, whether the copy worked or failed.
void copy_job(App& app, const std::shared_ptr<AppState>& state) {
    LatestAnnouncer announce(app, state->db);
    const auto master = index::SyncStore(state->db).master_folder();
    // With no sync folder, or one that can't be read, no job record is written, but the copier
    // still runs and its report or error is the outcome. The same flag guards begin and end, so
    // they stay paired.
    const bool recorded = master && *master;
    if (recorded) job_records::begin(state->jobs.get(), "sync", **master);
    // Stopping goes through the flag in copy_job; the thread's own stop token is not looked at.
    auto report = index::copier::run(state->db, state->copy_job->stop_requested, [&](const CopyProgress& p) {
        activity_feed::apply(*state->activity, {task_update(p)});
        announce(p.current);
    });
    if (recorded) job_records::end(state->jobs.get(), "sync");
    state->activity->finish(core::TaskKind::CopyToMaster);
    // The claim is released before the event goes out, so a listener that starts a new sync on
    // "master-copy-done" is not refused as already running.
    state->copy_job->finish();
    if (!report) {
        std::fprintf(stderr, "[sync] the copy ended: %s\n", report.error().log_form().c_str());
        // A failed copy still sends the event, with null in place of a report, so that a waiting
        // listener learns of the end. The reason goes to stderr alone.
        app.emit("master-copy-done", "null");
        return;
    }
    app.emit("master-copy-done", core::json::write(*report));
}

// Success here means that the thread was started; the result of the copy comes later with the
// event.
core::Status copy_to_master(const commands::exports::In<"copy_to_master">& in) {
    AppState& state = in.state();
    // The sentence itself is the answer (a busy error would name the scan).
    if (!state.copy_job->try_start())
        return core::fail(VexloError::invalid("a sync into the sync folder is already running"));
    App& app = in.app();
    auto shared = in.shared_state();
    // The job holds its own share of the state, but only a reference to the app, which therefore
    // has to outlive the thread.
    auto started = app.jobs().start("vexlo-sync", [&app, shared](std::stop_token) { copy_job(app, shared); });
    // Without a thread copy_job never runs, so the claim is given back here; otherwise every later
    // sync would be refused.
    if (!started) state.copy_job->finish();
    return started;
}

}  // namespace

// The In type of a handler's parameter names the command it answers, so on needs no separate name.
void register_sync_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"get_master_folder">& in) { return index::SyncStore(in.state().db).master_folder(); });
    t.on([](const In<"set_master_folder">& in) -> core::Status {
        const auto& path = in.get<"path">();
        // The sync folder is written into: it must be a folder now.
        struct stat st {};
        // An absent path skips the check and goes to the store as it is. stat follows symbolic
        // links, so a link to a folder is accepted, and st is read only after stat succeeded.
        if (path && (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            return core::fail(core::VexloError::not_found(*path));
        return index::SyncStore(in.state().db).set_master_folder(path);
    });
    t.on([](const In<"get_sync_subfolder">& in) { return index::SyncStore(in.state().db).sync_subfolder(); });
    t.on([](const In<"set_sync_subfolder">& in) {
        return index::SyncStore(in.state().db).set_sync_subfolder(in.get<"name">());
    });
    t.on([](const In<"copy_to_master">& in) { return copy_to_master(in); });
    t.on([](const In<"stop_master_copy">& in) {
        in.state().copy_job->stop();
        return core::Status{};
    });
    t.on([](const In<"master_copy_status">& in) {
        return index::copier::status(in.state().db, in.state().copy_job->running);
    });
    t.on([](const commands::imports::In<"set_folder_feeds">& in) {
        const index::Db& db = in.state().db;
        const bool feeds = in.get<"feeds">();
        // The write has to happen inside the callback for the undo entry to cover it; the label
        // follows the direction of the change.
        return db.undoable(feeds ? "Started syncing from a folder" : "Stopped syncing from a folder", false,
                           [&] { return index::SyncStore(db).set_folder_feeds(in.get<"id">(), feeds); });
    });
}

}  // namespace vexlo::app
