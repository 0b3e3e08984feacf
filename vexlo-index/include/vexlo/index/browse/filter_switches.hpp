// Records of the filter switches (process-lifetime; all off after every open).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexlo::index {

// The machine tag, person and camera switch values.
struct ActiveSwitches {
    std::optional<std::string> tag;
    std::optional<std::int64_t> person;
    std::optional<std::string> camera;
    bool operator==(const ActiveSwitches&) const = default;
};

}  // namespace vexlo::index
