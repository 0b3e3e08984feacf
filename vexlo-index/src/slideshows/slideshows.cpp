// Slideshows and filter sets in the library file. Every change runs in one
// transaction; the switches (screen saver, daily desktop, daily lock) stay on
// for at most one slideshow each because only save_slideshow turns one on and
// it turns the same switch off everywhere else in the same transaction.
#include "vexlo/index/slideshows/slideshows.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "storage/shared_queries.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/camera_names.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

namespace {

// Unix seconds, 0 before 1970.
std::int64_t now_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : std::int64_t(s);
}

}  // namespace

namespace slideshows {

namespace {

// The first `n` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A byte of the form 10xxxxxx continues a character, and other bytes start one. The cut
        // falls where character n + 1 starts, so no character is split: for "héllo" and n = 2, "l"
        // at byte 3 finds seen == 2 and bytes 0 to 2, "hé", are returned. Shorter text comes back
        // whole.
        if ((byte & 0xC0) != 0x80 && seen++ == n) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

// The enumerator's number is the index, so the word table must be in enum order.
// row_to_slideshow() compares the stored words with its own literals, so a changed word has to
// change there too.
std::string word_of(core::SlideshowOrder o) {
    return std::string(core::EnumWords<core::SlideshowOrder>::words[std::size_t(o)]);
}
std::string word_of(core::SlideshowTransition t) {
    return std::string(core::EnumWords<core::SlideshowTransition>::words[std::size_t(t)]);
}
std::string word_of(core::SlideshowFit f) {
    return std::string(core::EnumWords<core::SlideshowFit>::words[std::size_t(f)]);
}

// Text that can't be read as a filter gives the empty filter instead of an error, so one bad row
// does not make filter_sets() fail as a whole.
core::LiveFilter read_filter_text(const std::string& text) {
    auto f = core::json::read_text<core::LiveFilter>(text);
    return f ? std::move(*f) : core::LiveFilter{};
}

// The live query's SELECT list and conditions, without order or limit.
struct LiveQuery {
    std::string sql;
    sql::Params params;
};

// Starts from the conditions that ViewFilter can express and adds one AND per further field that
// is set, so fields narrow the result together. Values are bound by name and not pasted into the
// text, which lets callers append their own clauses and parameters afterwards.
Result<LiveQuery> live_query(sql::Connection& conn, const core::LiveFilter& lf) {
    ViewFilter view;
    view.folder_id = lf.folder_id;
    view.kind = lf.kind;
    view.bounds = lf.bounds;
    // recent_days wins over since when both are set. It is turned into a start time at the moment
    // of the query, so the window moves along: 7 days gives now minus 604800 seconds.
    view.since =
        lf.recent_days ? std::optional<std::int64_t>(now_seconds() - std::int64_t(*lf.recent_days) * 86'400) : lf.since;
    view.until = lf.until;
    const Filter f = Filter::from_view(view, false);
    // The missing and kind conditions are the same as in kFixedIds, so live and fixed slideshows
    // admit the same sort of row.
    LiveQuery q{"SELECT id FROM photos WHERE missing = 0 AND kind = 0" + f.sql(), f.params()};
    if (lf.tag) {
        q.sql += " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)";
        q.params.emplace_back(":tag", *lf.tag);
    }
    if (lf.person) {
        q.sql += " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)";
        q.params.emplace_back(":person", *lf.person);
    }
    if (lf.utag) {
        // The bare word "picked" selects from the picks table. Anything else is a user tag, with
        // or without its prefix: "tag:beach" and "beach" both bind "beach". A user tag that is
        // itself called picked is therefore reached as "tag:picked".
        if (*lf.utag == "picked") {
            q.sql += " AND id IN (SELECT photo_id FROM picks)";
        } else {
            q.sql += " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)";
            const std::string_view u = *lf.utag;
            q.params.emplace_back(":utag", std::string(u.starts_with("tag:") ? u.substr(4) : u));
        }
    }
    if (lf.camera) {
        // The condition below reads camera_norm, so the names are synced first, and a failed sync
        // fails the query. The filter value is either a name from that table or "vendor:" followed
        // by a vendor, which takes in the raw names of that vendor.
        if (auto synced = sync_camera_names(conn); !synced) return core::fail(synced.error());
        q.sql += " AND camera IN (SELECT raw FROM camera_norm WHERE name = :camera OR 'vendor:' || vendor = :camera)";
        q.params.emplace_back(":camera", *lf.camera);
    }
    return q;
}

Result<sql::Statement> prepared(sql::Connection& conn, const std::string& text, const sql::Params& params) {
    auto st = conn.prepare(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(params); !b) return core::fail(b.error());
    return st;
}

// Photos that are missing or of another kind are hidden here but keep their rows and positions, so
// a photo that stops being missing shows up again in its old place.
constexpr const char* kFixedIds =
    "SELECT sp.photo_id FROM slideshow_photos sp JOIN photos p ON p.id = sp.photo_id "
    "WHERE sp.slideshow_id = ?1 AND p.missing = 0 AND p.kind = 0 ORDER BY sp.position";

// The live statement, ordered and capped; `counting` wraps it in a COUNT.
Result<sql::Statement> live_statement(sql::Connection& conn, const core::Slideshow& show, bool counting) {
    auto q = live_query(conn, show.filter.value_or(core::LiveFilter{}));
    if (!q) return core::fail(q.error());
    // taken_at IS NULL is 0 for dated photos and 1 for undated ones, which puts the undated last.
    // The id settles equal times, so the cap cuts at a definite place. The slideshow's own play
    // order is not applied here: the cap keeps the newest photos whatever that order is.
    std::string text = q->sql + " ORDER BY taken_at IS NULL, taken_at DESC, id DESC";
    if (show.cap > 0) {
        text += " LIMIT :cap";
        q->params.emplace_back(":cap", show.cap);
    }
    // The limit is inside the wrapped query, so the count is capped too: 100 matches with a cap of
    // 30 count as 30. A cap of 0 means no limit.
    if (counting) text = "SELECT COUNT(*) FROM (" + text + ")";
    return prepared(conn, text, q->params);
}

}  // namespace

// Trimming comes before the empty test, so a name made of white space is refused with the caller's
// sentence. Longer names are shortened without an error. Callers must store and compare the
// returned text, not the name they were given.
Result<std::string> clean_name(const std::string& name, const char* empty_sentence) {
    const std::string_view trimmed = core::trim_white_space(name);
    if (trimmed.empty()) return core::fail(core::VexloError::invalid(empty_sentence));
    return first_chars(trimmed, kMaxNameChars);
}

// Columns are read by number, so this must stay in step with the order in SLIDESHOW_COLS. The
// photo count is not among them; read_slideshow() and slideshows() fill it in afterwards.
core::Slideshow row_to_slideshow(const sql::Statement& st) {
    core::Slideshow s;
    s.id = st.int64(0);
    s.name = st.text(1);
    s.kind = st.text(2) == "live" ? core::SlideshowKind::Live : core::SlideshowKind::Fixed;
    // A null or unreadable filter leaves the field unset, and live_statement() then falls back to
    // the empty filter.
    if (auto text = st.opt_text(3)) {
        if (auto f = core::json::read_text<core::LiveFilter>(*text)) s.filter = std::move(*f);
    }
    s.cap = st.int64(4);
    s.seconds = st.int64(5);
    const std::string order = st.text(6);
    // Unknown words don't fail the row. They fall through to the last choice: Shuffle here, Fade
    // for the transition and Fit for the fit.
    s.order = order == "oldest"     ? core::SlideshowOrder::Oldest
              : order == "newest"   ? core::SlideshowOrder::Newest
              : order == "arranged" ? core::SlideshowOrder::Arranged
                                    : core::SlideshowOrder::Shuffle;
    const std::string transition = st.text(7);
    s.transition = transition == "zoom"  ? core::SlideshowTransition::Zoom
                   : transition == "cut" ? core::SlideshowTransition::Cut
                                         : core::SlideshowTransition::Fade;
    s.caption = st.int64(8) != 0;
    s.screen_saver = st.int64(9) != 0;
    s.daily_desktop = st.int64(10) != 0;
    s.daily_lock = st.int64(11) != 0;
    s.last_used = st.int64(12);
    s.fit = st.text(13) == "fill" ? core::SlideshowFit::Fill : core::SlideshowFit::Fit;
    return s;
}

// Expects the columns id, name and filter in that order, as both filter set queries select them.
core::FilterSet row_to_set(const sql::Statement& st) {
    return core::FilterSet{st.int64(0), st.text(1), read_filter_text(st.text(2))};
}

// A fixed slideshow yields its stored arrangement, while a live one runs its filter again on each
// call, so its result can change without the slideshow being edited.
Result<std::vector<std::int64_t>> ids_of(sql::Connection& conn, const core::Slideshow& show) {
    if (show.kind == core::SlideshowKind::Fixed) return all_rows(query(conn, kFixedIds, show.id), col0);
    auto st = live_statement(conn, show, false);
    if (!st) return core::fail(st.error());
    return int64_column(*st);
}

// Wraps the same queries that ids_of() runs, so the number agrees with the list, including the
// hidden photos and the cap. Change the two together.
Result<std::int64_t> count_of(sql::Connection& conn, const core::Slideshow& show) {
    Result<sql::Statement> st = show.kind == core::SlideshowKind::Fixed
                                    ? query(conn, std::string("SELECT COUNT(*) FROM (") + kFixedIds + ")", show.id)
                                    : live_statement(conn, show, true);
    auto n = first_row(std::move(st), col0);
    if (!n) return core::fail(n.error());
    return n->value_or(0);
}

// Appends after the highest position in use. For an empty slideshow MAX is null, so COALESCE gives
// -1 and the first photo gets 0. The highest position is read once and counted on from there, so
// the caller should hold a transaction around the whole call, as the callers here do.
Status add_photos(sql::Connection& tx, std::int64_t slideshow, const std::vector<std::int64_t>& ids) {
    auto next = first_row(
        query(tx, "SELECT COALESCE(MAX(position), -1) + 1 FROM slideshow_photos WHERE slideshow_id = ?1", slideshow),
        col0);
    if (!next) return core::fail(next.error());
    std::int64_t position = next->value_or(0);
    // Selecting from photos makes an unknown id, or a photo of another kind, insert nothing
    // instead of failing. OR IGNORE does the same for a row that would break a uniqueness rule of
    // the table.
    auto ins = tx.cached(
        "INSERT OR IGNORE INTO slideshow_photos(slideshow_id, photo_id, position) "
        "SELECT ?1, id, ?3 FROM photos WHERE id = ?2 AND kind = 0");
    if (!ins) return core::fail(ins.error());
    for (const std::int64_t id : ids) {
        if (auto b = ins->bind_many(slideshow, id, position); !b) return b;
        if (auto r = ins->run(); !r) return r;
        ins->reset();
        // The position moves on only when a row really went in, so skipped ids leave no gaps:
        // after position 4, an unknown id followed by a good one gives the good one 5.
        if (tx.changes() > 0) ++position;
    }
    return {};
}

// Unlike kFixedIds this includes photos that are hidden at the moment. The editing methods work on
// this list, so hidden photos keep a place when the order is rewritten.
Result<std::vector<std::int64_t>> stored_order(sql::Connection& tx, std::int64_t slideshow) {
    return all_rows(
        query(tx, "SELECT photo_id FROM slideshow_photos WHERE slideshow_id = ?1 ORDER BY position", slideshow), col0);
}

// Numbers the photos 0, 1, 2 and so on in list order. The list should hold the whole slideshow,
// since a photo left out keeps its old number and may then share it with another. Two rows can
// also share a number partway through, so this belongs inside a transaction.
Status write_order(sql::Connection& tx, std::int64_t slideshow, const std::vector<std::int64_t>& ids) {
    auto up = tx.cached("UPDATE slideshow_photos SET position = ?3 WHERE slideshow_id = ?1 AND photo_id = ?2");
    if (!up) return core::fail(up.error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto b = up->bind_many(slideshow, ids[i], std::int64_t(i)); !b) return b;
        if (auto r = up->run(); !r) return r;
        up->reset();
    }
    return {};
}

std::vector<std::int64_t> insert_at(std::vector<std::int64_t> before, const std::vector<std::int64_t>& added,
                                    std::size_t at) {
    // A place past the end means the end. With before {1, 2, 3} and added {8, 9}, at = 1 gives {1,
    // 8, 9, 2, 3} and at = 10 gives {1, 2, 3, 8, 9}.
    const auto where = before.begin() + std::ptrdiff_t(std::min(at, before.size()));
    before.insert(where, added.begin(), added.end());
    return before;
}

// The wanted ids come first, without strangers and repeats, and the photos nobody mentioned follow
// in their old order. With current {1, 2, 3, 4} and ids {3, 9, 3, 1} the result is {3, 1, 2, 4}.
// No photo is lost or gained, which is what write_order() needs.
std::vector<std::int64_t> reordered(const std::vector<std::int64_t>& current, const std::vector<std::int64_t>& ids) {
    const std::unordered_set<std::int64_t> present(current.begin(), current.end());
    std::unordered_set<std::int64_t> taken;
    std::vector<std::int64_t> out;
    out.reserve(current.size());
    for (const std::int64_t id : ids)
        if (present.contains(id) && taken.insert(id).second) out.push_back(id);
    for (const std::int64_t id : current)
        if (taken.insert(id).second) out.push_back(id);
    return out;
}

}  // namespace slideshows

namespace {

namespace ss = slideshows;

constexpr const char* kSlideshowName = "Type a name for the slideshow.";
constexpr const char* kSetName = "Type a name for the filter set.";
constexpr const char* kSetTaken = "A filter set with that name already exists.";

using sql::in_transaction;

Result<std::optional<core::Slideshow>> read_slideshow(sql::Connection& db, std::int64_t id) {
    auto row = first_row(query(db, std::string("SELECT ") + ss::SLIDESHOW_COLS + " FROM slideshows WHERE id = ?1", id),
                         ss::row_to_slideshow);
    // Passes on either the error or the empty result; an id that doesn't exist is not an error.
    if (!row || !*row) return row;
    auto n = ss::count_of(db, **row);
    if (!n) return core::fail(n.error());
    (*row)->count = *n;
    return row;
}

// The id of the first slideshow with the switch on (the column name is ours, never outside input).
Result<std::optional<std::int64_t>> switched_on(sql::Connection& db, std::string_view column) {
    // SQL can't bind a column name as a parameter, so it is joined into the text.
    return first_row(query(db, "SELECT id FROM slideshows WHERE " + std::string(column) + " = 1 LIMIT 1"), col0);
}

}  // namespace

// A live slideshow stores the filter and ignores ids; a fixed one stores the ids and ignores the
// filter. The row and its photos are written in one transaction, so a failure while adding photos
// does not leave a half-filled slideshow.
Result<core::Slideshow> SlideshowStore::create_slideshow(const std::string& name, bool live,
                                                         const std::optional<core::LiveFilter>& filter,
                                                         const std::vector<std::int64_t>& ids) const {
    auto clean = ss::clean_name(name, kSlideshowName);
    if (!clean) return core::fail(clean.error());
    std::int64_t id = 0;
    {
        // The inner block gives up this connection handle before slideshow() below asks for its
        // own. The other methods with such a block follow the same pattern.
        auto c = conn();
        auto made = in_transaction(*c, [&]() -> Status {
            // A live slideshow without a filter gets the empty filter written out, while a fixed
            // one stores null.
            const std::optional<std::string> filter_text =
                live ? std::optional<std::string>(core::json::write(filter.value_or(core::LiveFilter{})))
                     : std::nullopt;
            if (auto st = run(*c,
                              "INSERT INTO slideshows(name, kind, filter, cap, seconds, last_used) "
                              "VALUES (?1, ?2, ?3, 30, 5, ?4)",
                              *clean, live ? "live" : "fixed", filter_text, now_seconds());
                !st)
                return st;
            // Has to be read before add_photos(), whose inserts would replace the last row id.
            id = c->last_insert_rowid();
            return live ? Status{} : ss::add_photos(*c, id, ids);
        });
        if (!made) return core::fail(made.error());
    }
    // Reading the row back fills in the columns that the insert left to the table, and the photo
    // count.
    auto back = slideshow(id);
    if (!back) return core::fail(back.error());
    if (!*back) return core::fail(sql::db_err("the new slideshow was not saved"));
    return std::move(**back);
}

Result<std::vector<core::Slideshow>> SlideshowStore::slideshows() const {
    auto c = conn();
    auto rows = all_rows(
        query(*c, std::string("SELECT ") + ss::SLIDESHOW_COLS + " FROM slideshows ORDER BY last_used DESC, id DESC"),
        ss::row_to_slideshow);
    if (!rows) return rows;
    // This costs one counting query per slideshow, and a live one runs its whole filter. A single
    // failed count fails the list.
    for (auto& s : *rows) {
        auto n = ss::count_of(*c, s);
        if (!n) return core::fail(n.error());
        s.count = *n;
    }
    return rows;
}

Result<std::optional<core::Slideshow>> SlideshowStore::slideshow(std::int64_t id) const {
    auto c = conn();
    return read_slideshow(*c, id);
}

Result<std::vector<std::int64_t>> SlideshowStore::slideshow_photo_ids(std::int64_t id) const {
    auto show = slideshow(id);
    if (!show) return core::fail(show.error());
    // An unknown slideshow gives an empty list, not an error.
    if (!*show) return std::vector<std::int64_t>{};
    auto c = conn();
    return ss::ids_of(*c, **show);
}

Result<std::vector<core::Photo>> SlideshowStore::slideshow_photos(std::int64_t id) const {
    auto ids = slideshow_photo_ids(id);
    if (!ids) return core::fail(ids.error());
    auto c = conn();
    auto st = c->cached(std::string("SELECT ") + PHOTO_COLS + " FROM photos WHERE id = ?1");
    if (!st) return core::fail(st.error());
    std::vector<core::Photo> out;
    out.reserve(ids->size());
    // Looking the photos up one at a time keeps the slideshow's order, which a single query over a
    // set of ids would not promise. An id whose row has gone in the meantime is left out.
    for (const std::int64_t photo : *ids) {
        if (auto b = st->bind(1, photo); !b) return core::fail(b.error());
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (*row) {
            auto p = row_to_photo(*st);
            if (!p) return core::fail(p.error());
            out.push_back(std::move(*p));
        }
        // SQLite refuses to bind to a statement that is still on a row, so the reset must come
        // before the next round, and after row_to_photo() has read the columns.
        st->reset();
    }
    return out;
}

// Writes the name, the playing options and the switches. The kind, filter, last-used time and
// photos stay as stored, whatever the passed object holds.
Status SlideshowStore::save_slideshow(const core::Slideshow& show) const {
    auto clean = ss::clean_name(show.name, kSlideshowName);
    if (!clean) return core::fail(clean.error());
    // A negative cap becomes 0, which live_statement() takes as no limit. Seconds are held to 1
    // through 3600, so 0 is stored as 1 and 7200 as 3600.
    const std::int64_t cap = std::max<std::int64_t>(show.cap, 0);
    const std::int64_t seconds = std::clamp<std::int64_t>(show.seconds, 1, 3600);
    auto c = conn();
    return in_transaction(*c, [&]() -> Status {
        if (auto st =
                run(*c,
                    "UPDATE slideshows SET name = ?2, cap = ?3, seconds = ?4, play_order = ?5, transition = ?6, "
                    "caption = ?7, screen_saver = ?8, daily_desktop = ?9, daily_lock = ?10, fit = ?11 WHERE id = ?1",
                    show.id, *clean, cap, seconds, ss::word_of(show.order), ss::word_of(show.transition), show.caption,
                    show.screen_saver, show.daily_desktop, show.daily_lock, ss::word_of(show.fit));
            !st)
            return st;
        // An unknown id changes nothing, not even the other rows' switches.
        if (c->changes() == 0) return {};
        // A switch that is off in the passed slideshow goes off in this row alone; the other rows
        // are touched only for switches being turned on.
        if (show.screen_saver)
            if (auto st = run(*c, "UPDATE slideshows SET screen_saver = 0 WHERE id != ?1", show.id); !st) return st;
        if (show.daily_desktop)
            if (auto st = run(*c, "UPDATE slideshows SET daily_desktop = 0 WHERE id != ?1", show.id); !st) return st;
        if (show.daily_lock)
            if (auto st = run(*c, "UPDATE slideshows SET daily_lock = 0 WHERE id != ?1", show.id); !st) return st;
        return {};
    });
}

// The time set here decides the order of slideshows(), which lists the latest first. An unknown id
// changes nothing and still succeeds.
Status SlideshowStore::touch_slideshow(std::int64_t id) const {
    auto c = conn();
    return run(*c, "UPDATE slideshows SET last_used = ?2 WHERE id = ?1", id, now_seconds());
}

Status SlideshowStore::delete_slideshow(std::int64_t id) const {
    auto c = conn();
    return run(*c, "DELETE FROM slideshows WHERE id = ?1", id);
}

// Copies the settings and the photo list under a new name. The three switches are left out of the
// column list: copying them would put the same switch on two slideshows at once.
Result<core::Slideshow> SlideshowStore::duplicate_slideshow(std::int64_t id, const std::string& name) const {
    auto clean = ss::clean_name(name, kSlideshowName);
    if (!clean) return core::fail(clean.error());
    std::int64_t copy = 0;
    {
        auto c = conn();
        auto made = in_transaction(*c, [&]() -> Status {
            if (auto st =
                    run(*c,
                        "INSERT INTO slideshows(name, kind, filter, cap, seconds, play_order, transition, caption, "
                        "fit, last_used) SELECT ?2, kind, filter, cap, seconds, play_order, transition, caption, "
                        "fit, ?3 FROM slideshows WHERE id = ?1",
                        id, *clean, now_seconds());
                !st)
                return st;
            // The insert selects from the source row, so no inserted row means that the source
            // does not exist.
            if (c->changes() == 0) return core::fail(core::VexloError::invalid("That slideshow is gone."));
            // Taken now because the photo insert below changes the last row id. Positions are
            // copied as they are, hidden photos included.
            copy = c->last_insert_rowid();
            return run(*c,
                       "INSERT INTO slideshow_photos(slideshow_id, photo_id, position) "
                       "SELECT ?2, photo_id, position FROM slideshow_photos WHERE slideshow_id = ?1",
                       id, copy);
        });
        if (!made) return core::fail(made.error());
    }
    auto back = slideshow(copy);
    if (!back) return core::fail(back.error());
    if (!*back) return core::fail(sql::db_err("the copy was not saved"));
    return std::move(**back);
}

// Without a place the photos simply go to the end. With one, they are appended first, so that
// add_photos() decides which ids are accepted, and the order is then rewritten. With {1, 2, 3}
// stored, ids {3, 8} and at = 1, only 8 is new and the order becomes {1, 8, 2, 3}. The place
// counts hidden photos too.
Status SlideshowStore::slideshow_add(std::int64_t id, const std::vector<std::int64_t>& ids,
                                     std::optional<std::uint64_t> at) const {
    auto c = conn();
    return in_transaction(*c, [&]() -> Status {
        auto before = ss::stored_order(*c, id);
        if (!before) return core::fail(before.error());
        if (auto st = ss::add_photos(*c, id, ids); !st) return st;
        if (!at) return {};
        auto after = ss::stored_order(*c, id);
        if (!after) return core::fail(after.error());
        // Built before the old list is moved into insert_at() below. Comparing with it picks out
        // the new photos in the order they were appended.
        const std::unordered_set<std::int64_t> old(before->begin(), before->end());
        std::vector<std::int64_t> added;
        for (const std::int64_t p : *after)
            if (!old.contains(p)) added.push_back(p);
        return ss::write_order(*c, id, ss::insert_at(std::move(*before), added, std::size_t(*at)));
    });
}

// Leaves gaps in the positions, which does no harm because they are used for sorting: removing the
// middle of 0, 1, 2 leaves 0 and 2, and the next photo added gets 3. Ids that are not in the
// slideshow are passed over.
Status SlideshowStore::slideshow_remove(std::int64_t id, const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return in_transaction(*c, [&]() -> Status {
        for (const std::int64_t p : ids)
            if (auto st = run(*c, "DELETE FROM slideshow_photos WHERE slideshow_id = ?1 AND photo_id = ?2", id, p); !st)
                return st;
        return {};
    });
}

// The list may be partial or out of date. The current order is read in the same transaction, and
// reordered() puts the photos it doesn't mention at the end.
Status SlideshowStore::slideshow_reorder(std::int64_t id, const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return in_transaction(*c, [&]() -> Status {
        auto current = ss::stored_order(*c, id);
        if (!current) return core::fail(current.error());
        return ss::write_order(*c, id, ss::reordered(*current, ids));
    });
}

Status SlideshowStore::slideshow_replace(std::int64_t id, const std::vector<std::int64_t>& ids) const {
    auto c = conn();
    return in_transaction(*c, [&]() -> Status {
        // With the old rows gone, add_photos() starts again from position 0. Both steps share a
        // transaction, so a failed insert does not cost the old list.
        if (auto st = run(*c, "DELETE FROM slideshow_photos WHERE slideshow_id = ?1", id); !st) return st;
        return ss::add_photos(*c, id, ids);
    });
}

// The first of the pair is the daily desktop and the second the daily lock screen. Either is empty
// when its switch is off everywhere, or when the slideshow is deleted between the two lookups. One
// slideshow may fill both places.
Result<std::pair<std::optional<core::Slideshow>, std::optional<core::Slideshow>>> SlideshowStore::daily_slideshows()
    const {
    std::optional<std::int64_t> desktop, lock;
    {
        auto c = conn();
        auto d = switched_on(*c, "daily_desktop");
        if (!d) return core::fail(d.error());
        auto l = switched_on(*c, "daily_lock");
        if (!l) return core::fail(l.error());
        desktop = *d;
        lock = *l;
    }
    std::pair<std::optional<core::Slideshow>, std::optional<core::Slideshow>> out;
    if (desktop) {
        auto s = slideshow(*desktop);
        if (!s) return core::fail(s.error());
        out.first = std::move(*s);
    }
    if (lock) {
        auto s = slideshow(*lock);
        if (!s) return core::fail(s.error());
        out.second = std::move(*s);
    }
    return out;
}

Result<std::optional<core::Slideshow>> SlideshowStore::screen_saver_slideshow() const {
    std::optional<std::int64_t> id;
    {
        auto c = conn();
        auto found = switched_on(*c, "screen_saver");
        if (!found) return core::fail(found.error());
        id = *found;
    }
    // No slideshow with the switch on is a normal answer, given as an empty result and not an
    // error.
    if (!id) return std::optional<core::Slideshow>{};
    return slideshow(*id);
}

// The updates have no WHERE, so a chosen switch goes off for every slideshow, while the others
// stay as they are.
Status SlideshowStore::clear_switches(bool desktop, bool lock, bool saver) const {
    auto c = conn();
    if (desktop)
        if (auto st = run(*c, "UPDATE slideshows SET daily_desktop = 0"); !st) return st;
    if (lock)
        if (auto st = run(*c, "UPDATE slideshows SET daily_lock = 0"); !st) return st;
    if (saver)
        if (auto st = run(*c, "UPDATE slideshows SET screen_saver = 0"); !st) return st;
    return {};
}

Result<std::optional<core::FilterSet>> SlideshowStore::filter_set(std::int64_t id) const {
    auto c = conn();
    return first_row(query(*c, "SELECT id, name, filter FROM filter_sets WHERE id = ?1", id), ss::row_to_set);
}

Result<std::vector<core::FilterSet>> SlideshowStore::filter_sets() const {
    auto c = conn();
    return all_rows(query(*c, "SELECT id, name, filter FROM filter_sets ORDER BY name"), ss::row_to_set);
}

Result<core::FilterSet> SlideshowStore::save_filter_set(const std::string& name, const core::LiveFilter& filter) const {
    auto clean = ss::clean_name(name, kSetName);
    if (!clean) return core::fail(clean.error());
    core::FilterSet set{0, *clean, filter};
    // The name is kept twice, in its own column and inside the filter's JSON. Both must change
    // together, as rename_filter_set() does.
    set.filter.set_name = *clean;
    auto c = conn();
    // The cleaned name is compared, so " Beach " clashes with a stored "Beach".
    auto taken = first_row(query(*c, "SELECT id FROM filter_sets WHERE name = ?1", *clean), col0);
    if (!taken) return core::fail(taken.error());
    if (*taken) return core::fail(core::VexloError::invalid(kSetTaken));
    if (auto st = run(*c, "INSERT INTO filter_sets(name, filter, created) VALUES (?1, ?2, ?3)", *clean,
                      core::json::write(set.filter), now_seconds());
        !st)
        return core::fail(st.error());
    set.id = c->last_insert_rowid();
    return set;
}

Result<core::FilterSet> SlideshowStore::rename_filter_set(std::int64_t id, const std::string& name) const {
    auto clean = ss::clean_name(name, kSetName);
    if (!clean) return core::fail(clean.error());
    auto found = filter_set(id);
    if (!found) return core::fail(found.error());
    if (!*found) return core::fail(core::VexloError::invalid("That filter set is gone."));
    core::FilterSet set = std::move(**found);
    auto c = conn();
    // Leaving out the set's own id lets it be saved again under the name it already has.
    auto taken = first_row(query(*c, "SELECT id FROM filter_sets WHERE name = ?1 AND id <> ?2", *clean, id), col0);
    if (!taken) return core::fail(taken.error());
    if (*taken) return core::fail(core::VexloError::invalid(kSetTaken));
    set.name = *clean;
    set.filter.set_name = *clean;
    if (auto st = run(*c, "UPDATE filter_sets SET name = ?1, filter = ?2 WHERE id = ?3", set.name,
                      core::json::write(set.filter), id);
        !st)
        return core::fail(st.error());
    return set;
}

// An unknown id deletes nothing and still succeeds.
Status SlideshowStore::delete_filter_set(std::int64_t id) const {
    auto c = conn();
    return run(*c, "DELETE FROM filter_sets WHERE id = ?1", id);
}

}  // namespace vexlo::index
