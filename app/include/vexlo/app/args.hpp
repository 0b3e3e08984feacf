// Args: the JSON arguments of one IPC call, read once and checked key by key
// against the command table's types before any handler runs.
//
// Reading follows the strict rules of vexlo-core's JSON reader (integers
// without fraction or exponent, booleans only true/false, enum words, no key
// given twice). An Args value is immutable after parse(); copies share it and may be read
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/app/command_defs.hpp"
#include "vexlo/core/json.hpp"

namespace vexlo::app {

// Checks one record-typed argument, typically `core::json::read<T>(v)`.
// Each record's own module supplies one when its handlers land; the records of
// vexlo-core are known here, and any other record without a rule takes any
// non-null value until then.
using RecordRule = std::function<core::Status(const core::json::Value& v)>;
using RecordRules = std::map<std::string, RecordRule, std::less<>>;

class Args {
public:
    // Why one argument was refused. missing: a required key is absent.
    struct Problem {
        bool missing = false;
        std::string reason;
    };

    Args();  // no arguments at all: an empty object
    // Never fails: a payload that is not one JSON object without repeated keys
    // is kept, and every key read from it is refused with the reader's reason.
    static Args parse(std::string_view json_text);

    // Nothing when the key satisfies the parameter (present and of its type,
    // or absent or null and optional).
    std::optional<Problem> check(const ParamDef& param, const RecordRules& rules) const;

    bool has(std::string_view key) const;  // present and not null

    // Typed reads. They assume check() passed for the key; on a key that is
    // absent or of another type they give the type's empty value.
    std::int64_t i64(std::string_view key) const;
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    std::optional<std::uint64_t> opt_u64(std::string_view key) const;
    double f64(std::string_view key) const;
    std::optional<double> opt_f64(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    std::vector<std::int64_t> i64_list(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    // The value itself, for records that their module reads; nullptr when
    // absent or null.
    const core::json::Value* value(std::string_view key) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace vexlo::app
