// The command table's fixed part: every IPC command's name, kind and
// parameters in the order the dispatcher takes them. The rows are constants of
// the program; handlers are attached separately (command_table.hpp).
// Plain immutable data after start-up: safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

// Where a command runs: on the main thread, as a task whose work goes to the
// blocking pool, or as a task that stays on the async worker.
enum class CommandKind : std::uint8_t { Sync, Async, AsyncWorker };

// The JSON type of one argument value.
struct ValueType {
    enum class Tag : std::uint8_t { Int, Uint, U8, U32, U64, Float, Bool, Text, Bytes, List, Pair, Record };
    Tag tag = Tag::Int;
    std::string record;            // Record: the record's name ("Bounds", "FindPlan")
    std::vector<ValueType> items;  // List: one element type; Pair: two

    std::string describe() const;  // "int", "[int, int][]", "Bounds"
    bool operator==(const ValueType&) const = default;
};

// One parameter of a row, in the order the handler is given it.
struct ParamDef {
    enum class Source : std::uint8_t { State, Find, Job, Auto, App, Window, Raw, Json };
    Source source = Source::Json;
    std::string key;  // JSON key, or the parameter name of a managed object ("state", "find", "job", "auto")
    ValueType type;   // Json only
    bool optional = false;

    bool operator==(const ParamDef&) const = default;
};

struct CommandDef {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    std::vector<ParamDef> params;
    std::string reply;  // the reply's JSON type, as documentation and for the page's contract

    bool needs_managed_state() const;
    bool has_json_params() const;
};

// Reads a parameter list written as "S, id: int, ids: int[], VF without order".
// Letters: S state, F find, J job, U auto, A app, W window, R raw request;
// VF the eight view-filter keys. A trailing "?" marks an optional key.
core::Result<std::vector<ParamDef>> parse_params(std::string_view text);

// All rows, in table order. The spans and strings live for the whole process.
std::span<const CommandDef> command_defs();

}  // namespace vexlo::app
