// SwitchStore: the filter switches of Browse (the text search's hits, a
// machine tag, a person, a camera, a missing location, a share state): each on
// with its value or off, for the life of the process and off after every open
// (browse/filter_switches.cpp; records in browse/filter_switches.hpp).
//
// Thread safety: safe from any thread. The switches' hits are temporary
// tables of the writer connection, so every method holds the writer's mutex
// for its whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::index {

struct ActiveSwitches;

using core::Result;
using core::Status;

class SwitchStore : public Store {
public:
    using Store::Store;

    // Process-lifetime; all off after every open.
    // The text switch: on with these search results (an empty list matches nothing).
    Status set_search_hits(const std::vector<std::int64_t>& ids) const;
    Status clear_search_hits() const;
    // Each: on with the value, off when absent.
    Status set_tag_filter(const std::optional<std::string>& tag) const;
    Status set_person_filter(std::optional<std::int64_t> person) const;
    // A normalised camera name, or "vendor:" and a vendor.
    Status set_camera_filter(const std::optional<std::string>& camera) const;
    // "location" is the only kind; anything else turns the switch off.
    Status set_missing_filter(const std::optional<std::string>& kind) const;
    // "new" or "private" while a sync folder is set; anything else turns it off.
    Status set_share_filter(const std::optional<std::string>& kind) const;
    Result<ActiveSwitches> active_filters() const;
    Result<std::optional<std::string>> active_missing() const;
    Result<std::optional<std::string>> active_share() const;
    Result<bool> find_active() const;
};

}  // namespace vexlo::index
