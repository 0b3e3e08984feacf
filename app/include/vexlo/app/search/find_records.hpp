// The records of the structured search's commands: the plan the page sends
// and the replies it reads. Plain values: safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app::find {

struct FindPlan {
    std::optional<std::int64_t> from;  // capture time, inclusive
    std::optional<std::int64_t> to;    // exclusive
    std::vector<std::int64_t> people;  // every one must be in the item
    std::vector<std::string> places;   // keys of remembered places; any one will do
    std::optional<std::string> contents;
};
core::Status read_json(const core::json::Value& v, FindPlan& out);

struct FindPrep {
    std::uint64_t narrowed = 0;
    std::uint64_t pictures = 0;
    double secs_per_picture = 0;
};
void write_json(core::json::Writer& w, const FindPrep& p);

struct FindResult {
    std::uint64_t narrowed = 0;
    std::uint64_t looked_at = 0;
    std::uint64_t shown = 0;
    std::uint64_t unchecked = 0;
    std::uint64_t left_out = 0;
    bool stopped = false;
    std::uint64_t run = 0;
    bool operator==(const FindResult&) const = default;
};
void write_json(core::json::Writer& w, const FindResult& r);

struct PersonOption {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t photos = 0;
    bool operator==(const PersonOption&) const = default;
};
struct PersonMatch {
    std::string asked;
    std::vector<PersonOption> options;
    bool operator==(const PersonMatch&) const = default;
};
void write_json(core::json::Writer& w, const PersonOption& o);
void write_json(core::json::Writer& w, const PersonMatch& m);

struct PlaceOption {
    std::string key;
    std::string name;
    std::string label;
    std::string kind;
    std::uint64_t photos = 0;
};
void write_json(core::json::Writer& w, const PlaceOption& o);

}  // namespace vexlo::app::find
