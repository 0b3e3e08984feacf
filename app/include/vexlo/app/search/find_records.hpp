// The records of the structured search's commands: the plan the page sends
// and the replies it reads. Plain values: safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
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
VEXLO_RECORD(FindPlan, "FindPlan", from, to, people, places, contents)

struct FindPrep {
    std::uint64_t narrowed = 0;
    std::uint64_t pictures = 0;
    double secs_per_picture = 0;
};
VEXLO_RECORD(FindPrep, "FindPrep", narrowed, pictures, secs_per_picture)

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
VEXLO_RECORD(FindResult, "FindResult", narrowed, looked_at, shown, unchecked, left_out, stopped, run)

// The payload of "find-progress": pictures looked at of those to look at.
struct FindProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
VEXLO_RECORD(FindProgress, "FindProgress", done, total)

struct PersonOption {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t photos = 0;
    bool operator==(const PersonOption&) const = default;
};
VEXLO_RECORD(PersonOption, "PersonOption", id, name, photos)
struct PersonMatch {
    std::string asked;
    std::vector<PersonOption> options;
    bool operator==(const PersonMatch&) const = default;
};
VEXLO_RECORD(PersonMatch, "PersonMatch", asked, options)

struct PlaceOption {
    std::string key;
    std::string name;
    std::string label;
    std::string kind;
    std::uint64_t photos = 0;
};
VEXLO_RECORD(PlaceOption, "PlaceOption", key, name, label, kind, photos)

}  // namespace vexlo::app::find
