// Undo state shared by every copy of a library handle, and the row capture
// behind it. While a thread runs an undoable change (Db::undoable) it is the
// "actor": temporary triggers on the tracked tables copy every row it changes
// into the writer connection's temporary table undo_journal, as JSON images
// of the row before and after. Undo and redo replay those images by key.
//
// Thread safety: the actor is per thread. The stack and the listener each
// have their own mutex; the writer mutex, the stack mutex and the listener
// mutex are never held together, and neither of the two is held while SQL
// runs. The row operations below run on a connection the caller has locked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/undo/undo_events.hpp"

namespace vexlo::index::undo {

// The most actions the undo stack keeps; the oldest falls off.
inline constexpr std::size_t kMaxActions = 50;
// An action with more journal rows than this is not kept.
inline constexpr std::uint64_t kMaxRows = 10000;

struct Action {
    std::string label;
    std::int64_t id = 0;
};

struct Stack {
    std::vector<Action> undo;  // oldest first
    std::vector<Action> redo;  // oldest first
    std::int64_t next = 0;     // the last action number handed out
};

// The labels of the newest action of each stack.
UndoState state_of(const Stack& stack);

// The two images of one journal row, as handed to after-hooks.
struct Change {
    std::optional<std::string> before;
    std::optional<std::string> after;
};

// Refreshes what derives from a table once its rows were put back; runs
// inside the replay transaction.
using AfterHook = core::Status (*)(sql::Connection& conn, const std::vector<Change>& changes);

struct TableMeta {
    std::string table;
    std::vector<std::string> columns;                       // recorded, in table order
    std::vector<std::string> keys;                          // primary-key order
    std::vector<std::pair<std::string, std::string>> fill;  // left-out column, SQL that fills it
    AfterHook after = nullptr;
};

struct UndoShared {
    std::vector<TableMeta> tables;  // read-only after install
    std::mutex stack_mutex;
    Stack stack;
    std::mutex listener_mutex;
    Listener listener;
    std::uint64_t max_rows = kMaxRows;

    const TableMeta* table(std::string_view name) const;
    UndoState state_of();  // takes the stack mutex
};

// The calling thread's actor, or none.
std::optional<std::int64_t> current_actor();

// Makes the calling thread the actor of one action until it is dropped;
// dropping clears the actor whatever was there.
class ActorGuard {
public:
    static ActorGuard set(std::int64_t id);
    ActorGuard(ActorGuard&& other) noexcept : active_(std::exchange(other.active_, false)) {}
    ActorGuard& operator=(ActorGuard&&) = delete;
    ActorGuard(const ActorGuard&) = delete;
    ~ActorGuard();

private:
    ActorGuard() = default;
    bool active_ = false;
};

// "json_object('c', {prefix}"c", …)" over the columns.
std::string json_of(const std::vector<std::string>& columns, std::string_view prefix);
// "\"k\" = json_extract(?1, '$.k') AND …" over the keys.
std::string where_key(const std::vector<std::string>& keys);

// Row operations by key image; none of them checks how many rows changed.
core::Result<std::optional<std::string>> current(sql::Connection& conn, const TableMeta& meta, const std::string& key);
core::Status insert_row(sql::Connection& conn, const TableMeta& meta, const std::string& image);
core::Status update_row(sql::Connection& conn, const TableMeta& meta, const std::string& image, const std::string& key);
core::Status delete_row(sql::Connection& conn, const TableMeta& meta, const std::string& key);

// "Can't undo: that has changed since." (or redo), as VexloError::Invalid.
core::VexloError changed(bool undo);

// Registers undo_actor(), creates the journal and the triggers of the tracked
// tables on the writer connection, and returns the fresh state.
core::Result<std::shared_ptr<UndoShared>> install(sql::Connection& writer);

}  // namespace vexlo::index::undo
