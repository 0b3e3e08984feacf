// Import sources: opening, reading, listing, closing and discarding the one
// open source, and the jobs that keep its items and extract zips.
#include "vexlo/app/scan/importer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/scan/import_commands.hpp"
#include "vexlo/app/scan/import_events.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/core/disk_room.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/frames.hpp"
#include "vexlo/image/thumbs.hpp"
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
using core::VexloError;

namespace {

void log_failure(const char* what, const VexloError& e) {
    std::fprintf(stderr, "[import] %s: %s\n", what, e.log_form().c_str());
}

}  // namespace

std::string human(std::uint64_t bytes) { return core::room::size_text(bytes); }

// Starts a job that reads a source. The status returned tells only whether the job started; what
// happens in it is told by "import-scan" events and one closing "import-scan-done", which also
// carries the refusal when another read is under way.
core::Status scan(App& app, const std::shared_ptr<AppState>& state, std::int64_t source_id) {
    return app.jobs().start("vexlo-import-rd", [&app, state, source_id](std::stop_token) {
        ImportState& imp = *state->import;
        {
            std::lock_guard lock(imp.scanning_mu);
            // The id is not compared, so a second read of the same source is refused as well. This
            // job then leaves without touching the slot, which belongs to the other.
            if (imp.scanning) {
                app.emit("import-scan-done",
                         core::json::write(ImportScanDone{
                             source_id, "Another source is still being read. Stop it first.", std::nullopt}));
                return;
            }
            imp.scanning = source_id;
        }
        // Clears a stop meant for an earlier job. After a stopped extraction this is what lets the
        // files that came out be read.
        imp.cancel.store(false, std::memory_order_release);
        auto counts = index::source::scan_source(
            state->db, source_id, imp.cancel,
            [&](const index::scanner::ScanProgress& p) {
                app.emit("import-scan", core::json::write(ImportScan{source_id, p.seen, p.indexed, p.to_index}));
            },
            state->reads.get());
        {
            std::lock_guard lock(imp.scanning_mu);
            // Freed before the closing event on success and failure alike, so a new read can be
            // started in answer to it.
            imp.scanning.reset();
        }
        if (!counts) {
            app.emit("import-scan-done",
                     core::json::write(ImportScanDone{source_id, counts.error().user_message(), std::nullopt}));
            return;
        }
        // Reached only after a successful read. After a failed one the journal record stays, and
        // the next start reads the folder again.
        extraction_read(*state, source_id);
        if (auto s = index::SourceStore(state->db).refresh_source_seen(source_id); !s)
            log_failure("refreshing a source", s.error());
        auto summary = index::SourceStore(state->db).source_summary(source_id);
        // If the summary fails, the event carries neither an error nor counts: the read itself did
        // succeed.
        app.emit("import-scan-done", core::json::write(ImportScanDone{
                                         source_id, std::nullopt, summary ? std::optional(*summary) : std::nullopt}));
    });
}

// A source with the same key does not stand in the way, so opening the same folder again passes:
// with "folder:/a" open, "folder:/a" is accepted and "folder:/b" refused. Callers hold the opening
// lock across this and add_source.
core::Status only_one_open(const AppState& state, const std::string& key) {
    auto sources = index::SourceStore(state.db).list_sources();
    if (!sources) return core::fail(sources.error());
    for (const auto& s : *sources)
        if (s.key != key)
            return core::fail(VexloError::invalid("Another import is open. Keep or discard its photos first."));
    return {};
}

// The rows supply what the file names are made of, the ids say which photos really went. A row
// whose id is not among them keeps its files.
void forget_thumbnails(const AppState& state, const std::vector<core::Photo>& rows,
                       const std::vector<std::int64_t>& ids) {
    const std::unordered_set<std::int64_t> gone(ids.begin(), ids.end());
    const std::string thumbs = state.thumbs_dir.string();
    const std::string posters = state.posters_dir.string();
    for (const core::Photo& p : rows) {
        if (!gone.contains(p.id)) continue;
        std::error_code ec;
        // Errors are dropped: a photo may never have had a thumbnail or poster, and a leftover
        // file must not hold up the removal of the rest.
        for (auto cls : {image::ThumbClass::Grid, image::ThumbClass::View})
            fs::remove(image::thumbs::thumb_path(thumbs, cls, p.id, p.mtime, p.size), ec);
        fs::remove(image::posters::poster_path(posters, p.id, p.mtime, p.size), ec);
    }
}

std::vector<core::Photo> source_rows(const AppState& state, std::int64_t source_id) {
    index::ViewFilter view;
    // A source's id serves as the folder id of its photos, so the ordinary view filter finds them.
    view.folder_id = source_id;
    auto rows = index::BrowseStore(state.db).list_photos_in(view, 0, std::numeric_limits<std::int64_t>::max());
    // A failed query gives an empty list. Closing or discarding then still goes ahead, and only
    // the thumbnail files stay behind.
    return rows ? std::move(*rows) : std::vector<core::Photo>{};
}

void close_source(AppState& state, std::int64_t source_id) {
    // Read first, for once the source is removed the rows can no longer say which thumbnail files
    // were theirs.
    const auto rows = source_rows(state, source_id);
    auto removed = index::FolderStore(state.db).remove_source(source_id);
    if (!removed) {
        log_failure("closing a source", removed.error());
        return;
    }
    forget_thumbnails(state, rows, *removed);
}

// Closes sources whose folder is no longer there, such as a card that was pulled out. The list is
// complete before the first one is closed, so removing rows does not disturb the loop.
void prune_sources(AppState& state) {
    auto sources = index::SourceStore(state.db).list_sources();
    if (!sources) return;
    for (const auto& s : *sources) {
        std::error_code ec;
        if (!fs::is_directory(s.path, ec)) close_source(state, s.id);
    }
}

bool in_inbox(const AppState& state, std::int64_t source_id) {
    auto sources = index::SourceStore(state.db).list_sources();
    if (!sources) return false;
    for (const auto& s : *sources)
        if (s.id == source_id) return index::inbox::is_in_inbox(state.inbox_dir, s.path);
    return false;
}

// Raises both stops without asking what is running: the first is for keeping, the second for
// extracting and reading. The jobs end in their own time, so work may still be under way on
// return.
void stop_imports(AppState& state) {
    if (!state.import) return;
    state.import->copy.stop();
    state.import->cancel.store(true, std::memory_order_release);
}

void tidy_at_start(AppState& state) {
    // Done first, so the Inbox is cleared against a list without the sources whose folders have
    // gone.
    prune_sources(state);
    if (auto removed = index::inbox::remove_leftovers(state.db, state.inbox_dir); !removed)
        log_failure("clearing the Inbox", removed.error());
}

}  // namespace vexlo::app::importer
