// Folder commands, folder states, scan commands, removable drives and the
// network rescan period.
#include "vexlo/app/scan/import_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "intake.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/argument_range.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/scan/photoslib.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

namespace {

using core::VexloError;

// A library folder is named by its full path (or is a cloud-library root); a
// relative path would follow whatever the working folder happens to be.
core::Status check_folder_path(const std::string& path) {
    // The embedded NUL is refused because the system calls further on take a C string and would
    // stop at it: "/a", NUL, "b" would be looked up as "/a". A cloud-library root passes without a
    // leading slash.
    const bool whole = !path.empty() && path.find('\0') == std::string::npos &&
                       (path.front() == '/' || core::cloudlib::is_cloud(path));
    if (whole) return {};
    return core::fail(VexloError::invalid("Choose a folder by its full path."));
}

}  // namespace

// Gives one spelling to each folder: links, "." and ".." are resolved, so "/photos/../photos/a"
// and "/photos/a" come back as the same string, provided no link changes the way.
// add_library_folder stores that string, and open_folder builds a source's key from it. A
// cloud-library root comes back unchanged and reaches neither realpath nor stat, as it need not be
// a path on disk.
core::Result<std::string> canonical_folder(const std::string& path) {
    if (auto ok = check_folder_path(path); !ok) return core::fail(ok.error());
    if (core::cloudlib::is_cloud(path)) return path;
    // PATH_MAX counts the closing NUL, so the longest path taken has PATH_MAX - 1 characters.
    if (path.size() >= PATH_MAX) return core::fail(VexloError::invalid("That folder's path is too long."));
    // realpath writes up to PATH_MAX bytes here and is told no size, so the buffer must not be
    // made smaller.
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        // A refused permission or a read error keeps its own error, since the folder may well be
        // there. The other causes, such as a missing part of the path or a loop of links, are
        // reported as not found.
        if (errno == EACCES || errno == EIO) return core::fail(VexloError::from_errno(errno));
        return core::fail(VexloError::not_found(path));
    }
    struct stat st {};
    // realpath also succeeds for a plain file, so the kind is checked separately.
    if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return core::fail(VexloError::not_found(path));
    return std::string(resolved);
}

namespace {

// The way into the library shared by add_folder and scan_folders, so both store the canonical path
// and refuse the same inputs.
core::Result<std::int64_t> add_library_folder(const index::Db& db, const std::string& path) {
    auto canonical = canonical_folder(path);
    if (!canonical) return core::fail(canonical.error());
    return index::FolderStore(db).add_folder(*canonical);
}

void register_folder_commands(CommandTable& t) {
    using commands::imports::In;
    t.on([](const In<"list_folders">& in) { return index::FolderStore(in.state().db).list_folders(); });
    t.on([](const In<"add_folder">& in) { return add_library_folder(in.state().db, in.get<"path">()); });
    t.on([](const In<"remove_folder">& in) {
        const std::int64_t id = in.get<"id">();
        // The intake lets go of the folder first, while the folder's row still exists; the row is
        // removed after that.
        intake::forget_folder(in.state(), id);
        return index::FolderStore(in.state().db).remove_folder(id);
    });
    t.on([](const In<"folder_states">& in) -> core::Result<std::vector<FolderState>> {
        auto folders = index::FolderStore(in.state().db).list_folders();
        if (!folders) return core::fail(commands::as_log_form(folders.error()));
        auto states = in.state().folder_probes->states(*folders);
        // The probes answer first, then the recorded scan problems are applied to that same list
        // in place. The list returned is the combined one.
        in.state().scan_problems->apply(states);
        return states;
    });
    t.on([](const In<"import_available">&) { return drives::removable_roots(); });
    t.on([](const In<"set_network_rescan">& in) {
        const auto& minutes = in.get<"minutes">();
        // A week at most: far beyond any choice of the settings, and far from
        // where the worker's clock would overflow.
        if (minutes)
            if (auto st = within_range<std::uint32_t>(*minutes, 0, 10080,
                                                      "The rescan period must be between 1 and 10080 minutes.");
                !st)
                return st;
        // Stays empty when no minutes are given and also for 0, which passes the range check
        // above. So 30 gives a period of thirty minutes, 0 gives none, and 10081 has already been
        // refused.
        std::optional<AutoScan::Duration> period;
        if (minutes && *minutes >= 1)
            period = std::chrono::duration_cast<AutoScan::Duration>(std::chrono::minutes(*minutes));
        in.autoscan().set_network_period(period);
        return core::Status{};
    });
}

void register_scan_commands(CommandTable& t) {
    using commands::imports::In;
    // Adds every path to the library, then asks for one scan of them all. A path that fails ends
    // the command before a scan is requested, but folders added by earlier turns of the loop stay
    // in the library.
    t.on([](const In<"scan_folders">& in) -> core::Result<ScanStart> {
        std::vector<std::int64_t> ids;
        bool cloud = false;
        for (const std::string& path : in.get<"paths">()) {
            auto id = add_library_folder(in.state().db, path);
            if (!id) return core::fail(id.error());
            // Ids are compared, not paths, since two spellings can lead to one folder. The order
            // of first mention is kept.
            if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
            cloud = cloud || core::cloudlib::is_cloud(path);
        }
        // No paths means nothing to scan: the answer is an empty list with nothing queued.
        if (ids.empty()) return ScanStart{std::move(ids), false};
        auto queued = request_scan(in.app(), in.shared_state(), ids);
        if (!queued) return core::fail(queued.error());
        if (cloud) photoslib::watch_photos_library(in.app());
        // The ids are moved only here, because request_scan above still needed them.
        return ScanStart{std::move(ids), *queued};
    });
    t.on([](const In<"start_scan">& in) -> core::Status {
        // The gate is taken before the folders are listed, so a second start is turned away at
        // once. The guard then moves into the job.
        auto guard = in.state().scan_gate.try_start();
        if (!guard) return core::fail(VexloError::busy("a scan is already running"));
        std::vector<std::int64_t> ids;
        // With a folder id only that folder is scanned, without one every folder of the library
        // is. A missing "full" counts as false.
        if (const auto& id = in.get<"folderId">()) {
            ids.push_back(*id);
        } else {
            auto folders = index::FolderStore(in.state().db).list_folders();
            if (!folders) return core::fail(folders.error());  // the guard goes: the gate is free again
            for (const core::Folder& f : *folders) ids.push_back(f.id);
        }
        return spawn_scan_job(in.app(), in.shared_state(), std::move(*guard), std::move(ids),
                              in.get<"full">().value_or(false));
    });
    // The user asks for files that once stopped the program to be read again:
    // their marks go and they are read as new files.
    t.on([](const In<"read_again">& in) -> core::Result<std::uint64_t> {
        const AppState& state = in.state();
        auto marked = index::unreadable_among(state.db, in.get<"ids">());
        if (!marked) return core::fail(marked.error());
        std::vector<index::scanner::Candidate> again;
        for (const auto& [id, reason] : *marked) {
            auto photo = index::PhotoStore(state.db).get_photo(id);
            if (!photo) return core::fail(photo.error());
            // A photo that has gone from the library since is passed over and not counted.
            if (!*photo) continue;
            const core::Photo& p = **photo;
            // The mark goes before the file is queued, and a failure here returns before anything
            // is enqueued. Marks cleared by earlier turns of the loop stay cleared.
            if (state.reads)
                if (auto cleared = state.reads->read_again(p.path); !cleared) return core::fail(cleared.error());
            if (state.thumbs) state.thumbs->forget_failures(id);
            again.push_back(index::scanner::Candidate{p.path, p.folder_id, p.size, p.mtime, false, p.meta.kind});
        }
        // Counted before the move below, which takes the list's contents away.
        const std::uint64_t count = again.size();
        intake::enqueue(state, std::move(again));
        return count;
    });
    t.on([](const In<"cancel_scan">& in) {
        // The flag goes up before the queue is emptied, so a running scan can already see the stop
        // while its waiting files are cleared.
        in.state().scan_cancel->store(true, std::memory_order_release);
        intake::clear(in.state());
        return core::Status{};
    });
}

}  // namespace

void register_import_commands(CommandTable& t) {
    register_folder_commands(t);
    register_scan_commands(t);
    importer::register_import_source_commands(t);
}

}  // namespace vexlo::app
