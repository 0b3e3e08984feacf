// The structured search's narrowing in the library: the rows that fit a plan
// and the named people a plan may ask for. Each query runs under the library
// handle's own locking; plain values otherwise, safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::index {

class Db;

// A bounding box in degrees; west > east means it crosses the 180th meridian.
struct FindBox {
    double south = 0, north = 0;
    double west = 0, east = 0;
};

// One item that fits: its id and, when both coordinates are stored, its position.
struct Fit {
    std::int64_t id = 0;
    std::optional<std::pair<double, double>> position;  // latitude, longitude
    bool operator==(const Fit&) const = default;
};

// A named, shown person and the number of distinct photos with their face.
struct NamedPerson {
    std::int64_t id = 0;
    std::string name;
    std::uint64_t photos = 0;
    bool operator==(const NamedPerson&) const = default;
};

// The present, shown, non-duplicate items captured in [from, to), showing
// every one of the people, inside the box; newest first.
core::Result<std::vector<Fit>> find_narrow(const Db& db, std::optional<std::int64_t> from,
                                           std::optional<std::int64_t> to, const std::vector<std::int64_t>& people,
                                           const std::optional<FindBox>& box);

// Shown people with a name, by name without regard to case, with their photo counts.
core::Result<std::vector<NamedPerson>> named_people(const Db& db);

}  // namespace vexlo::index
