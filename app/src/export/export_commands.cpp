/*
 * Estimates, checks and runs exports of library photos to a folder or a zip file. Options arrive
 * as words and are parsed first; the estimate and the real run then build their plan with the same
 * planner. A run is checked completely before it takes the single export slot, and then works in a
 * background job. That job reports progress through ProgressFeed and leaves its result in the
 * shared ExportState, whose mutex guards the last result. The commands to show and to fetch the
 * result read it from there.
 */
#include "vexlo/app/export/export_commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "vexlo/app/shell/activity_feed.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/handoff/system_opener.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
using core::VexloError;
using index::exporting::ExportOptions;
using index::exporting::ExportPlan;
using index::exporting::ExportTo;

namespace {

core::Status refuse(const char* sentence) { return core::fail(VexloError::invalid(sentence)); }

std::string trimmed(const std::string& s) { return std::string(core::trim_white_space(s)); }

// Uses lstat, so a link counts as present even when its target is gone. False can also mean that a
// folder above could not be searched.
bool can_look_up(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// True when base is the folder itself or lies beneath it. The added slash keeps "/pics2" from
// counting as inside "/pics". A folder of "/" normalises to empty text, so each absolute base is
// inside it.
bool inside(const std::string& base, const std::string& folder) {
    const std::string b = norm(base);
    const std::string f = norm(folder);
    return b == f || b.starts_with(fmt::format("{}/", f));
}

// The path with every link of its existing part resolved.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(path, ec);
    // On an error the path comes back as it was given, so the checks still have its text to
    // compare.
    return ec ? path : r.string();
}

}  // namespace

// Turns the words sent by the caller into export options. An unknown word is refused and not
// replaced by a default, so a misspelt choice cannot quietly give a different export.
core::Result<ExportOptions> OptionsDto::parse() const {
    ExportOptions o;
    if (size == "smaller")
        o.smaller_edge = 2048;
    else if (size != "original")
        return core::fail(VexloError::invalid("That size of copy is not known."));
    if (names == "date-first")
        o.date_first = true;
    else if (names != "keep")
        return core::fail(VexloError::invalid("That way of naming files is not known."));
    if (layout == "year-date")
        o.layout = 0;
    else if (layout == "year-month")
        o.layout = 1;
    else if (layout == "flat")
        o.layout = 2;
    else if (layout == "vexlo")
        o.layout = index::exporting::kLayoutLibraryTree;
    else
        return core::fail(VexloError::invalid("That way of filing photos is not known."));
    o.to_jpg = to_jpg;
    o.include_private = include_private;
    o.include_hidden = include_hidden;
    o.list_file = list_file;
    return o;
}

// Gives a form for comparing paths, not for opening them: bad UTF-8 is replaced and backslashes
// become slashes. "/a\b/" becomes "/a/b", and "/" becomes empty text.
std::string norm(const std::string& path) {
    std::string s = core::lossy_utf8(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Works out what an export would hold without writing anything. The plan gives the items and what
// the options leave out; the loop below counts what the selection itself contains.
core::Result<Estimate> build_estimate(const index::Db& db, const std::vector<std::int64_t>& ids,
                                      const ExportOptions& options, const std::optional<std::string>& dest) {
    auto rows = index::exporting::export_rows(db, ids);
    if (!rows) return core::fail(rows.error());
    const ExportPlan plan = index::exporting::plan_export(*rows, options);
    Estimate e;
    e.items = plan.items.size();
    e.bytes = plan.bytes;
    e.left_out = {plan.left_private, plan.left_hidden, plan.extra_copies, plan.missing};
    for (const auto& r : *rows) {
        // Extra copies and missing files are passed over here, so they do not raise the counts of
        // private, hidden or HEIC photos.
        if (r.dup || r.photo.missing) continue;
        // A photo that is both private and hidden counts only as private, so the two numbers can
        // be added without counting it twice.
        if (r.is_private)
            ++e.private_in_set;
        else if (r.hidden)
            ++e.hidden_in_set;
        if (index::exporting::is_heic(r.photo.path)) ++e.heic_in_set;
    }
    if (dest) {
        // Failing to read the free space leaves free_bytes as it was and does not fail the
        // estimate.
        if (auto free = index::inbox::free_space(*dest)) e.free_bytes = *free;
        e.dest_exists = can_look_up(*dest);
    }
    return e;
}

// Refuses a destination inside a library folder, or one that is the very folder a source lies in.
// For a zip the folder that will hold it is judged: "/home/u/out.zip" is checked as "/home/u".
core::Status check_destination(const ExportTo& to, const std::vector<std::string>& library_folders,
                               const std::vector<std::string>& sources) {
    const fs::path path(to.path);
    const std::string base = to.zip ? path.parent_path().string() : to.path;
    // Through a link the base can lie in a library folder its text does not name.
    const std::string real_base = resolved(base);
    for (const auto& folder : library_folders) {
        // Compares the text as given, then the resolved base with the folder as listed, then both
        // resolved, so a link on either side is noticed.
        if (inside(base, folder) || inside(real_base, folder) || inside(real_base, resolved(folder)))
            return core::fail(VexloError::invalid(fmt::format(
                "That place is inside your library folder {}. Choose a place outside your library.", folder)));
    }
    for (const auto& source : sources) {
        const std::string holder = fs::path(source).parent_path().string();
        // Only the same folder is refused here, not one beneath it. This also covers sources that
        // are in none of the listed library folders.
        if (norm(holder) == norm(base) || norm(resolved(holder)) == norm(real_base))
            return refuse("That is the folder the photos are in. Choose another place.");
    }
    return {};
}

// Runs all checks for an export and returns its plan, filling checked with the trimmed path and
// the kind. Checked may be partly filled when this fails, so it counts only together with a
// returned plan. The words and the path are tested before the library is read.
core::Result<ExportPlan> checked_plan(const index::Db& db, const std::vector<std::int64_t>& ids, const OptionsDto& opts,
                                      const ToDto& to, ExportTo& checked) {
    auto options = opts.parse();
    if (!options) return core::fail(options.error());
    checked.path = trimmed(to.path);
    if (checked.path.empty() || !fs::path(checked.path).is_absolute())
        return core::fail(VexloError::invalid("Choose where to save the export."));
    if (to.kind != "zip" && to.kind != "folder")
        return core::fail(VexloError::invalid("Choose a folder or a zip file."));
    checked.zip = to.kind == "zip";
    // A folder to export into is a folder, or not there yet.
    if (std::error_code ec;
        !checked.zip && fs::exists(fs::symlink_status(checked.path, ec)) && !fs::is_directory(checked.path, ec))
        return core::fail(VexloError::invalid("Choose a folder or a zip file."));
    auto rows = index::exporting::export_rows(db, ids);
    if (!rows) return core::fail(rows.error());
    ExportPlan plan = index::exporting::plan_export(*rows, *options);
    // Reached also when photos were chosen but the options or missing files left none of them in
    // the plan.
    if (plan.items.empty()) return core::fail(VexloError::invalid("There is nothing to export."));
    auto folders = index::FolderStore(db).list_folders();
    if (!folders) return core::fail(folders.error());
    std::vector<std::string> folder_paths;
    for (const auto& f : *folders) folder_paths.push_back(f.path);
    std::vector<std::string> sources;
    for (const auto& item : plan.items) sources.push_back(item.source);
    if (auto ok = check_destination(checked, folder_paths, sources); !ok) return core::fail(ok.error());
    // An existing folder may be exported into, but an existing zip is refused, as is a link at
    // that path whose target is gone.
    if (checked.zip && can_look_up(checked.path))
        return core::fail(VexloError::invalid(std::string(index::exporting::kZipTaken)));
    // Unknown free space does not block the export. Exactly enough room passes: 100 bytes free for
    // 100 bytes planned.
    if (auto free = index::inbox::free_space(checked.path); free && *free < plan.bytes)
        return core::fail(VexloError::invalid("There is not enough free room at that place for the export."));
    return plan;
}

namespace {

// Sends "export-progress" at most every 200 ms and keeps the activity task current.
class ProgressFeed {
public:
    ProgressFeed(App& app, std::shared_ptr<core::Activity> activity) : app_(app), activity_(std::move(activity)) {}

    // The activity task is updated on each report, before the time limit is looked at; only the
    // event is held back. Reports at 0, 150 and 210 ms send events for the first and the third.
    void operator()(const index::exporting::ExportProgress& p) {
        if (activity_) {
            core::TaskUpdate u;
            u.kind = core::TaskKind::Export;
            // Equal counts mean done, which includes an export with a total of 0.
            u.state = p.done < p.total ? core::RunState::Running : core::RunState::Done;
            u.done = p.done;
            u.total = p.total;
            u.bytes_done = p.bytes_done;
            u.bytes_total = p.bytes_total;
            activity_feed::apply(*activity_, {u});
        }
        const auto now = std::chrono::steady_clock::now();
        // The last report can be dropped here, so listeners must take the end from "export-done".
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        app_.emit("export-progress", core::json::write(p));
    }

private:
    App& app_;
    std::shared_ptr<core::Activity> activity_;
    // A second in the past, so the first report goes out at once.
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now() - std::chrono::seconds(1);
};

// Checks the request, takes the export slot and starts the job. Success means the export has
// started, not that it has finished.
core::Status export_run(App& app, const AppState& state, const std::vector<std::int64_t>& ids, const OptionsDto& opts,
                        const ToDto& to) {
    ExportTo checked;
    auto plan = checked_plan(state.db, ids, opts, to, checked);
    if (!plan) return core::fail(plan.error());
    const std::shared_ptr<ExportState> ex = state.export_;
    // Taken before the last result is cleared, so a request refused here leaves that result alone.
    if (!ex->job.try_start()) return refuse("An export is already running.");
    {
        std::lock_guard lock(ex->mu);
        ex->last.reset();
    }
    // The job owns the plan and shares ownership of the state, since it goes on after this
    // function has returned.
    auto started = app.jobs().start("vexlo-export", [&app, ex, activity = state.activity, jobs = state.jobs,
                                                     plan = std::move(*plan), checked](std::stop_token token) {
        // Quitting the program stops the export like its stop button.
        std::stop_callback on_quit(token, [&ex] { ex->job.stop(); });
        ProgressFeed feed(app, activity);
        const std::filesystem::path dest(checked.path);
        if (checked.zip)
            job_records::begin(jobs.get(), "export", dest.parent_path(), dest);
        else
            job_records::begin(jobs.get(), "export", dest);
        auto report =
            index::exporting::run_export(plan, checked, ex->job.stop_requested, [&feed](const auto& p) { feed(p); });
        job_records::end(jobs.get(), "export");
        if (activity) activity->finish(core::TaskKind::Export);
        // Braces evaluate from left to right, so failed is read before the report is moved.
        ExportDone done{report.failed, std::move(report)};
        {
            std::lock_guard lock(ex->mu);
            ex->last = done;
        }
        // The result is stored first. If the slot were freed earlier, a new run could clear the
        // result and this one would then overwrite it. The event comes last, so a listener can
        // fetch the result at once.
        ex->job.finish();
        app.emit("export-done", core::json::write(done));
    });
    if (!started) {
        // The job that would free the slot never ran. Without this, each later export would be
        // refused as already running.
        ex->job.finish();
        return core::fail(started.error());
    }
    return {};
}

// Copies the output path under the lock and lets go before touching the disk or the file manager,
// so a slow opener cannot hold up the job.
core::Status export_show(const AppState& state) {
    std::optional<std::string> output;
    {
        std::lock_guard lock(state.export_->mu);
        if (state.export_->last) output = state.export_->last->report.output;
    }
    if (!output) return refuse("There is no export to show.");
    if (!can_look_up(*output)) return refuse("The export is no longer there.");
    return show_in_folder_of(*state.system, *output);
}

}  // namespace

void register_export_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"export_estimate">& in) -> core::Result<Estimate> {
        auto options = in.get<"opts">().parse();
        if (!options) return core::fail(options.error());
        std::optional<std::string> dest;
        // A blank destination counts as none, so the estimate leaves out the free space and the
        // check for an existing file.
        if (const auto& d = in.get<"dest">(); d && !trimmed(*d).empty()) dest = *d;
        return build_estimate(in.state().db, in.get<"ids">(), *options, dest);
    });
    t.on([](const In<"export_run">& in) {
        return export_run(in.app(), in.state(), in.get<"ids">(), in.get<"opts">(), in.get<"to">());
    });
    t.on([](const In<"export_stop">& in) {
        // Only asks for the stop and returns; the job ends in its own time and then sends
        // "export-done".
        in.state().export_->job.stop();
        return core::Status{};
    });
    t.on([](const In<"export_show">& in) { return export_show(in.state()); });
    t.on([](const In<"export_result">& in) {
        // The result is copied while the lock is held. It is empty before the first export and
        // while one is running.
        std::lock_guard lock(in.state().export_->mu);
        return in.state().export_->last;
    });
}

}  // namespace vexlo::app
