// CommandTable: the 227 rows of command_defs() with a handler attached to
// each. Every row starts with the stand-in handler, which answers that the
// command is not available yet; each module attaches its own handlers through
// handle() while the table is assembled (standard_commands()), before the
// dispatcher is made. After that the table is only read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexlo/app/args.hpp"
#include "vexlo/app/dispatcher.hpp"

namespace vexlo::app {

class CommandTable {
public:
    CommandTable();

    // Attaches the handler of a row. A name that is not a row is a programming
    // error: it is logged and the program stops.
    void handle(std::string_view name, Handler handler);
    // The check of one record type's JSON (see RecordRule).
    void rule(std::string record, RecordRule check);

    std::span<const CommandDef> defs() const { return defs_; }
    const Handler& handler(std::size_t row) const { return handlers_[row]; }
    bool has_own_handler(std::size_t row) const { return own_[row]; }
    const RecordRules& rules() const { return rules_; }
    std::optional<std::size_t> find(std::string_view name) const;

private:
    std::span<const CommandDef> defs_;
    std::vector<Handler> handlers_;
    std::vector<bool> own_;
    std::unordered_map<std::string_view, std::size_t> index_;
    RecordRules rules_;
};

// The table with the handlers of every module that is built.
std::shared_ptr<const CommandTable> standard_commands();

// The answer of a command whose module is not built yet.
Reply not_available(std::string_view command);

}  // namespace vexlo::app
