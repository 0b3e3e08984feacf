// Undo state shared by every copy of a library handle. The journal of row
// images lives in a temporary table of the writer connection, filled by
// temporary triggers while a thread runs an undoable change.
//
// Thread safety: the stack and the listener each have their own mutex; neither
// is held while SQL runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/index/sqlite.hpp"

namespace vexlo::index::undo {

struct Action {
    std::string label;
    std::int64_t id = 0;
};

struct UndoState {
    std::optional<std::string> undo;
    std::optional<std::string> redo;
    bool operator==(const UndoState&) const = default;
};

struct UndoEvent {
    std::string what;  // "done", "undone", "redone", "failed"
    std::string label;
    bool note = false;
    std::vector<std::string> tables;
    UndoState state;
};

struct Stack {
    std::vector<Action> undo;  // oldest first
    std::vector<Action> redo;  // oldest first
    std::int64_t next = 0;
};

struct UndoShared {
    std::mutex stack_mutex;
    Stack stack;
    std::mutex listener_mutex;
    std::function<void(const UndoEvent&)> listener;
    std::int64_t max_rows = 10000;
};

// Prepares the writer connection for journalling and returns the fresh state.
core::Result<std::shared_ptr<UndoShared>> install(sql::Connection& writer);

}  // namespace vexlo::index::undo
