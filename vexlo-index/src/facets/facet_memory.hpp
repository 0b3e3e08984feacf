// The facet counts of recent sidebar requests, remembered with the facet
// revision of the library at which they were counted: the last entry of the
// facet log, which triggers extend on every change of what the counts read
// (the rows' columns, the folders, machine tags, faces, picks, user tags and
// the sync setting), so a remembered answer is the answer a new count would give.
//
// Thread safety: safe for concurrent use (one mutex around the map).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "vexlo/core/records.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

class FacetMemory {
public:
    // The answer counted at `revision` for this request, if remembered.
    std::optional<core::FacetCounts> find(const std::string& key, std::int64_t revision);
    void keep(const std::string& key, std::int64_t revision, const core::FacetCounts& counts);

private:
    std::mutex mutex_;
    std::map<std::string, std::pair<std::int64_t, core::FacetCounts>> known_;
};

// One text for the rendered view and everything the request asks.
std::string facet_key(const Filter& view, const FacetRequest& request);

}  // namespace vexlo::index
