// What undo and redo tell the page: the labels of the next steps and the
// "undo-event" payload. Plain values; thread-safe to copy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"

namespace vexlo::index::undo {

// The labels of the next undo and redo steps.
struct UndoState {
    std::optional<std::string> undo;
    std::optional<std::string> redo;
    bool operator==(const UndoState&) const = default;
};
VEXLO_RECORD(UndoState, "UndoState", undo, redo)

// The payload of "undo-event".
struct UndoEvent {
    std::string what;  // "done", "undone", "redone", "failed"
    std::string label;
    bool note = false;
    std::vector<std::string> tables;
    UndoState state;
    bool operator==(const UndoEvent&) const = default;
};
VEXLO_RECORD(UndoEvent, "UndoEvent", what, label, note, tables, state)

// Hears every kept, undone and redone action (Db::set_undo_listener).
using Listener = std::function<void(const UndoEvent&)>;

}  // namespace vexlo::index::undo
