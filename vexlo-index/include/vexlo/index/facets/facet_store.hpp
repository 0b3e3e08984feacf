// FacetStore: the counts of the sidebar's facets (dates, places, cameras,
// kinds, people, tags ...) for a view, each count as if its own facet were
// not narrowed (facets/facet_counts.cpp; records in facets/facets.hpp).
//
// Thread safety: safe from any thread. The counts are made from a copy of the
// rows' facet columns kept in memory, brought up to date before each count on
// a read-only connection of its own (or a reader) under the copy's mutex.
// The writer is held only by prepare_facet_counts, to write the copy into the
// file when the one kept there lags far behind. Recent answers are kept until
// the rows change.
#pragma once

#include <functional>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/store.hpp"

namespace vexlo::core {
struct FacetCounts;
}  // namespace vexlo::core

namespace vexlo::index {

class FacetMemory;
struct FacetRows;
struct ViewFilter;
struct FacetRequest;

using core::Result;
using core::Status;

class FacetStore : public Store {
public:
    using Store::Store;

    // tag_group_names is left empty for the caller to fill.
    Result<core::FacetCounts> facet_counts(const ViewFilter& view, const FacetRequest& request) const;
    // Brings the rows' copy the counts keep in memory up to date (the first
    // time from the copy kept in the file, or from the rows), so that the next
    // count does not wait for it, and writes it into the file when the copy
    // there lags far behind; `go_on` may stop a read of every row (an error).
    Status prepare_facet_counts(const std::function<bool()>& go_on = {}) const;

private:
    // The facet counts of recent sidebar requests, under a lock of their own.
    FacetMemory& facet_memory() const;
    // The rows' copy the counts read (facets/facet_columns.hpp).
    FacetRows& facet_rows() const;
};

}  // namespace vexlo::index
