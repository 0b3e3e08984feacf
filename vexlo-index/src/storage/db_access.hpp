// DbAccess: what the stores and the library's own helpers take from a Db
// beyond its public face: the writer and a reader, each locked for the life
// of its loan, and the memories every copy of the handle shares. This header
// is private to the index library, so code outside it cannot take the
// writer's mutex; each memory says under which lock it is used.
#pragma once

#include <atomic>

#include "vexlo/index/storage/db.hpp"

namespace vexlo::index {

struct DbAccess {
    static ConnectionLoan writer(const Db& db) { return db.conn(); }
    static ConnectionLoan reader(const Db& db) { return db.read_conn(); }

    // Counts, day groups and page boundaries of recent views, under their own lock.
    static ViewMemory& view_memory(const Db& db) { return *db.views_; }
    // Whether views show the photos the user hid.
    static std::atomic<bool>& show_hidden(const Db& db) { return *db.show_hidden_; }
    // The facet counts of recent sidebar requests, under their own lock.
    static FacetMemory& facet_memory(const Db& db) { return *db.facets_; }
    // The rows' copy the facet counts read, under its own mutex.
    static FacetRows& facet_rows(const Db& db) { return *db.facet_rows_; }

    // The known people's anchors: used under the writer's mutex.
    static people::AnchorMemory& anchors(const Db& db) { return *db.anchors_; }
    // The unsorted faces' suggestions: used under the writer's mutex.
    static people::UnsortedSuggestions& unsorted_suggestions(const Db& db) { return *db.suggestions_; }
    // The located items of recent map views, under their own lock.
    static MapPoints& map_points(const Db& db) { return *db.map_points_; }
    // The status counts' own connection and last answers, under their own
    // mutex; none when that connection could not be opened.
    static Db::StatusCounts* status_counts(const Db& db) { return db.status_.get(); }
};

}  // namespace vexlo::index
