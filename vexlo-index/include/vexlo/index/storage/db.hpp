// Db: the handle of the library database ("vexlo.db"), through which every
// persistent read and write of the library goes.
//
// Thread safety: a Db is cheap to copy and every copy shares the same
// connections. All methods are synchronous and safe to call from many threads
// at once. The writer connection has one mutex: a method that writes holds it
// for its whole body, so a method with several statements is atomic with
// respect to every other library method (not with respect to a crash unless
// it opens a transaction). Reads of the page that need no temporary table (a
// photo row, a grid page beside its count, the duplicate listings) go to one
// of two read-only connections, each with its own mutex, which read beside the
// writer under write-ahead logging and never wait for it; a view that uses a
// filter switch reads on the writer, whose temporary tables hold the
// switches' hits. The status counts and the facet counts' copy each read on a
// read-only connection of their own. Only the stores (storage/store.hpp) and
// the library's own helpers borrow a connection.
//
// The records each area reads and writes live in headers of their own
// (photo_rows, face_location, browse, privacy, filter_switches, facets, people,
// sources, trips, work_item, undo_events and the core records): include the ones
// whose methods you call, so a change to one area recompiles only its users.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct Photo;
struct PhotoMeta;
struct Folder;
struct FolderInfo;
struct GeoPoint;
struct DayGroup;
struct LoadProgress;
struct FacetCounts;
struct NewFace;
struct FaceTile;
struct FaceInfo;
struct FacePerson;
struct UnsortedFace;
struct PersonInfo;
struct FaceOverview;
struct Suggestion;
enum class FaceView : std::uint8_t;
enum class MediaKind : std::uint8_t;
struct DupGroup;
struct DupStatus;
enum class FaceOrder : std::uint8_t;
struct UserTagFilter;
struct UserTagCount;
struct TagUse;
namespace dates {
struct DateRules;
struct DateSummary;
}  // namespace dates
}  // namespace vexlo::core

namespace vexlo::core {
struct Slideshow;
struct FilterSet;
struct LiveFilter;
}  // namespace vexlo::core
namespace vexlo::core::mail {
struct Contact;
struct NewContact;
struct MailAccount;
}  // namespace vexlo::core::mail

namespace vexlo::index {

class ViewMemory;
class FacetMemory;
struct FacetRows;  // the rows' copy the facet counts read (facet_columns.hpp)
struct StatusQuery;
namespace people {
struct Snapshot;
struct Plan;
class AnchorMemory;
}  // namespace people
namespace source {
struct SourceInfo;
struct ItemState;
struct SourceSummary;
}  // namespace source

namespace sql {
class Connection;
}
namespace undo {
struct UndoShared;
struct UndoState;
struct UndoEvent;
}  // namespace undo

struct PhotoStat;
struct FaceLocation;
struct ViewFilter;
struct Filter;
struct LocationCounts;
struct ShareCounts;
struct ActiveSwitches;
struct FacetRequest;
struct DayItem;
struct Trip;
struct TripSettings;
struct Route;
struct WorkItem;
struct KeeperOrder;
struct KeyWork;
struct PendingItem;
struct CopyCounts;
struct SyncCopies;

using core::Result;
using core::Status;
namespace dates = core::dates;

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

    // ---- undo and redo (undo/undoable.cpp; undo/undo_events.hpp) ----
    // Runs `change` (which makes its change through Db methods on this thread)
    // as one undoable action labelled `label`, and returns its result as is.
    // A change inside another undoable change joins the outer action. A change
    // whose action cannot be kept is taken back and fails with the keeping's
    // error, so nothing stays changed that undo does not know of.
    template <class F>
    auto undoable(const std::string& label, bool quiet, F&& change) const -> std::invoke_result_t<F&> {
        std::optional<std::invoke_result_t<F&>> result;
        auto run = [&] { result.emplace(change()); };
        if (auto kept = run_undoable(label, quiet, [](void* c) { (*static_cast<decltype(run)*>(c))(); }, &run);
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
    // The body of undoable(): `run(change)` makes the change, as the actor of
    // a new action unless the thread is one already; the action is then kept,
    // or taken back and its keeping's error returned.
    Status run_undoable(const std::string& label, bool quiet, void (*run)(void*), void* change) const;

    std::shared_ptr<Guarded> writer_;
    std::shared_ptr<std::atomic<bool>> show_hidden_;
    std::shared_ptr<undo::UndoShared> undo_;
    // Read-only connections for the reads of the page, which need no
    // temporary table of the writer: under write-ahead logging they read
    // beside the writer and never wait for it. Empty when none could be opened.
    struct Readers;
    // A free reader (waiting for one when all are busy), else the writer.
    Loan read_conn() const;

    std::shared_ptr<Readers> readers_;
    // The status counts' own connection and their last answers (status_counts.hpp).
    struct StatusCounts;
    std::shared_ptr<StatusCounts> status_;
    std::shared_ptr<ViewMemory> views_;  // counts, day groups and page boundaries of recent views
    std::shared_ptr<FacetMemory> facets_;  // the facet counts of recent sidebar requests
    std::shared_ptr<FacetRows> facet_rows_;          // the rows' copy the facet counts read
    std::shared_ptr<people::AnchorMemory> anchors_;  // the known people's anchors, under the writer's mutex
};

}  // namespace vexlo::index
