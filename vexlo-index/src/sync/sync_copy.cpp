// The sync-folder copy run: each pending photo is copied once, hashed while it
// is written, into root/YYYY/YYYY-MM-DD of the sync subfolder. A file already
// holding the name is never touched (the copy takes a numbered name), and one
// with the same content counts as already there.
#include "vexlo/index/sync/sync_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/sync/sync_folder.hpp"
#include "vexlo/index/scan/work_meter.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::index::copier {

namespace {

// Later failures still add to the report's count and are logged; their texts are left out of the
// report.
constexpr std::size_t kMaxProblems = 5;

// A negative size cast directly would become a huge number and ruin the byte total.
std::uint64_t size_of(std::int64_t size) { return size < 0 ? 0 : std::uint64_t(size); }

// The sentence for a copy that failed, as the sync folder's report words it.
std::string problem_text(const CopyResult& r) {
    if (r.kind == CopyResult::Kind::Write && r.os_error() == ENOSPC) return "the sync folder's drive is full";
    if (r.kind == CopyResult::Kind::Mismatch) return "the synced file did not match the original and was removed";
    return describe(r);
}

// Appends the subfolder piece by piece and skips empty pieces: "/a//b" under /m gives /m/a/b.
// Appending "/a" whole would replace the master path, as std::filesystem does with absolute paths.
fs::path copy_root(const std::string& master, const std::optional<std::string>& sub) {
    fs::path root(master);
    if (!sub) return root;
    std::size_t start = 0;
    while (start <= sub->size()) {
        std::size_t end = sub->find('/', start);
        if (end == std::string::npos) end = sub->size();
        if (end > start) root /= sub->substr(start, end - start);
        start = end + 1;
    }
    return root;
}

}  // namespace

// Accepts an array of exactly eight values or an object with named fields. A missing or wrongly
// typed field rejects the whole report, except that `paused` may be absent or null.
std::optional<Report> read_report(std::string_view text) {
    // The false argument turns off exceptions, so malformed text comes back as a discarded value.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    const bool array = j.is_array();
    if (array ? j.size() != 8 : !j.is_object()) return std::nullopt;
    // The order matters: a key's place here is also its index in the array form.
    const char* keys[] = {"at", "copied", "already", "failed", "paused", "problems", "seconds", "bytes"};
    const auto at = [&](std::size_t i) -> const nlohmann::json* {
        if (array) return &j[i];
        auto it = j.find(keys[i]);
        return it == j.end() ? nullptr : &*it;
    };
    const auto unsigned_at = [&](std::size_t i) -> std::optional<std::uint64_t> {
        const auto* v = at(i);
        // A negative or fractional number is refused rather than converted.
        if (!v || !v->is_number_unsigned()) return std::nullopt;
        return v->get<std::uint64_t>();
    };
    Report r;
    const auto* when = at(0);
    if (!when || !when->is_number_integer()) return std::nullopt;
    r.at = when->get<std::int64_t>();
    for (auto [i, field] :
         {std::pair{1u, &r.copied}, {2u, &r.already}, {3u, &r.failed}, {6u, &r.seconds}, {7u, &r.bytes}}) {
        const auto v = unsigned_at(i);
        if (!v) return std::nullopt;
        *field = *v;
    }
    if (const auto* paused = at(4); paused && !paused->is_null()) {
        if (!paused->is_string()) return std::nullopt;
        r.paused = paused->get<std::string>();
    }
    const auto* problems = at(5);
    if (!problems || !problems->is_array()) return std::nullopt;
    for (const auto& p : *problems) {
        if (!p.is_string()) return std::nullopt;
        r.problems.push_back(p.get<std::string>());
    }
    return r;
}

std::string computer_name() {
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "unknown";
}

// Builds one JSON line for the notes file. With root /m/s, a copy at /m/s/2024/2024-05-01/a.jpg is
// noted as "2024/2024-05-01/a.jpg"; a destination outside the root keeps its full path.
std::string note_line(const fs::path& root, const std::string& source, const fs::path& dest) {
    std::string rel = dest.string();
    const fs::path under = dest.lexically_relative(root);
    if (!under.empty() && *under.begin() != "..") rel = under.string();
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    core::json::Writer w;
    w.begin_object();
    w.field("at", unix_seconds_now());
    w.field("computer", computer_name());
    // File names can hold bytes that are not UTF-8, which JSON text must be.
    w.field("dest", core::lossy_utf8(rel));
    w.field("source", core::lossy_utf8(source));
    w.end_object();
    return w.take();
}

// O_APPEND puts the lines after those already in the file. A failure is only logged and does not
// change the run's report.
void write_notes(const fs::path& root, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    const fs::path file = root / ".vexlo-sync";
    core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd || !write_all(fd.get(), text.data(), text.size()))
        std::fprintf(stderr, "[sync] %s\n",
                     core::VexloError::from_errno(errno, "cannot add to " + file.string()).log_form().c_str());
}

// Stamps the report and stores it under the setting that status() reads. If storing fails, the
// caller gets that error instead of the report.
core::Result<Report> finish(const Db& db, Report report) {
    report.at = unix_seconds_now();
    if (auto st = SettingStore(db).set_setting("master_last_run", core::json::write(report)); !st)
        return core::fail(st.error());
    return report;
}

core::Result<CopyStatus> status(const Db& db, const std::atomic<bool>& running) {
    auto counts = SyncStore(db).copy_counts();
    if (!counts) return core::fail(counts.error());
    auto last = SettingStore(db).get_setting("master_last_run");
    if (!last) return core::fail(last.error());
    CopyStatus out{counts->pending, counts->copied, running.load(std::memory_order_acquire), std::nullopt};
    // Stored text that read_report refuses shows as no last run, not as an error.
    if (*last) out.last = read_report(**last);
    return out;
}

// Copies the pending photos one after another. Failed lookups and failed bookkeeping end it with
// an error; a missing folder, a stop or a write failure ends it with a report whose `paused` gives
// the reason.
core::Result<Report> run(const Db& db, const std::atomic<bool>& stop, const OnProgress& on_progress) {
    const auto started = std::chrono::steady_clock::now();
    Report report;
    auto master = SyncStore(db).master_folder();
    if (!master) return core::fail(master.error());
    if (!*master) {
        report.paused = "there is no sync folder";
        return finish(db, std::move(report));
    }
    std::error_code ec;
    // With an error code passed in, an unreachable path answers false instead of throwing.
    if (!fs::is_directory(**master, ec)) {
        report.paused = "the sync folder cannot be reached";
        return finish(db, std::move(report));
    }
    auto sub = SyncStore(db).sync_subfolder();
    if (!sub) return core::fail(sub.error());
    const fs::path root = copy_root(**master, *sub);
    auto items = SyncStore(db).pending_items();
    if (!items) return core::fail(items.error());

    const std::uint64_t total = items->size();
    std::uint64_t bytes_total = 0;
    for (const auto& it : *items) bytes_total += size_of(it.size);
    std::uint64_t handled = 0;  // bytes of the files dealt with
    std::vector<std::string> notes;
    Throttle throttle;
    // The notes of the copies made go out however the run ends.
    const auto failed_run = [&](core::VexloError e) -> core::Result<Report> {
        write_notes(root, notes);
        return core::fail(std::move(e));
    };

    FolderPaths folders(db);
    std::uint64_t done = 0;
    for (; done < total; ++done) {
        const PendingItem& item = (*items)[done];
        if (stop.load(std::memory_order_acquire)) {
            report.paused = "stopped";
            break;
        }
        if (on_progress) on_progress({item.id, done, total, handled, bytes_total, Phase::Copying});
        const std::string name = copy_name(item.path);
        const fs::path folder = dest_dir(root, item.taken_at);
        const fs::path part = part_path(folder, "sync");
        // Returns false once a stop is asked for. That test precedes the throttle, so a stop is
        // seen even on calls too early to report progress.
        const auto in_file = [&](Phase phase, std::uint64_t n) {
            if (stop.load(std::memory_order_acquire)) return false;
            if (!throttle.due(std::chrono::steady_clock::now())) return true;
            // A file that grew since its size was recorded would push progress past the total: 90
            // handled plus 20 of a total of 100 is reported as 100.
            if (on_progress)
                on_progress({item.id, done, total, std::min(handled + n, bytes_total), bytes_total, phase});
            return true;
        };
        CopyResult r;
        // A source path that cannot be resolved counts as a read failure of this photo, so the run
        // goes on to the next.
        if (auto source = folders.of(item.folder_id, item.path); !source) {
            r.kind = CopyResult::Kind::Read;
            r.error = source.error();
        } else {
            // Both objects last until the end of this block and so span the whole copy.
            auto waiting = cloud::watch(item.path);
            auto busy = working::busy(working::kSyncCopy, item.path, size_of(item.size));
            r = copy_into(*source, folder, name, part, false, in_file);
        }
        if (r.kind != CopyResult::Kind::Copied) ::unlink(part.c_str());  // a part file that never was is fine
        switch (r.kind) {
            case CopyResult::Kind::Copied: {
                // Progress adds the recorded size, which bytes_total was summed from, while the
                // report adds the bytes from the copy result.
                handled += size_of(item.size);
                report.bytes += r.bytes;
                // Noted before the database calls, so if one of them fails, failed_run still
                // writes the line for a file that exists.
                notes.push_back(note_line(root, item.path, r.dest));
                if (auto st = SyncStore(db).mark_copied(item.id, item.path, r.dest.string(), "copied"); !st)
                    return failed_run(st.error());
                if (auto st = SyncStore(db).register_copy(item.id, r.dest, r.hash); !st) return failed_run(st.error());
                ++report.copied;
                // `continue` moves on to the next photo; a `break` in this switch reaches the one
                // after it and ends the run.
                continue;
            }
            case CopyResult::Kind::AlreadyThere:
                handled += size_of(item.size);
                if (auto st = SyncStore(db).mark_copied(item.id, item.path, r.dest.string(), "already there"); !st)
                    return failed_run(st.error());
                ++report.already;
                continue;
            // A full or failing drive would hit the next photos too, so the run ends here and the
            // photo is not counted as handled.
            case CopyResult::Kind::Write: report.paused = problem_text(r); break;
            case CopyResult::Kind::Stopped: report.paused = "stopped"; break;
            case CopyResult::Kind::Read:
            case CopyResult::Kind::Mismatch: {
                // These failures concern one photo, so its bytes count as dealt with and the run
                // continues.
                handled += size_of(item.size);
                ++report.failed;
                const std::string message = problem_text(r);
                if (report.problems.size() < kMaxProblems)
                    report.problems.push_back(fmt::format("{}: {}", core::lossy_utf8(name), message));
                if (auto st = SyncStore(db).log_copy_problem(item.id, item.path, "failed", message); !st)
                    return failed_run(st.error());
                continue;
            }
        }
        break;  // a write failure or a stop ends the run
    }
    write_notes(root, notes);
    // Every copy is on the disk before the run says it is done.
    if (report.copied > 0) {
        // An earlier reason for pausing is kept; the sync error fills in only when there is none.
        if (const int err = sync_disk(root); err != 0 && !report.paused)
            report.paused =
                fmt::format("the copies could not be saved to the disk ({})", core::VexloError::errno_text(err));
    }
    // The last call reports total of total even after a pause, with `handled` still showing the
    // bytes really dealt with.
    if (on_progress) on_progress({std::nullopt, total, total, handled, bytes_total, Phase::Copying});
    // Whole seconds, rounded down: 1.9 seconds is stored as 1.
    report.seconds = std::uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    return finish(db, std::move(report));
}

}  // namespace vexlo::index::copier
