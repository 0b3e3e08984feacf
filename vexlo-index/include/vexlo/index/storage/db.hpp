// Db: the handle of the library database ("vexlo.db"). It owns the
// connections to the file, the writer's mutex, and the undo journal and
// stacks; every read and write of the library's rows goes through a store of
// one area over it (storage/store.hpp):
//
//   storage/photo_store.hpp      photo rows and the user's hiding
//   storage/folder_store.hpp     library folders, closing import sources
//   storage/setting_store.hpp    settings and the date rules
//   storage/mail_store.hpp       the mail account and the contacts
//   browse/browse_store.hpp      views of the library: pages, counts, days
//   browse/switch_store.hpp      the filter switches of Browse
//   browse/pick_store.hpp        picks
//   browse/user_tag_store.hpp    the user's tags
//   facets/facet_store.hpp       the sidebar's facet counts
//   people/people_store.hpp      faces and people
//   duplicates/duplicate_store.hpp  duplicates, live pairs, bursts
//   import/source_store.hpp      import sources and kept batches
//   sync/sync_store.hpp          share states and the sync folder
//   analysis/analysis_store.hpp  the analysis's work and results
//   trips/trip_store.hpp         trips
//   slideshows/slideshow_store.hpp  slideshows and filter sets
//
// Thread safety: a Db is cheap to copy and every copy shares the same
// connections and memories; it is safe to use from many threads at once. The
// connections, under write-ahead logging:
// - the writer, with one mutex: every write, and every read that needs a
//   temporary table of the writer (the filter switches' hits), holds it for
//   its method's whole body, so each such method is atomic with respect to
//   every other (not with respect to a crash unless it opens a transaction);
// - two readers, each with its own mutex, for the page's reads that need no
//   temporary table (a photo row, a grid page beside its count, the walks
//   over the whole library); they read beside the writer and never wait for
//   it, and the writer serves instead when none could be opened;
// - one read-only connection each for the status counts and for the facet
//   counts' copy of the rows.
// Only the stores and the library's own helpers borrow a connection
// (storage/db_access.hpp, private to the library); tests have a door of
// their own. Undo takes the writer's, its stacks' and its listener's mutexes
// one at a time, never nested.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::index {

class ViewMemory;
class FacetMemory;
struct FacetRows;
struct MapPoints;
namespace people {
class AnchorMemory;
class UnsortedSuggestions;
}  // namespace people
namespace sql {
class Connection;
}
namespace undo {
struct UndoShared;
struct UndoState;
struct UndoEvent;
}  // namespace undo

using core::Result;
using core::Status;

class Db {
    struct Guarded;  // a connection and its mutex
    using Loan = ConnectionLoan;

public:
    // Opens or creates the library file, brings it to the current schema and
    // prepares the connections. `path` is made absolute; it is never read as a URI.
    static Result<Db> open(const std::filesystem::path& path);

    const std::shared_ptr<undo::UndoShared>& undo_shared() const { return undo_; }
    // Whether reader connections could be opened beside the writer.
    bool has_reader() const;

    // ---- the library's disk (storage/db.cpp) ----
    // An opening on a full disk still gives a handle: the library can be read
    // but its start-up writes wait. From the first write that finds the disk
    // full until resume_writes succeeds, disk_full() is true; every write
    // that finds the disk full fails with the user's sentence
    // (core::room::library_full).
    bool disk_full() const;
    // The disk was found full without a failed write (its free room).
    void mark_full() const;
    // The folder that holds the library file.
    const std::filesystem::path& folder() const;
    // The start-up writes left out, then writes taken again; a disk still
    // full fails with its sentence and stays full.
    Status resume_writes() const;
    // The folders of files whose rows a full disk refused: noted by the
    // caller that stores them, taken (and forgotten) by the disk watch; and
    // how many files they were since the disk filled.
    void note_unstored(std::int64_t folder_id) const;
    std::vector<std::int64_t> take_unstored() const;
    std::uint64_t unstored_files() const;

    // ---- undo and redo (undo/undoable.cpp; undo/undo_events.hpp) ----
    // Runs `change` (which makes its change through the stores on this thread)
    // as one undoable action labelled `label`, and returns its result as is.
    // A change inside another undoable change joins the outer action. A change
    // whose action cannot be kept is taken back and fails with the keeping's
    // error, so nothing stays changed that undo does not know of.
    template <class F>
    auto undoable(const std::string& label, bool quiet, F&& change) const -> std::invoke_result_t<F&> {
        std::optional<std::invoke_result_t<F&>> result;
        auto run = [&] { result.emplace(change()); };
        if (auto kept = run_undoable(
                label, quiet, [](void* c) { (*static_cast<decltype(run)*>(c))(); }, &run);
            !kept && *result) {
            return core::fail(kept.error());
        }
        return std::move(*result);
    }
    // An action that could not be kept: logged once, its rows put back as they
    // were before the change, its journal dropped, and a "failed" event sent.
    void take_back(std::int64_t id, const std::string& label, const core::VexloError& why) const;
    Status keep_action(std::int64_t id, const std::string& label, bool quiet) const;
    Status forget_rows(const std::vector<std::int64_t>& ids) const;
    void announce(const undo::UndoEvent& event) const;
    // No event and no error when the stack is empty.
    Result<std::optional<undo::UndoEvent>> step(bool undo) const;
    Result<std::optional<undo::UndoEvent>> undo() const;
    Result<std::optional<undo::UndoEvent>> redo() const;
    undo::UndoState undo_state() const;
    // Replaces the listener of undo events; it runs on the thread that kept,
    // undid or redid the action, under the listener mutex.
    void set_undo_listener(std::function<void(const undo::UndoEvent&)> listener) const;

private:
    friend struct DbAccess;  // the stores' and the library's own way in (storage/db_access.hpp)
    friend struct TestDoor;  // the tests' raw SQL (tests/support/test_writer.hpp)

    Db() = default;
    Loan conn() const;
    std::int64_t next_action() const;
    static Result<Db> init(sql::Connection conn);
    // The handle over a connection opened on a full disk: nothing written.
    static Result<Db> init_while_full(sql::Connection conn);
    static Db handle(sql::Connection conn, std::shared_ptr<undo::UndoShared> undo);
    // The start-up writes of init after the schema: they change rows.
    Status start_writes() const;
    // The body of undoable(): `run(change)` makes the change, as the actor of
    // a new action unless the thread is one already; the action is then kept,
    // or taken back and its keeping's error returned.
    Status run_undoable(const std::string& label, bool quiet, void (*run)(void*), void* change) const;

    // Read-only connections for the reads of the page, which need no
    // temporary table of the writer. Empty when none could be opened.
    struct Readers;
    // A free reader (waiting for one when all are busy), else the writer.
    Loan read_conn() const;
    // The status counts' own connection and their last answers (analysis/status_counts.hpp).
    struct StatusCounts;

    std::shared_ptr<Guarded> writer_;
    std::shared_ptr<Readers> readers_;
    // The library disk's state: full or not, the folders of files it refused (storage/db_connections.hpp).
    struct Storage;
    std::shared_ptr<Storage> storage_;
    std::shared_ptr<undo::UndoShared> undo_;
    // What the stores keep between calls (storage/db_access.hpp says under which lock).
    std::shared_ptr<std::atomic<bool>> show_hidden_;  // whether views show hidden photos
    std::shared_ptr<StatusCounts> status_;
    std::shared_ptr<ViewMemory> views_;              // counts, day groups and page boundaries of recent views
    std::shared_ptr<FacetMemory> facets_;            // the facet counts of recent sidebar requests
    std::shared_ptr<FacetRows> facet_rows_;          // the rows' copy the facet counts read (facets/facet_columns.hpp)
    std::shared_ptr<people::AnchorMemory> anchors_;  // the known people's anchors
    std::shared_ptr<people::UnsortedSuggestions> suggestions_;  // of the unsorted faces
    std::shared_ptr<MapPoints> map_points_;  // the located items of recent map views (browse/map_points.hpp)
};

}  // namespace vexlo::index
