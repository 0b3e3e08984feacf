// The command table as data: every IPC command's name, kind, parameters in
// the order the dispatcher takes them, and reply type, made once from the
// C++ declarations of the rows (commands/*.hpp); and the events of the bus
// with their payload types (events.hpp). The dispatcher, the tests and
// the page's contract generator read it; handlers are attached separately
// (command_table.hpp). Immutable after its first use: safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::core::json {
class Value;
}

namespace vexlo::app {

// Where a command runs: on the main thread, as a task whose work goes to the
// blocking pool, or as a task that stays on the async worker.
enum class CommandKind : std::uint8_t { Sync, Async, AsyncWorker };

// The JSON type of an argument or a reply.
struct ValueType {
    enum class Tag : std::uint8_t { Null, Int, Uint, U8, U32, Float, Bool, Text, List, Pair, Optional, Record, Enum };
    Tag tag = Tag::Null;
    std::string name;                // Record and Enum: the contract name ("Bounds", "MediaKind")
    std::vector<std::string> words;  // Enum: its words in order
    std::vector<ValueType> items;    // List and Optional: one; Pair: two
    bool pending = false;            // Record: an event payload written by hand

    // "int", "[int, int][]", "Photo?", "Bounds"
    std::string describe() const;
    bool operator==(const ValueType&) const = default;
};

// One parameter of a row, in the order the handler is given it.
struct ParamDef {
    enum class Source : std::uint8_t { State, Find, Job, Auto, App, Window, Raw, Json };
    Source source = Source::Json;
    std::string key;  // JSON key, or the parameter name ("state", "find", "job", "auto", "app", "window")
    ValueType type;   // Json only
    bool optional = false;
    // Json only: reads the value as the declared type; the reader's reason on failure.
    core::Status (*check)(const core::json::Value& v) = nullptr;
};

struct CommandDef {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    std::vector<ParamDef> params;
    ValueType reply;

    bool needs_managed_state() const;
    bool has_json_params() const;
};

// All rows, grouped by subsystem. The span and its strings live for the whole process.
std::span<const CommandDef> command_defs();

// One event of the bus (events.hpp): its name, who sends it, and its payload.
struct EventDef {
    std::string name;
    bool from_window = false;  // sent by one window to the other, through the back end
    ValueType payload;
};
std::span<const EventDef> event_defs();

}  // namespace vexlo::app
