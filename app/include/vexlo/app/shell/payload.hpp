// Payload: the JSON argument object of one IPC call, parsed once and checked
// key by key against the row's parameters before any handler runs.
//
// Reading follows the strict rules of vexlo-core's JSON reader (integers
// without fraction or exponent, booleans only true/false, enum words, no key
// given twice). A Payload is immutable after parse(); copies share it and may
// be read from any thread. Handlers read their arguments through their row's
// declaration (commands/handler.hpp), never from here by key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/app/shell/command_defs.hpp"

namespace vexlo::app {

class Payload {
public:
    // Why one argument was refused. missing: a required key is absent.
    struct Problem {
        bool missing = false;
        std::string reason;
    };

    Payload();  // no arguments at all: an empty object
    // Never fails: a payload that is not one JSON object without repeated keys
    // is kept, and every key read from it is refused with the reader's reason.
    static Payload parse(std::string_view json_text);

    // Nothing when the key satisfies the parameter (present and of its type,
    // or absent or null and optional).
    std::optional<Problem> check(const ParamDef& param) const;

    // The member under the key, or nullptr.
    const core::json::Value* find(std::string_view key) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace vexlo::app
