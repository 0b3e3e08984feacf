// Folder commands, folder states, scan commands, removable drives and the
// network rescan period.
#include "vexlo/app/import_commands.hpp"

#include <algorithm>

#include "intake.hpp"
#include "vexlo/app/app_state.hpp"
#include "vexlo/app/autoscan.hpp"
#include "vexlo/app/command_table.hpp"
#include "vexlo/app/drives.hpp"
#include "vexlo/app/folder_states.hpp"
#include "vexlo/app/scan_jobs.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/json_records.hpp"

namespace vexlo::app {

namespace {

using core::VexloError;

Reply folders_reply(const core::Result<std::vector<core::Folder>>& folders) {
    if (!folders) return Reply::failure(folders.error());
    return Reply::value(core::dump(core::ordered_json(*folders)));
}

// A library folder is named by its full path (or is a cloud-library root); a
// relative path would follow whatever the working folder happens to be.
core::Status check_folder_path(const std::string& path) {
    const bool whole = !path.empty() && path.find('\0') == std::string::npos &&
                       (path.front() == '/' || core::cloudlib::is_cloud(path));
    if (whole) return {};
    return core::fail(VexloError::invalid("Choose a folder by its full path."));
}

core::Result<std::int64_t> add_library_folder(const index::Db& db, const std::string& path) {
    if (auto ok = check_folder_path(path); !ok) return core::fail(ok.error());
    return db.add_folder(path);
}

void register_folder_commands(CommandTable& t) {
    t.handle("list_folders", [](Invocation& inv) { return folders_reply(inv.state->db.list_folders()); });
    t.handle("add_folder", [](Invocation& inv) {
        auto id = add_library_folder(inv.state->db, inv.args.text("path"));
        return id ? Reply::value(std::to_string(*id)) : Reply::failure(id.error());
    });
    t.handle("remove_folder", [](Invocation& inv) {
        const std::int64_t id = inv.args.i64("id");
        intake::forget_folder(*inv.state, id);
        auto removed = inv.state->db.remove_folder(id);
        return removed ? Reply::null() : Reply::failure(removed.error());
    });
    t.handle("folder_states", [](Invocation& inv) {
        auto folders = inv.state->db.list_folders();
        if (!folders) return Reply::failure_text(folders.error().log_form());
        return Reply::value(to_json(folder_probes().states(*folders)));
    });
    t.handle("import_available", [](Invocation&) { return Reply::value(drives::to_json(drives::removable_roots())); });
    t.handle("set_network_rescan", [](Invocation& inv) {
        const auto minutes = inv.args.opt_u64("minutes");
        std::optional<AutoScan::Duration> period;
        if (minutes && *minutes >= 1) period = std::chrono::duration_cast<AutoScan::Duration>(std::chrono::minutes(*minutes));
        inv.autoscan->set_network_period(period);
        return Reply::null();
    });
}

void register_scan_commands(CommandTable& t) {
    t.handle("scan_folders", [](Invocation& inv) {
        std::vector<std::int64_t> ids;
        bool cloud = false;
        for (const std::string& path : inv.args.text_list("paths")) {
            auto id = add_library_folder(inv.state->db, path);
            if (!id) return Reply::failure(id.error());
            if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
            cloud = cloud || core::cloudlib::is_cloud(path);
        }
        // The Photos-library watcher is not built on this platform: nothing to start for `cloud`.
        (void)cloud;
        const bool queued = ids.empty() ? false : request_scan(inv.app, inv.state, ids);
        return Reply::value(scan_start_json(ids, queued));
    });
    t.handle("start_scan", [](Invocation& inv) {
        auto guard = inv.state->scan_gate.try_start();
        if (!guard) return Reply::failure(VexloError::busy("a scan is already running"));
        std::vector<std::int64_t> ids;
        if (auto id = inv.args.opt_i64("folderId")) {
            ids.push_back(*id);
        } else {
            auto folders = inv.state->db.list_folders();
            if (!folders) return Reply::failure(folders.error());  // the guard goes: the gate is free again
            for (const core::Folder& f : *folders) ids.push_back(f.id);
        }
        spawn_scan_job(inv.app, inv.state, std::move(*guard), std::move(ids), inv.args.opt_bool("full").value_or(false));
        return Reply::null();
    });
    t.handle("cancel_scan", [](Invocation& inv) {
        inv.state->scan_cancel->store(true, std::memory_order_release);
        intake::clear(*inv.state);
        return Reply::null();
    });
}

}  // namespace

void register_import_commands(CommandTable& t) {
    register_folder_commands(t);
    register_scan_commands(t);
}

}  // namespace vexlo::app
