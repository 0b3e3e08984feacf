/*
 * Keeps a journal record of each running export, keep or sync job, so that part files left by a
 * run that died can be found and removed. begin() first tidies an earlier record of the same kind
 * and then writes one with this process's pid and folders; end() removes it. A record that
 * outlives its run is picked up by the next begin() of that kind or by tidy_at_start(). Journal
 * failures are logged and do not stop the job.
 */
#include "vexlo/app/shell/job_records.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vexlo/core/sweep.hpp"

namespace vexlo::app::job_records {

namespace fs = std::filesystem;

namespace {

bool copying_kind(std::string_view kind) { return kind == "export" || kind == "keep" || kind == "sync"; }

void log_failed(const char* what, const std::string& kind, const core::VexloError& e) {
    std::fprintf(stderr, "[jobs] the record of the %s job cannot be %s: %s\n", kind.c_str(), what,
                 e.log_form().c_str());
}

// Sweeps and drops the record when its folder was reached.
void tidy(const core::JobJournal& journal, const core::JobJournal::Record& record) {
    const auto r = parts_record(record.text);
    if (!r) {
        // Not one of ours to read: it names nothing that could be swept.
        if (auto gone = journal.end(record.name); !gone) log_failed("removed", record.name, gone.error());
        return;
    }
    // A run's own pid may be the dead run's (pids are reused): no job of this
    // kind runs while this is done, so its part files are the dead run's too.
    if (!sweep(*r)) return;
    if (auto gone = journal.end(record.name); !gone) log_failed("removed", record.name, gone.error());
}

}  // namespace

std::string to_text(const PartsRecord& r) {
    nlohmann::ordered_json j;
    j["kind"] = r.kind;
    j["pid"] = r.pid;
    j["folder"] = r.folder.string();
    j["zip"] = r.zip ? nlohmann::ordered_json(r.zip->string()) : nlohmann::ordered_json();
    // With replace, path bytes that are not valid UTF-8 are substituted; the default handler would
    // throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Returns a record only when every field needed for deleting files is sound. Parsing runs without
// exceptions, and broken JSON fails the object check.
std::optional<PartsRecord> parts_record(std::string_view text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    const auto kind = j.find("kind");
    const auto pid = j.find("pid");
    const auto folder = j.find("folder");
    if (kind == j.end() || !kind->is_string() || !copying_kind(kind->get<std::string>())) return std::nullopt;
    if (pid == j.end() || !pid->is_number_integer() || folder == j.end() || !folder->is_string()) return std::nullopt;
    PartsRecord r{kind->get<std::string>(), pid->get<std::int64_t>(), folder->get<std::string>(), std::nullopt};
    // A relative path would depend on the current working directory and could lead the sweep to
    // another folder.
    if (r.pid <= 0 || !r.folder.is_absolute()) return std::nullopt;
    if (const auto zip = j.find("zip"); zip != j.end() && zip->is_string()) r.zip = zip->get<std::string>();
    if (r.zip && !r.zip->is_absolute()) return std::nullopt;
    return r;
}

// True means the folder was reached, not that something was removed. With a zip, only the ".part"
// beside it is considered and the folder is left alone.
bool sweep(const PartsRecord& r) {
    if (r.zip) {
        // The zip's part is of our name form only beside a zip of this record.
        const fs::path part = r.zip->string() + ".part";
        struct stat st {};
        if (::lstat(r.zip->parent_path().c_str(), &st) != 0) return false;
        // lstat does not follow links, so a symbolic link or directory with this name stays.
        if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(part.c_str()) == 0)
            std::fprintf(stderr, "[jobs] removed %s, left by an export that was stopped\n", part.c_str());
        return true;
    }
    struct stat st {};
    if (::lstat(r.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // Pid 412 and kind "sync" give the prefix ".vexlo-copy-412-sync-", so files of other runs and
    // kinds are not matched.
    const auto removed =
        core::sweep_files(r.folder, core::part_files_of(fmt::format(".vexlo-copy-{}-{}-", r.pid, r.kind)));
    if (removed != 0)
        std::fprintf(stderr, "[jobs] %llu part files removed from %s, left by the %s job that was stopped\n",
                     static_cast<unsigned long long>(removed), r.folder.c_str(), r.kind.c_str());
    return true;
}

void begin(const core::JobJournal* journal, const std::string& kind, fs::path folder, std::optional<fs::path> zip) {
    if (!journal) return;
    // Done before the new record is written, because both go under the same name.
    for (const auto& record : journal->records())
        if (record.name == kind) tidy(*journal, record);
    const PartsRecord r{kind, ::getpid(), std::move(folder), std::move(zip)};
    if (auto written = journal->begin(kind, to_text(r)); !written) log_failed("written", kind, written.error());
}

void end(const core::JobJournal* journal, const std::string& kind) {
    if (!journal) return;
    if (auto gone = journal->end(kind); !gone) log_failed("removed", kind, gone.error());
}

void tidy_at_start(const core::JobJournal& journal) {
    // The name is checked first because tidy() deletes records it cannot parse, and the journal's
    // other kinds must survive.
    for (const auto& record : journal.records())
        if (copying_kind(record.name)) tidy(journal, record);
}

}  // namespace vexlo::app::job_records
