// Storage helpers that several library parts share on a connection the caller
// already holds (and, where it says so, inside the caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <type_traits>
#include <vector>

#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

// Visible rows of photos p: present, not a flagged copy, not an import-source
// item, and not the clip of a live photo.
inline constexpr const char* kVisible = "p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)";

// Rebuilds search_hits as the intersection of the hit tables of the switches that are on.
core::Status refresh_hits(sql::Connection& conn);
// Turns the sharing switch off.
core::Status drop_share_filter(sql::Connection& conn);
// The SQL condition of a sharing switch value ("new", "private"), or none.
std::optional<std::string> share_cond(std::string_view kind);
// Refills share_hits from the stored sharing switch (nothing when it is off).
core::Status rebuild_share_hits(sql::Connection& conn);
// Refills utag_hits from the user-tag switch, or turns it off when its tag is no longer listed.
core::Status refresh_utag(sql::Connection& conn);
// refresh_utag in a transaction of its own, for callers that hold the connection but no transaction.
core::Status refresh_utag_hits(sql::Connection& conn);
// Whether a photo that is present, shown and not a duplicate carries the user tag.
core::Result<bool> tag_is_listed(sql::Connection& conn, const std::string& tag);

// Hides the rows (hidden 0 to 1) and drops their picks, inside the caller's
// transaction; the number of rows whose hidden state changed.
core::Result<std::int64_t> hide_rows(sql::Connection& conn, const std::vector<std::int64_t>& ids);

// Every row of a bound statement over PHOTO_COLS as Photo records.
core::Result<std::vector<core::Photo>> photos_of(sql::Statement& st);

// Moves picks and user tags from flagged duplicates to their keeper (one
// transaction, none when nothing moves): of every hash, of the one given, or
// of the one given and these rows only. The number of copies whose picks and
// tags moved.
core::Result<std::int64_t> carry_to_keepers(sql::Connection& conn,
                                            const std::optional<std::string>& hash = std::nullopt);
core::Result<std::int64_t> carry_to_keepers(sql::Connection& conn, const std::string& hash,
                                            const std::vector<std::int64_t>& ids);

// Runs one statement with positional parameters and no result rows.
template <class... A>
core::Status run(sql::Connection& conn, std::string_view text, const A&... args) {
    auto st = conn.cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_many(args...); !b) return b;
    return st->run();
}

// A cached statement with ?1, ?2, ... bound to `args`.
template <class... A>
core::Result<sql::Statement> query(sql::Connection& conn, std::string_view text, const A&... args) {
    auto st = conn.cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_many(args...); !b) return core::fail(b.error());
    return st;
}

// The first row as `f` reads it, or none when there is no row.
template <class F>
auto first_row(core::Result<sql::Statement> st, F&& f)
    -> core::Result<std::optional<std::invoke_result_t<F&, sql::Statement&>>> {
    using RowOf = std::invoke_result_t<F&, sql::Statement&>;
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<RowOf>{};
    return std::optional<RowOf>{f(*st)};
}

// Every row as `f` reads it.
template <class F>
auto all_rows(core::Result<sql::Statement> st, F&& f)
    -> core::Result<std::vector<std::invoke_result_t<F&, sql::Statement&>>> {
    std::vector<std::invoke_result_t<F&, sql::Statement&>> out;
    if (!st) return core::fail(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (!*row) return out;
        out.push_back(f(*st));
    }
}

inline std::int64_t col0(sql::Statement& st) { return st.int64(0); }

// Calls `f` for each row of a bound statement; `f` may return a Status to stop with an error.
template <class F>
core::Status each_row(sql::Statement& st, F&& f) {
    for (;;) {
        auto row = st.step();
        if (!row) return core::fail(row.error());
        if (!*row) return {};
        if constexpr (std::is_same_v<decltype(f()), core::Status>) {
            if (auto s = f(); !s) return s;
        } else {
            f();
        }
    }
}

// The first column of every row as i64.
inline core::Result<std::vector<std::int64_t>> int64_column(sql::Statement& st) {
    std::vector<std::int64_t> out;
    if (auto s = each_row(st, [&] { out.push_back(st.int64(0)); }); !s) return core::fail(s.error());
    return out;
}

}  // namespace vexlo::index
