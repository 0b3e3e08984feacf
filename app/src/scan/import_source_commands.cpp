// The import commands: open, read, list, summarise, close, discard and stop
// an import source; keep its items; look at and extract a zip.
#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/job_records.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/import_commands.hpp"
#include "vexlo/app/scan/import_events.hpp"
#include "vexlo/app/scan/importer.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/core/job_journal.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app::importer {

namespace fs = std::filesystem;
using commands::imports::In;
using core::VexloError;

namespace {

// A label of nothing but white space counts as none; any other is returned as given, untrimmed.
// Otherwise the last part of the path serves, so "/media/card" gives "card", and "/", which has no
// last part, gives the whole path.
std::string label_for(const std::string& path, const std::optional<std::string>& label) {
    if (label && !core::trim_white_space(*label).empty()) return *label;
    const std::string name = core::lossy_utf8(fs::path(path).filename().string());
    return name.empty() ? path : name;
}

// Opens a folder or a removable drive as an import source and starts its first read. The id comes
// back while that read is still to be done in its own job; its outcome arrives as an
// "import-scan-done" event.
core::Result<std::int64_t> open_folder(App& app, const std::shared_ptr<AppState>& state, const std::string& path,
                                       const std::optional<std::string>& label) {
    auto canonical = canonical_folder(path);
    if (!canonical) return core::fail(canonical.error());
    std::string key = "folder:" + *canonical;
    std::string name = label_for(*canonical, label);
    for (const drives::Removable& r : drives::removable_roots()) {
        // A folder that is itself the root of a removable drive takes the drive's own key and
        // label, which replace even a label the caller gave. A folder further down on that drive
        // keeps its "folder:" key.
        if (fs::path(r.path) == fs::path(*canonical)) {
            key = r.key;
            name = r.label;
        }
    }
    std::int64_t id = 0;
    {
        // The check and the insertion must happen under one lock: otherwise two commands could
        // both find nothing open and each add a source. prepare_zip holds the same lock for zips.
        // It is let go before the read starts.
        std::lock_guard lock(state->import->opening);
        if (auto one = only_one_open(*state, key); !one) return core::fail(one.error());
        auto added = index::SourceStore(state->db).add_source(*canonical, key, name);
        if (!added) return core::fail(added.error());
        id = *added;
    }
    if (auto started = scan(app, state, id); !started) return core::fail(started.error());
    return id;
}

// True while an extracted zip waits for, or is in, its first read.
bool extracted_unread(const AppState& state, std::int64_t source);

// Lists the open sources with their counts and what is being done to them. It is not a pure read:
// sources whose folder has gone are closed first, and each remaining one has its seen items
// refreshed before it is counted.
core::Result<std::vector<OpenSource>> list_open(AppState& state) {
    prune_sources(state);
    // Both ids are copied under their own locks, one after the other, so no lock is held during
    // the database work below. The answer is a snapshot and can be out of date when it arrives.
    const auto scanning = [&] {
        std::lock_guard lock(state.import->scanning_mu);
        return state.import->scanning;
    }();
    const auto extracting = [&] {
        std::lock_guard lock(state.import->extracting_mu);
        return state.import->extracting;
    }();
    auto sources = index::SourceStore(state.db).list_sources();
    if (!sources) return core::fail(sources.error());
    std::vector<OpenSource> out;
    for (const auto& s : *sources) {
        // A failed refresh is only logged and the source is still listed; a failed summary below
        // fails the whole list.
        if (auto r = index::SourceStore(state.db).refresh_source_seen(s.id); !r)
            std::fprintf(stderr, "[import] refreshing a source: %s\n", r.error().log_form().c_str());
        auto summary = index::SourceStore(state.db).source_summary(s.id);
        if (!summary) return core::fail(summary.error());
        // Between its extraction and its read a zip is not yet ready: it counts as being read.
        const bool reading = scanning == s.id || (extracting != s.id && extracted_unread(state, s.id));
        out.push_back({s.id, s.path, s.label, s.key, reading, extracting == s.id,
                       index::inbox::is_in_inbox(state.inbox_dir, s.path), *summary});
    }
    return out;
}

// Removes a source through the Inbox code, but not while it is being extracted or read. In that
// case the job is told to stop and the caller gets a busy error, so the discard has to be asked
// for again once the job has ended.
core::Status discard(AppState& state, std::int64_t id) {
    ImportState& imp = *state.import;
    bool busy = false;
    {
        // The two locks are taken in turn and never together, so no order between them has to be
        // kept here.
        std::lock_guard lock(imp.extracting_mu);
        busy = imp.extracting == id;
    }
    if (!busy) {
        std::lock_guard lock(imp.scanning_mu);
        busy = imp.scanning == id;
    }
    if (busy) {
        imp.cancel.store(true, std::memory_order_release);
        return core::fail(VexloError::busy("that is still being read; try again in a moment"));
    }
    // The rows are fetched before the discard because the names of the thumbnail files are built
    // from each photo's id, time and size, which cannot be looked up once the rows are gone.
    const auto rows = source_rows(state, id);
    auto removed = index::inbox::discard_source(state.db, state.inbox_dir, id);
    if (!removed) return core::fail(removed.error());
    forget_thumbnails(state, rows, *removed);
    return {};
}

// ---- keeping ----

std::optional<std::uint8_t> layout_code(const std::string& text) {
    // The numbers are cast straight to index::keep::Layout in import_keep, so they must stay in
    // step with that enum.
    if (text == "year-date") return 0;
    if (text == "year-month") return 1;
    if (text == "flat") return 2;
    return std::nullopt;
}

// Turns the chosen word into photo ids. Anything other than "new" or "picked" is treated as
// "unpicked", so the caller must have checked the word, as import_keep does.
core::Result<std::vector<std::int64_t>> ids_to_keep(const index::Db& db, std::int64_t source,
                                                    const std::string& which) {
    if (which == "new") return index::SourceStore(db).source_new_ids(source);
    if (which == "picked") return index::SourceStore(db).picked_in(source);
    auto fresh = index::SourceStore(db).source_new_ids(source);
    if (!fresh) return fresh;
    auto picked = index::SourceStore(db).picked_in(source);
    if (!picked) return core::fail(picked.error());
    // "unpicked" means new and not picked: with new items 4, 7 and 9 and item 7 picked, 4 and 9
    // are kept. The order of the new items is preserved.
    const std::unordered_set<std::int64_t> skip(picked->begin(), picked->end());
    std::vector<std::int64_t> out;
    for (std::int64_t id : *fresh)
        if (!skip.contains(id)) out.push_back(id);
    return out;
}

// What import_keep hands to keep_job. The request's photo ids are still empty at that point and
// are filled in by the job, so the database query for them does not hold up the command.
struct KeepStart {
    std::int64_t source;
    std::string which;
    index::keep::KeepRequest request;
};

// Runs in its own job with the copy slot already taken by import_keep. It works out the ids,
// copies, frees the slot, asks for a scan of the destination if something is there to find, and
// ends with one "import-done" event carrying either an error or a report.
void keep_job(App& app, const std::shared_ptr<AppState>& state, KeepStart start) {
    ImportState& imp = *state->import;
    const auto dest = index::FolderStore(state->db).get_folder(start.request.dest_folder);
    // The lookup can fail, or succeed and find no folder; the journal entry needs both to have
    // gone well. The same flag guards the end of the entry, so begin and end stay paired.
    const bool recorded = dest && *dest;
    if (recorded) job_records::begin(state->jobs.get(), "keep", (*dest)->path);
    // Wrapped in a lambda so that an early failure still falls through to the journal's end and
    // the freeing of the slot below.
    auto report = [&]() -> core::Result<index::keep::KeepReport> {
        auto ids = ids_to_keep(state->db, start.source, start.which);
        if (!ids) return core::fail(ids.error());
        start.request.photo_ids = std::move(*ids);
        return index::keep::run_keep(
            state->db, start.request, imp.copy.stop_requested,
            [&](const index::keep::KeepProgress& p) { app.emit("import-progress", core::json::write(p)); });
    }();
    if (recorded) job_records::end(state->jobs.get(), "keep");
    // The slot is freed before "import-done" is sent, so whoever answers that event with another
    // keep does not find this one still holding it.
    imp.copy.finish();
    if (auto s = index::SourceStore(state->db).refresh_source_seen(start.source); !s)
        std::fprintf(stderr, "[import] refreshing a source: %s\n", s.error().log_form().c_str());
    if (!report) {
        app.emit("import-done",
                 core::json::write(ImportDone{start.source, report.error().user_message(), std::nullopt}));
        return;
    }
    // Photos that were already there count too: with 0 copied and 12 already present the
    // destination is still scanned, as its library entries may be behind. If the scan cannot
    // start, that is logged and the keep still reports success.
    if (report->copied + report->already > 0) {
        if (auto queued = request_scan(app, state, {start.request.dest_folder}); !queued)
            std::fprintf(stderr, "[import] the scan of the kept photos cannot start: %s\n",
                         queued.error().log_form().c_str());
    }
    app.emit("import-done", core::json::write(ImportDone{start.source, std::nullopt, *report}));
}

// Checks everything that can be refused at once, takes the copy slot and starts keep_job. Success
// means only that the job has started.
core::Status import_keep(const In<"import_keep">& in) {
    const auto code = layout_code(in.get<"layout">());
    if (!code) return core::fail(VexloError::invalid("That way of filing photos is not known."));
    const std::string& which = in.get<"which">();
    if (which != "new" && which != "picked" && which != "unpicked")
        return core::fail(
            VexloError::invalid("Choose to import everything new, what is picked, or everything but what is picked."));
    auto sub = index::keep::clean_subfolder(in.get<"subfolder">());
    if (!sub) return core::fail(sub.error());
    const std::int64_t source = in.get<"source">();
    ImportState& imp = *in.state().import;
    {
        std::lock_guard lock(imp.extracting_mu);
        // A zip still being extracted has only some of its files on disk, so keeping from it must
        // wait.
        if (imp.extracting == source) return core::fail(VexloError::busy("that zip is still being extracted"));
    }
    const bool inbox = in_inbox(in.state(), source);
    // Taken last of the checks, so that none of the refusals above has to give it back. From here
    // on either keep_job or the failed start below must call finish, or no later keep could begin.
    if (!imp.copy.try_start()) return core::fail(VexloError::busy("photos are already being kept"));
    KeepStart start{source,
                    which,
                    {source,
                     {},
                     in.get<"dest">(),
                     index::keep::Layout{*code},
                     in.get<"subfolder">(),
                     inbox,
                     in.state().inbox_dir,
                     in.get<"tag">()}};
    App& app = in.app();
    auto state = in.shared_state();
    // The job holds the state by shared ownership but the app by reference, so the app must
    // outlive its jobs. It is mutable because the request is moved out of it.
    auto started = app.jobs().start("vexlo-keep", [&app, state, start = std::move(start)](std::stop_token) mutable {
        keep_job(app, state, std::move(start));
    });
    if (!started) {
        imp.copy.finish();
        return started;
    }
    return {};
}

// ---- zips ----

struct Prepared {
    index::zipsrc::ZipListing listing;
    // Set only when there is something to extract; extract_job reads it unchecked, so a reused zip
    // must not be sent there.
    std::optional<fs::path> dir;
    std::int64_t source = 0;
    // True when this zip is already open, in which case source names the existing one and no job
    // is to be started.
    bool reused = false;
};

std::string zip_name(const std::string& path) {
    const std::string name = core::lossy_utf8(fs::path(path).filename().string());
    return name;
}

// Does all that must be settled before a zip is extracted: reads its listing, looks for it among
// the open sources, checks for room, makes its folder in the Inbox and adds the source. On success
// with a new zip the extraction slot is taken, and the caller must start the job that gives it
// back.
core::Result<Prepared> prepare_zip(AppState& state, const std::string& path) {
    Prepared out;
    auto listing = index::zipsrc::list_zip(path);
    if (!listing) return core::fail(listing.error());
    out.listing = std::move(*listing);
    auto key = index::inbox::zip_key(path);
    if (!key) return core::fail(VexloError::invalid(fmt::format("That zip cannot be read ({}).", key.error().text())));

    // Held to the end, so no other source can be opened between the checks and add_source.
    // extracting_mu is taken inside it further down; code that needs both must keep this order.
    std::lock_guard opening(state.import->opening);
    auto sources = index::SourceStore(state.db).list_sources();
    if (!sources) return core::fail(sources.error());
    for (const auto& s : *sources) {
        // The key decides, not the path, so asking again for the same zip leads back to its open
        // source before the checks for room and for a running extraction.
        if (s.key == *key) {
            out.source = s.id;
            out.reused = true;
            return out;
        }
    }
    if (auto one = only_one_open(state, *key); !one) return core::fail(one.error());
    const std::uint64_t bytes = out.listing.bytes;
    if (bytes == 0) return core::fail(VexloError::invalid("There are no photos or videos in this zip."));
    // Measured at the Inbox's parent, which works even before the Inbox itself has been made. When
    // the room cannot be found out it counts as 0, and any zip that has passed the check above is
    // refused.
    const std::uint64_t free = index::inbox::free_space(state.inbox_dir.parent_path()).value_or(0);
    if (free < bytes)
        return core::fail(VexloError::invalid(
            fmt::format("This zip needs {} but only {} is free where the Inbox is.", human(bytes), human(free))));
    // Kept from the test to the assignment of the new id below, so two zips cannot both find the
    // slot free.
    std::lock_guard lock(state.import->extracting_mu);
    if (state.import->extracting) return core::fail(VexloError::busy("another zip is being extracted"));
    std::string name = zip_name(path);
    if (name.empty()) name = "zip";
    auto dir = index::inbox::new_inbox_dir(state.inbox_dir, name);
    if (!dir)
        return core::fail(
            VexloError::invalid(fmt::format("The Inbox folder cannot be made ({}).", dir.error().text())));
    auto id = index::SourceStore(state.db).add_source(dir->string(), *key, name);
    if (!id) {
        // Without a source nothing would refer to the new folder, so it is taken away again. The
        // error returned is the one from add_source; a failed removal is only logged.
        if (auto gone = index::inbox::remove_tree(*dir); !gone)
            std::fprintf(stderr, "[import] removing %s: %s\n", dir->c_str(), gone.error().log_form().c_str());
        return core::fail(id.error());
    }
    state.import->extracting = *id;
    out.dir = *dir;
    out.source = *id;
    return out;
}

// Extracts the zip, then starts the first read of its folder, whether the extraction succeeded,
// failed or was stopped. The journal record runs alongside: "extracting" before the first file,
// "reading" once extraction is over, and gone when scan has read the folder.
void extract_job(App& app, const std::shared_ptr<AppState>& state, std::string path, Prepared prepared) {
    ImportState& imp = *state->import;
    // The flag is shared with reading, so a stop left over from an earlier job must be cleared or
    // this one would end at once.
    imp.cancel.store(false, std::memory_order_release);
    const std::int64_t source = prepared.source;
    // Before the first byte: a kill from here on is seen at the next start.
    record_extraction(*state, source, path, prepared.dir->string(), "extracting");
    auto report = index::zipsrc::extract_zip(
        path, prepared.listing, *prepared.dir, imp.cancel, [&](const index::zipsrc::ExtractProgress& p) {
            app.emit("import-extract", core::json::write(ImportExtract{source, p}));
        });
    // What came out (all of it, or what a stop or a failure left) is read next.
    record_extraction(*state, source, path, prepared.dir->string(), "reading");
    {
        // Freed only after the record says "reading". In between, list_open still sees the
        // extraction, and afterwards it sees the record, so the source does not look ready before
        // its read.
        std::lock_guard lock(imp.extracting_mu);
        imp.extracting.reset();
    }
    if (report)
        app.emit("import-extract-done", core::json::write(ImportExtractDone{source, std::nullopt, *report}));
    else
        app.emit("import-extract-done",
                 core::json::write(ImportExtractDone{source, report.error().user_message(), std::nullopt}));
    if (auto read = scan(app, state, source); !read)
        std::fprintf(stderr, "[import] reading the extracted zip: %s\n", read.error().log_form().c_str());
}

constexpr std::string_view kExtractRecord = "extract";

void log_failed(const char* what, const VexloError& e) {
    std::fprintf(stderr, "[import] %s: %s\n", what, e.log_form().c_str());
}

// The extraction under way, kept in the jobs journal until its folder was read.
struct ExtractRecord {
    std::int64_t source = 0;
    std::string zip;
    std::string folder;
    std::string phase;  // "extracting", then "reading"
};
VEXLO_RECORD(ExtractRecord, "ExtractRecord", source, zip, folder, phase)

std::optional<ExtractRecord> extract_record(const AppState& state) {
    // Without a journal there is no record, so extracted_unread is false and the other helpers do
    // nothing.
    if (!state.jobs) return std::nullopt;
    for (const auto& r : state.jobs->records()) {
        if (r.name != kExtractRecord) continue;
        auto record = core::json::read_text<ExtractRecord>(r.text);
        // A record that cannot be read counts as none; resume_after_kill tells the two cases apart
        // by looking for the name itself.
        if (!record) return std::nullopt;
        return std::move(*record);
    }
    return std::nullopt;
}

bool extracted_unread(const AppState& state, std::int64_t source) {
    const auto record = extract_record(state);
    return record && record->source == source && record->phase == "reading";
}

void drop_extract_record(const AppState& state) {
    if (!state.jobs) return;
    if (auto gone = state.jobs->end(kExtractRecord); !gone)
        log_failed("dropping the extraction's record", gone.error());
}

core::Status start_extract_job(App& app, const std::shared_ptr<AppState>& state, std::string path, Prepared prepared) {
    auto started = app.jobs().start(
        "vexlo-extract", [&app, state, path = std::move(path), p = std::move(prepared)](std::stop_token) mutable {
            extract_job(app, state, path, std::move(p));
        });
    // No job will run to free the slot, so it is freed here; otherwise each later zip would be
    // refused as busy.
    if (!started) {
        std::lock_guard lock(state->import->extracting_mu);
        state->import->extracting.reset();
    }
    return started;
}

// Returns the id of the source as soon as the job has started. For a zip that is already open it
// returns the existing id and extracts nothing.
core::Result<std::int64_t> import_zip_extract(const In<"import_zip_extract">& in) {
    const std::string path = in.get<"path">();
    auto prepared = prepare_zip(in.state(), path);
    if (!prepared) return core::fail(prepared.error());
    // Read before the preparation is moved into the job.
    const std::int64_t id = prepared->source;
    if (prepared->reused) return id;
    if (auto started = start_extract_job(in.app(), in.shared_state(), path, std::move(*prepared)); !started)
        return core::fail(started.error());
    return id;
}

// Only looks: it reads the listing and the free room, and adds no source and no folder.
core::Result<ZipLook> import_zip_look(const In<"import_zip_look">& in) {
    const std::string& path = in.get<"path">();
    auto listing = index::zipsrc::list_zip(path);
    if (!listing) return core::fail(listing.error());
    ZipLook z;
    z.name = zip_name(path);
    if (z.name.empty()) z.name = path;
    z.photos = listing->photos;
    z.videos = listing->videos;
    z.other = listing->other;
    z.archives = listing->archives;
    z.encrypted = listing->encrypted;
    z.unsafe_names = listing->unsafe_names;
    z.too_big = listing->too_big;
    z.bytes = listing->bytes;
    z.free = index::inbox::free_space(in.state().inbox_dir.parent_path()).value_or(0);
    // Unknown room counts as 0, so then only a zip with 0 bytes of photos and videos fits. Such a
    // zip is still refused by prepare_zip, which wants something to import.
    z.fits = z.free >= z.bytes;
    return z;
}

}  // namespace

// Written at each change of phase. A journal that cannot be written is logged and the extraction
// goes on; what is lost is the chance to resume it.
void record_extraction(const AppState& state, std::int64_t source, const std::string& zip, const std::string& folder,
                       std::string_view phase) {
    if (!state.jobs) return;
    if (auto written = state.jobs->begin(kExtractRecord,
                                         core::json::write(ExtractRecord{source, zip, folder, std::string(phase)}));
        !written)
        log_failed("recording the extraction", written.error());
}

// Called by scan after each successful read of whatever source. Both the id and the phase must
// match, so reading another source, or this one while it is still being extracted, leaves the
// record in place.
void extraction_read(const AppState& state, std::int64_t source) {
    const auto record = extract_record(state);
    if (record && record->source == source && record->phase == "reading") drop_extract_record(state);
}

// Finishes what a killed run left, going by the journal. A record in the "reading" phase has its
// folder read again; one in "extracting" starts over from the zip if that is unchanged, and
// otherwise its part is discarded. A step that fails is logged and mostly leaves the record, so a
// later start can try again.
void resume_after_kill(App& app, const std::shared_ptr<AppState>& state) {
    if (!state->jobs) return;
    const auto records = state->jobs->records();
    if (std::none_of(records.begin(), records.end(), [](const auto& r) { return r.name == kExtractRecord; })) return;
    const auto record = extract_record(*state);
    auto sources = index::SourceStore(state->db).list_sources();
    if (!sources) return;  // the record waits for the next start
    const auto found = std::find_if(sources->begin(), sources->end(), [&](const index::source::SourceInfo& s) {
        // Id and folder must both match, so a record is not applied to a different source that
        // happens to have the same id. An unreadable record matches nothing and is dropped below.
        return record && s.id == record->source && s.path == record->folder;
    });
    // Past this point the record is known to be readable and the folder to lie in the Inbox. The
    // second matters because the folder may be deleted whole below.
    if (found == sources->end() || !index::inbox::is_in_inbox(state->inbox_dir, found->path)) {
        drop_extract_record(*state);
        return;
    }
    if (record->phase != "extracting") {
        if (auto read = scan(app, state, found->id); !read) log_failed("reading the extracted zip again", read.error());
        return;
    }
    // The key is worked out afresh and compared with the one stored at the first extraction. If
    // the file at that path has been replaced, its contents must not be unpacked under the old
    // source.
    auto key = index::inbox::zip_key(record->zip);
    auto listing = key && *key == found->key ? index::zipsrc::list_zip(record->zip)
                                             : core::Result<index::zipsrc::ZipListing>(
                                                   core::fail(VexloError::not_found("the zip is not there as it was")));
    if (!listing) {
        std::fprintf(stderr,
                     "[import] the extraction of %s was cut short and cannot start again (%s): its part is discarded\n",
                     record->zip.c_str(), listing.error().log_form().c_str());
        const auto rows = source_rows(*state, found->id);
        auto removed = index::inbox::discard_source(state->db, state->inbox_dir, found->id);
        if (!removed) {
            log_failed("discarding a cut-short extraction", removed.error());
            return;
        }
        forget_thumbnails(*state, rows, *removed);
        drop_extract_record(*state);
        return;
    }
    // What came out before the kill goes, part files and all: the extraction begins anew.
    if (auto emptied = index::inbox::remove_tree(found->path); !emptied) {
        log_failed("emptying a cut-short extraction", emptied.error());
        return;
    }
    std::error_code ec;
    fs::create_directory(found->path, ec);
    {
        // Taken here as prepare_zip would have done, since start_extract_job and extract_job
        // expect the slot to be set and give it back.
        std::lock_guard lock(state->import->extracting_mu);
        state->import->extracting = found->id;
    }
    std::fprintf(stderr, "[import] the extraction of %s was cut short: it starts again\n", record->zip.c_str());
    Prepared again{std::move(*listing), fs::path(found->path), found->id, false};
    if (auto started = start_extract_job(app, state, record->zip, std::move(again)); !started)
        log_failed("starting the extraction again", started.error());
}

void register_import_source_commands(CommandTable& t) {
    t.on([](const In<"import_open">& in) {
        return open_folder(in.app(), in.shared_state(), in.get<"path">(), in.get<"label">());
    });
    t.on([](const In<"import_rescan">& in) { return scan(in.app(), in.shared_state(), in.get<"id">()); });
    t.on([](const In<"import_sources">& in) { return list_open(in.state()); });
    t.on([](const In<"import_summary">& in) {
        return index::SourceStore(in.state().db).source_summary(in.get<"id">());
    });
    t.on([](const In<"import_picked_count">& in) -> core::Result<std::uint64_t> {
        auto picked = index::SourceStore(in.state().db).picked_in(in.get<"source">());
        if (!picked) return core::fail(picked.error());
        return picked->size();
    });
    t.on([](const In<"import_close">& in) -> core::Status {
        const std::int64_t id = in.get<"id">();
        AppState& state = in.state();
        // An extracted zip has its files in the Inbox, and close_source removes rows and
        // thumbnails but is not given the Inbox to clear. Such a source therefore has to go
        // through discard.
        if (in_inbox(state, id))
            return core::fail(VexloError::invalid("That is in the Inbox: use Discard to remove what is left of it."));
        {
            std::lock_guard lock(state.import->scanning_mu);
            // The flag is shared, so it is raised only when the read under way is of this very
            // source; closing one source must not stop the read of another.
            if (state.import->scanning == id) state.import->cancel.store(true, std::memory_order_release);
        }
        close_source(state, id);
        return {};
    });
    t.on([](const In<"import_discard">& in) { return discard(in.state(), in.get<"id">()); });
    t.on([](const In<"import_stop">& in) {
        stop_imports(in.state());
        return core::Status{};
    });
    t.on([](const In<"import_keep">& in) { return import_keep(in); });
    t.on([](const In<"import_zip_look">& in) { return import_zip_look(in); });
    t.on([](const In<"import_zip_extract">& in) { return import_zip_extract(in); });
}

}  // namespace vexlo::app::importer
