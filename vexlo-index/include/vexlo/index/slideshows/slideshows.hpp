// Slideshow and filter-set storage: the row readers and the photo-list steps
// that the methods of SlideshowStore share. A fixed slideshow plays its stored
// photos in position order; a live one runs its LiveFilter against the library
// each time it is read, newest first, at most `cap` of them.
//
// Thread safety: every function runs on a connection (or inside a transaction)
// that the caller holds under the library's writer lock (SlideshowStore holds it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vexlo/core/slideshows.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index::slideshows {

// The column list of every slideshow query, in this order.
inline constexpr const char* SLIDESHOW_COLS =
    "id, name, kind, filter, cap, seconds, play_order, transition, caption, screen_saver, daily_desktop, daily_lock, "
    "last_used, fit";

// Longest name kept, in characters.
inline constexpr std::size_t kMaxNameChars = 80;

// Trimmed and cut to 80 characters; an empty result fails with `empty_sentence`.
core::Result<std::string> clean_name(const std::string& name, const char* empty_sentence);

// One row of SLIDESHOW_COLS; count is left 0. Unknown words read as the defaults.
core::Slideshow row_to_slideshow(const sql::Statement& st);
// One row of (id, name, filter); a filter text that does not read gives an empty filter.
core::FilterSet row_to_set(const sql::Statement& st);

// The playable photo ids: a fixed slideshow's present photos by position, or a
// live slideshow's matches newest first, at most cap.
core::Result<std::vector<std::int64_t>> ids_of(sql::Connection& conn, const core::Slideshow& show);
// The number of ids ids_of would give, counted in SQL.
core::Result<std::int64_t> count_of(sql::Connection& conn, const core::Slideshow& show);

// Appends the photos (videos, unknown ids and those already there skipped)
// after the highest position, in the given order.
core::Status add_photos(sql::Connection& tx, std::int64_t slideshow, const std::vector<std::int64_t>& ids);
core::Result<std::vector<std::int64_t>> stored_order(sql::Connection& tx, std::int64_t slideshow);
// Positions 0, 1, 2, ... in list order.
core::Status write_order(sql::Connection& tx, std::int64_t slideshow, const std::vector<std::int64_t>& ids);

// The order rules on plain lists, shared by the storage methods.
// `added` inserted into `before` at min(at, size).
std::vector<std::int64_t> insert_at(std::vector<std::int64_t> before, const std::vector<std::int64_t>& added,
                                    std::size_t at);
// The given ids that are in `current` first (once each, in the given order), then the rest of `current`.
std::vector<std::int64_t> reordered(const std::vector<std::int64_t>& current, const std::vector<std::int64_t>& ids);

}  // namespace vexlo::index::slideshows
