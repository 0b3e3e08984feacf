// Remembered facts of browse views: for one rendered filter and order, the
// number of items, the day groups and the sort key of every kStride-th item
// (the page boundaries), all from one walk of the browse index. They stay
// valid while the browse revision of the library (bumped by triggers on every
// change of a row's browse columns and of folder kinds) stays the same; a
// view with the search flag is never remembered, its hits live elsewhere.
//
// Thread safety: ViewFacts is immutable once made; ViewMemory is safe for
// concurrent use (one mutex around the map).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/sqlite.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

inline constexpr std::int64_t kStride = 1024;

// The sort key of one item: undated items sort after dated ones in both orders.
struct SortKey {
    std::optional<std::int64_t> taken;
    std::int64_t id = 0;
};

// Whether `a` comes before `b` in browse order.
bool comes_before(const SortKey& a, const SortKey& b, core::SortOrder order);

struct ViewFacts {
    std::int64_t revision = 0;
    std::int64_t count = 0;
    std::vector<SortKey> boundaries;  // the key at positions 0, kStride, 2 * kStride, ...
    std::vector<core::DayGroup> days;
};

class ViewMemory {
public:
    // The facts of the view at this revision, made on `conn` (inside one read
    // transaction, so revision and rows agree) when not remembered.
    core::Result<std::shared_ptr<const ViewFacts>> facts(sql::Connection& conn, const Filter& f, core::SortOrder order);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const ViewFacts>> known_;
};

// One walk of the view in browse order: its count, boundaries and day groups
// (revision left 0).
core::Result<ViewFacts> walk_view(sql::Connection& conn, const Filter& f, core::SortOrder order);

// One text for a rendered filter and order: equal texts, equal views.
std::string view_key(const Filter& f, core::SortOrder order);

// The library's browse revision as `conn` sees it.
core::Result<std::int64_t> browse_revision(sql::Connection& conn);

// The ids of one page read from the boundary at or before `offset`.
core::Result<std::vector<std::int64_t>> page_ids_from(sql::Connection& conn, const Filter& f, core::SortOrder order,
                                                      const ViewFacts& facts, std::int64_t offset, std::int64_t limit);

}  // namespace vexlo::index
