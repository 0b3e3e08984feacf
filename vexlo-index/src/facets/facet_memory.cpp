/*
 * Remembers the counts given for a sidebar request and builds the text that identifies such a
 * request. A caller makes the key with facet_key, asks find at the current revision and, on a
 * miss, counts and hands the answer to keep. The mutex is held within each call only, not over the
 * counting between them.
 */
#include "facets/facet_memory.hpp"

#include <fmt/format.h>

#include "storage/shared_queries.hpp"
#include "browse/view_facts.hpp"

namespace vexlo::index {

namespace {
// Requests remembered at once; more are forgotten all together.
constexpr std::size_t kMaxRequests = 32;
}  // namespace

std::optional<core::FacetCounts> FacetMemory::find(const std::string& key, std::int64_t revision) {
    std::lock_guard lock(mutex_);
    // An entry of another revision is a miss; it stays until keep overwrites it or clears the map.
    if (auto it = known_.find(key); it != known_.end() && it->second.first == revision) return it->second.second;
    return std::nullopt;
}

void FacetMemory::keep(const std::string& key, std::int64_t revision, const core::FacetCounts& counts) {
    std::lock_guard lock(mutex_);
    // Clearing before the insert holds the map to 32 entries.
    if (known_.size() >= kMaxRequests) known_.clear();
    known_[key] = {revision, counts};
}

std::string facet_key(const Filter& view, const FacetRequest& r) {
    // Each text part is written with its length, so no two requests share a key.
    const auto text = [](const std::optional<std::string>& s) {
        // "cat" becomes 3:cat, an empty text 0: and an absent one -, so empty and absent stay
        // apart.
        return s ? fmt::format("{}:{}", s->size(), *s) : std::string("-");
    };
    std::string key = view_key(view, core::SortOrder::Newest);
    key += "|tag=" + text(r.tag);
    key += "|person=" + (r.person ? std::to_string(*r.person) : std::string("-"));
    key += "|camera=" + text(r.camera);
    key += "|utag=" + (r.utag ? (r.utag->is_picked() ? std::string("picked") : "tag " + text(*r.utag->tag_name()))
                              : std::string("-"));
    key += "|missing=" + text(r.missing) + "|share=" + text(r.share);
    key += "|groups=";
    for (const auto& group : r.tag_groups) {
        // The label count keeps groupings apart: one group of a and b gives 2[1:a1:b], two groups
        // give 1[1:a]1[1:b].
        key += fmt::format("{}[", group.size());
        for (const auto& label : group) key += text(label);
        key += "]";
    }
    key += fmt::format("|trip_dates={}|trips=", r.trip_dates);
    for (const auto& [start, end] : r.trip_windows) key += fmt::format("{},{};", start, end);
    key += "|recent=" + (r.recent_since ? std::to_string(*r.recent_since) : std::string("-"));
    return key;
}

}  // namespace vexlo::index
