/*
 * Keeps the photo rows in memory, with folders, cameras, tags and people replaced by small
 * numbers, and answers facet counts and map points from that copy without SQL. A refresh fills the
 * copy by a full read or a kept copy, then rereads just the items named by the change log since
 * the copy's revision. Rows arrive in batches numbered on their own and are translated to the
 * copy's numbers before they join it. Rows stay sorted by id, and a row and its lists share one
 * index. Counting and locating read this state unchanged, so a refresh has to come first and must
 * not run beside them.
 */
#include "facets/facet_columns.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include "storage/shared_queries.hpp"
#include "vexlo/core/camera.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index {

namespace {

// A full read costs about as much as rereading one item in 32.
constexpr std::size_t kRereadShare = 32;
// Reads and counts side by side on at most this many threads.
constexpr std::size_t kMostThreads = 4;
// Lists aside or deleted items beyond this share of the rows are packed away.
constexpr std::size_t kLooseShare = 16;

// Clamping comes before the narrowing: 300 would wrap to 44 in eight bits, but is stored as 4, and
// -5 as -1. The tests on these codes compare with 0, 2 and 3 or ask for less than 2, so values
// outside the range keep their answers.
std::int8_t small_code(std::int64_t v) { return static_cast<std::int8_t>(std::clamp<std::int64_t>(v, -1, 4)); }

// Folds the 26 ASCII letters alone, as SQLite's NOCASE does; bytes of other characters have to be
// equal as they stand.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

// How many of the sorted `ends` are at or before t: a search without
// branches, as the times come in no order.
std::size_t ends_upto(const std::vector<std::int64_t>& ends, std::int64_t t) {
    // `ends` must not be empty, as *base is read even when the loop does not run. With ends 10,
    // 20, 30 and t = 20, base moves to 20 (20 <= 20), stays there (30 > 20), and the result is 1 +
    // 1 = 2.
    const std::int64_t* base = ends.data();
    for (std::size_t n = ends.size(); n > 1;) {
        const std::size_t half = n / 2;
        base = base[half] <= t ? base + half : base;
        n -= half;
    }
    // The loop leaves one candidate that has not been compared if base never moved: for t = 5 and
    // a first end of 10 the last test adds nothing, and the result is 0.
    return std::size_t(base - ends.data()) + (*base <= t ? 1 : 0);
}

// The log's last entry (0 for none) and the schema's version, as `conn` sees them.
Result<std::pair<std::int64_t, std::int64_t>> log_and_schema(sql::Connection& conn) {
    // Both callers hold a transaction open here, so that the two numbers describe the same state
    // as the rows they read next.
    auto last = conn.query_int64("SELECT COALESCE(MAX(seq), 0) FROM facet_log");
    if (!last) return core::fail(last.error());
    auto schema = conn.query_int64("PRAGMA schema_version");
    if (!schema) return core::fail(schema.error());
    return std::pair{last->value_or(0), schema->value_or(0)};
}

// A linear search is enough, as a list holds the few values of a single item.
bool has(std::span<const std::uint32_t> list, std::uint32_t v) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Result<FolderFacts> FolderFacts::read(sql::Connection& conn) {
    FolderFacts facts;
    auto st = conn.cached("SELECT id, kind = 'source', feeds_master = 1 FROM folders");
    if (!st) return core::fail(st.error());
    if (auto s = each_row(*st,
                          [&] {
                              // Each folder gets an entry, also with false, so that a folder
                              // without one can be told apart as no longer in the table.
                              facts.is_source[st->int64(0)] = st->int64(1) != 0;
                              if (st->int64(2) != 0) facts.feeds_sync.insert(st->int64(0));
                          });
        !s)
        return core::fail(s.error());
    // The existence of the setting decides, whatever its value. Without it no folder counts as
    // feeding the sync folder, even if its own row says so.
    auto set = conn.query_int64("SELECT EXISTS (SELECT 1 FROM settings WHERE key = 'master_folder')");
    if (!set) return core::fail(set.error());
    facts.sync_folder = set->value_or(0) != 0;
    return facts;
}

FacetColumns::FacetColumns() : split_(Split{}) {}

// Row k owns values_[start_[k], start_[k + 1]), so start_ has one entry more than there are rows.
// The lists {5, 7} and {} give the values 5, 7 and the starts 0, 2, 2. An empty list has to be
// appended too, or later rows would take each other's lists.
void RowLists::append(std::span<const std::uint32_t> list) {
    values_.insert(values_.end(), list.begin(), list.end());
    start_.push_back(static_cast<std::uint32_t>(values_.size()));
}

// Replaces a row's list without moving the packed values, whose offsets the later rows depend on.
// The row must exist already. changed_ is sized at the first change and again when rows were
// appended since; setting the same row twice keeps the later list.
void RowLists::set(std::size_t row, std::span<const std::uint32_t> list) {
    if (changed_.size() <= row) changed_.resize(start_.size() - 1, false);
    changed_[row] = true;
    aside_[row].assign(list.begin(), list.end());
}

// Sizes the packed arrays for a caller that then fills in the starts and the values itself. Lists
// set aside are dropped, as they belong to the former contents.
void RowLists::resize(std::size_t rows, std::size_t values) {
    start_.resize(rows + 1);  // start_[0] stays 0
    values_.resize(values);
    changed_.clear();
    aside_.clear();
}

// `map` is indexed by the old number and must cover each number in use. That includes packed
// values whose row has a newer list aside, as they are translated along with the rest.
void RowLists::renumber(const std::vector<std::uint32_t>& map) {
    for (auto& v : values_) v = map[v];
    for (auto& [row, list] : aside_)
        for (auto& v : list) v = map[v];
}

// Reads the items of a span with their tags, people, user tags and picks. The caller holds the
// transaction, without which the five queries could see different states. The batch numbers its
// names by itself, so that several threads can read without sharing a table; `adopt` has to
// translate the numbers before the rows join the copy.
Result<FacetColumns::Batch> FacetColumns::read(sql::Connection& conn, const Span& span,
                                               const std::function<bool()>& go_on) {
    // `first` is " WHERE ", or " AND " for a query that has a condition already. A span above 100
    // and up to 200 on "id" gives " WHERE id > ?1 AND id <= ?2"; an empty span gives no text, and
    // so the whole table.
    const auto where = [&](const char* col, const char* first) {
        std::string w;
        const auto cond = [&](const std::string& c) { w += (w.empty() ? first : " AND ") + c; };
        if (span.above) cond(std::string(col) + " > ?1");
        if (span.upto) cond(std::string(col) + " <= ?2");
        if (span.ids) cond(std::string(col) + " IN (SELECT value FROM json_each(?3))");
        return w;
    };
    // The binds depend on the same three members of the span as the text built by `where`, so the
    // two must change together. The values stay out of the text, which lets one cached statement
    // serve spans of the same shape.
    const auto statement = [&](const std::string& text) -> Result<sql::Statement> {
        auto st = conn.cached(text);
        if (!st) return st;
        Status bound;
        if (span.above) bound = st->bind(1, *span.above);
        if (bound && span.upto) bound = st->bind(2, *span.upto);
        if (bound && span.ids) bound = st->bind(3, *span.ids);
        if (!bound) return core::fail(bound.error());
        return st;
    };
    Batch batch;
    Names& names = batch.names;
    {
        // The order by id is needed three times: the lists below are merged along these rows, the
        // picks search them, and the copy is searched by id later.
        auto st = statement(
            "SELECT id, folder_id, kind, taken_at, camera, gps_lat, gps_lon, missing, dup, hidden, "
            "share FROM photos" +
            where("id", " WHERE ") + " ORDER BY id");
        if (!st) return core::fail(st.error());
        std::string_view last_camera;
        std::uint32_t last_number = kNoCamera;
        for (std::size_t n = 0;; ++n) {
            auto more = st->step();
            if (!more) return core::fail(more.error());
            if (!*more) break;
            // Asked once per 65,536 rows, first when n is 65,535. An empty function means that the
            // read cannot be interrupted.
            if (go_on && n % 65536 == 65535 && !go_on()) return core::fail(sql::db_err("interrupted"));
            Row r{.camera = kNoCamera};
            r.id = st->int64(0);
            r.folder = names.folders.add(st->int64(1));
            const std::int64_t kind = st->int64(2);
            // Any kind but 0 and 1 becomes 2. The counts take such an item as a photo, since only
            // kind 1 is a video there.
            r.kind = kind == 0 || kind == 1 ? std::int8_t(kind) : std::int8_t{2};
            // Whether a value is there is held in the flags, not in the value: a capture time or a
            // coordinate of 0 is a real one, and a row without the flag holds no usable value.
            if (!st->is_null(3)) {
                r.taken = st->int64(3);
                r.flags |= kTaken;
            }
            if (!st->is_null(4)) {
                // Neighbouring items mostly share a camera.
                const std::string_view raw = st->text_view(4);
                // An item without a camera leaves the remembered one alone, so the cameras A,
                // none, A need one look-up.
                if (last_number == kNoCamera || raw != last_camera) {
                    last_number = names.cameras.add(raw);
                    // Compares later rows with the table's own key: the text view taken from the
                    // statement ends with its next step.
                    last_camera = names.cameras.key(last_number);
                }
                r.camera = last_number;
            }
            if (!st->is_null(5)) {
                r.lat = st->real(5);
                r.flags |= kLat;
            }
            if (!st->is_null(6)) {
                r.lon = st->real(6);
                r.flags |= kLon;
            }
            if (st->int64(7) != 0) r.flags |= kMissing;
            if (st->int64(8) != 0) r.flags |= kDup;
            r.hidden = small_code(st->int64(9));
            r.share = small_code(st->int64(10));
            batch.rows.push_back(r);
        }
    }
    // Each list read in item order beside the rows; items without a row are passed over.
    const auto fill = [&](RowLists& lists, const std::string& text, auto&& number) -> Status {
        // Walks the rows and the pairs together, both in id order. With rows 3 and 7 and pairs for
        // 3, 5 and 7, row 3 takes the first, the pair of 5 is skipped without numbering its value,
        // and row 7 takes the last. One list is appended per row, empty or not, so that list i
        // belongs to row i.
        auto st = statement(text);
        if (!st) return core::fail(st.error());
        auto more = st->step();
        std::vector<std::uint32_t> list;
        for (const Row& r : batch.rows) {
            list.clear();
            for (; more && *more && st->int64(0) <= r.id; more = st->step()) {
                if (st->int64(0) != r.id) continue;
                const std::uint32_t v = number(*st);
                // Keeps a value once per item, so that two faces of one person on a photo count as
                // one item for that person.
                if (!has(list, v)) list.push_back(v);
            }
            if (!more) return core::fail(more.error());
            lists.append(list);
        }
        // With no rows the loop above does not run, and a failed first step would otherwise go
        // unreported.
        if (!more) return core::fail(more.error());
        return {};
    };
    if (auto s = fill(batch.tags,
                      "SELECT photo_id, tag FROM photo_tags" + where("photo_id", " WHERE ") + " ORDER BY photo_id",
                      [&](sql::Statement& st) { return names.tags.add(st.text_view(1)); });
        !s)
        return core::fail(s.error());
    if (auto s = fill(batch.people,
                      "SELECT photo_id, person_id FROM faces WHERE person_id IS NOT NULL" + where("photo_id", " AND ") +
                          " ORDER BY photo_id",
                      [&](sql::Statement& st) { return names.persons.add(st.int64(1)); });
        !s)
        return core::fail(s.error());
    if (auto s = fill(batch.utags,
                      "SELECT photo_id, tag FROM user_tags" + where("photo_id", " WHERE ") + " ORDER BY photo_id",
                      [&](sql::Statement& st) { return names.utags.add(st.text_view(1)); });
        !s)
        return core::fail(s.error());
    {
        // The picks come in id order, so each search starts where the last one ended. A pick
        // without a row in the batch sets no flag and leaves `at` on the next higher row.
        auto st = statement("SELECT photo_id FROM picks" + where("photo_id", " WHERE ") + " ORDER BY photo_id");
        if (!st) return core::fail(st.error());
        auto at = batch.rows.begin();
        if (auto s = each_row(*st,
                              [&] {
                                  const std::int64_t id = st->int64(0);
                                  at = std::lower_bound(at, batch.rows.end(), id,
                                                        [](const Row& r, std::int64_t v) { return r.id < v; });
                                  if (at != batch.rows.end() && at->id == id) at->flags |= kPicked;
                              });
            !s)
            return core::fail(s.error());
    }
    return batch;
}

// Translates a batch from its own numbers to the copy's, adding the names the copy lacks. If the
// batch has cameras X = 0 and Y = 1 and the copy knows Y as 4 among five cameras, X becomes 5 and
// Y becomes 4. It has to run exactly once per batch, before any of its rows or lists go into the
// copy.
void FacetColumns::adopt(Batch& batch) {
    Names& mine = copy_.names;
    const auto folders = mine.folders.add_all(batch.names.folders);
    const auto cameras = mine.cameras.add_all(batch.names.cameras);
    for (Row& r : batch.rows) {
        r.folder = folders[r.folder];
        // kNoCamera is a marker and not an index into the translation, so it stays as it is.
        if (r.camera != kNoCamera) r.camera = cameras[r.camera];
    }
    batch.tags.renumber(mine.tags.add_all(batch.names.tags));
    batch.people.renumber(mine.persons.add_all(batch.names.persons));
    batch.utags.renumber(mine.utags.add_all(batch.names.utags));
    // camera_name_ and camera_vendor_ run parallel to the camera numbers. Only numbers not covered
    // yet are worked out: with 40 names kept and 42 cameras, just 40 and 41. The normalizing is
    // thus paid once per camera text, not per row or per count.
    while (camera_name_.size() < mine.cameras.size()) {
        std::string name = core::normalize_camera(mine.cameras.key(static_cast<std::uint32_t>(camera_name_.size())));
        // The vendor is taken from the name before the name is moved away on the next line.
        camera_vendor_.emplace_back(name.empty() ? "" : core::camera_vendor(name).value_or(""));
        camera_name_.push_back(std::move(name));
    }
}

// Replaces the whole copy, reading large id ranges in parts side by side. Success leaves a
// revision from which `refresh` can catch up; failure leaves none, and the rows half read are not
// used.
Status FacetColumns::read_all(sql::Connection& conn, const Opener& open, const std::function<bool()>& go_on) {
    // Each part in a read transaction of its own, with the revision it saw.
    struct Part {
        std::int64_t revision = 0, schema = 0;
        Batch batch;
    };
    // The log's end is read in the same transaction as the rows, so the revision of a part tells
    // exactly which changes its rows already hold.
    const auto read_part = [&go_on](sql::Connection& c, const Span& span) -> Result<Part> {
        auto tx = sql::Transaction::begin(c);
        if (!tx) return core::fail(tx.error());
        auto seen = log_and_schema(c);
        if (!seen) return core::fail(seen.error());
        auto batch = read(c, span, go_on);
        if (!batch) return core::fail(batch.error());
        if (auto st = tx->commit(); !st) return core::fail(st.error());
        return Part{seen->first, seen->second, std::move(*batch)};
    };
    auto ends = first_row(query(conn, "SELECT MIN(id), MAX(id) FROM photos"), [](sql::Statement& st) {
        return std::pair{st.int64(0), st.int64(1)};
    });
    if (!ends) return core::fail(ends.error());
    const auto [lowest, highest] = ends->value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
    // One part without an opener, as each thread needs a connection of its own, or when the ids
    // span a small range. Otherwise two to four parts, two even if the CPU count is unknown. An
    // empty table has no lowest or highest id and gets 0 for both.
    const std::size_t parts = !open || highest - lowest < split_.ids_per_read
                                  ? 1
                                  : std::clamp<std::size_t>(core::usable_cpus().value_or(0), 2, kMostThreads);
    // The first part takes every id up to its end, the last every id past its start.
    std::vector<Span> spans(parts);
    // With ids 1 to 4,000,001 and four parts the cuts are 1,000,001, 2,000,001 and 3,000,001. A
    // part includes its upper cut and the next one excludes it, so no id is read twice or left
    // out. The outer ends stay open for ids added since the range was read.
    for (std::size_t k = 1; k < parts; ++k) {
        const std::int64_t cut = lowest + (highest - lowest) / std::int64_t(parts) * std::int64_t(k);
        spans[k - 1].upto = cut;
        spans[k].above = cut;
    }
    std::vector<std::optional<Result<Part>>> got(parts);
    if (parts == 1) {
        got[0] = read_part(conn, spans[0]);
    } else {
        core::side_by_side(parts, "vexlo-facet-read", [&](std::size_t k) {
            // Each thread writes its own entry of `got` alone. An exception becomes that part's
            // error, reported below in the same way as a failed read.
            try {
                auto c = open();
                got[k] = c ? read_part(*c, spans[k]) : Result<Part>(core::fail(c.error()));
            } catch (const std::exception& e) {
                got[k] = core::fail(sql::db_err(std::string("the rows cannot be read: ") + e.what()));
            }
        });
    }
    // Emptied before the copy is touched: if a part turns out to have failed, the early return
    // leaves no revision, and the next refresh does not take the half-built copy for a whole one.
    revision_.reset();
    copy_ = {};
    camera_name_.clear();
    camera_vendor_.clear();
    gone_ = 0;
    std::int64_t oldest = INT64_MAX;
    // Stays empty unless all parts saw one schema. An empty value differs from any number, so
    // `refresh` then finds a mismatch and reads again.
    schema_.reset();
    for (auto& part : got) {
        if (!part || !*part) return core::fail(part ? (*part).error() : sql::db_err("the rows cannot be read"));
        Part& p = **part;
        // Parts that saw the revisions 50, 52 and 51 give a copy at 50. The entries 51 and 52 are
        // then applied again, also to rows that hold them already, which does no more than write
        // the same values. Taking 52 would lose changes the other parts had not seen.
        oldest = std::min(oldest, p.revision);
        adopt(p.batch);
        // The parts are joined in the order of their spans, which keeps the copy sorted by id.
        for (std::size_t i = 0; i < p.batch.rows.size(); ++i) add_row(copy_, p.batch, i);
    }
    // Parts read under different schemas are read again.
    if (std::all_of(got.begin(), got.end(), [&](const auto& p) { return (**p).schema == (**got[0]).schema; }))
        schema_ = (**got[0]).schema;
    revision_ = oldest;
    return {};
}

// Brings the copy up to the log's last entry and returns that entry's number. The first round
// takes the copy at hand, or loads or reads one, and applies the changes. If that cannot work, a
// second round starts from a full read, and if this is overtaken as well, it reads everything
// inside its own transaction, so there is no third round.
Result<std::int64_t> FacetColumns::refresh(sql::Connection& conn, const Opener& open,
                                           const std::function<bool()>& go_on) {
    for (int attempt = 0;; ++attempt) {
        // The exchange marks the kept copy as tried before it is loaded. It gets one chance in the
        // life of this object; whenever the revision is missing after that, the rows are read from
        // the tables.
        if (!revision_ && !(!std::exchange(kept_tried_, true) && load_kept(conn, open))) {
            if (auto st = read_all(conn, open, go_on); !st) return core::fail(st.error());
        }
        // The log, the rows and the folders of one moment.
        auto tx = sql::Transaction::begin(conn);
        if (!tx) return core::fail(tx.error());
        auto seen = log_and_schema(conn);
        if (!seen) return core::fail(seen.error());
        // A last entry below the copy's revision means that the log does not continue from the
        // copy, as when it has been emptied and `now` is 0.
        const auto [now, schema] = *seen;
        // A change of the schema may have changed the triggers that keep the log.
        bool again = now < *revision_ || schema != schema_;
        std::vector<std::int64_t> ids;
        if (!again && now > *revision_) {
            // For a copy at 40, a log starting at 41 or earlier names every change since. One
            // starting at 45 leaves 41 to 44 unknown, and the copy has to be read anew.
            auto first = conn.query_int64("SELECT MIN(seq) FROM facet_log");
            if (!first) return core::fail(first.error());
            // Entries past the copy's revision were dropped: the log no longer says what changed.
            again = first->value_or(0) > *revision_ + 1;
        }
        if (!again && now > *revision_) {
            // Entries without a photo id name no row to reread, but they still raise `now`, which
            // makes the folder facts be read again below. The order by id is what `apply` relies
            // on.
            auto st = conn.cached(
                "SELECT DISTINCT photo_id FROM facet_log WHERE seq > ?1 AND photo_id IS NOT NULL ORDER BY photo_id");
            if (!st) return core::fail(st.error());
            if (auto b = st->bind(1, *revision_); !b) return core::fail(b.error());
            auto read_ids = int64_column(*st);
            if (!read_ids) return core::fail(read_ids.error());
            ids = std::move(*read_ids);
            // With 320,000 rows up to 10,000 + 1,024 = 11,024 changed items are reread one by one;
            // the fixed part keeps small libraries from a full read at every larger change.
            again = ids.size() > copy_.rows.size() / kRereadShare + 1024;
        }
        if (again && attempt == 0) {
            // The empty revision sends the next round into the full read.
            revision_.reset();
            continue;
        }
        if (again) {
            // The rows change faster than they are read side by side: all of them here, in this transaction.
            auto all = read(conn, {}, go_on);
            if (!all) return core::fail(all.error());
            take(std::move(*all));
            schema_ = schema;
        } else if (!ids.empty()) {
            if (auto st = apply(conn, ids); !st) {
                // The copy may be half changed: the next refresh reads everything.
                revision_.reset();
                return core::fail(st.error());
            }
        }
        // Folder facts are tied to the log's number: a change of folders or of the setting is
        // noticed here only if the log moved with it.
        if (!facts_at_ || *facts_at_ != now) {
            auto facts = FolderFacts::read(conn);
            if (!facts) return core::fail(facts.error());
            facts_ = std::move(*facts);
            facts_at_ = now;
        }
        if (auto st = tx->commit(); !st) return core::fail(st.error());
        // Set last. If the facts or the commit fail, the copy keeps its older number, and the next
        // refresh applies the same entries once more with the same result.
        revision_ = now;
        return now;
    }
}

// Rereads the given items, which must come in ascending order, and puts each in its place: marked
// as gone, replaced, appended at the end, or held back for `pack`. An error from the read reaches
// the caller before the copy is touched.
Status FacetColumns::apply(sql::Connection& conn, const std::vector<std::int64_t>& ids) {
    const std::string list = sql::id_list(ids);
    auto fresh = read(conn, {.ids = &list}, {});
    if (!fresh) return core::fail(fresh.error());
    adopt(*fresh);
    Batch added;  // items new between others
    auto& rows = copy_.rows;
    std::size_t at = 0;
    for (const auto id : ids) {
        while (at < fresh->rows.size() && fresh->rows[at].id < id) ++at;
        const bool present = at < fresh->rows.size() && fresh->rows[at].id == id;
        const auto pos = static_cast<std::size_t>(
            std::lower_bound(rows.begin(), rows.end(), id, [](const Row& r, std::int64_t v) { return r.id < v; }) -
            rows.begin());
        const bool known = pos < rows.size() && rows[pos].id == id;
        if (!present) {
            if (known && !(rows[pos].flags & kGone)) {
                // The row stays where it is, since removing it would shift the index of each later
                // row and its lists. Dropping the other flags is enough, as those who read the
                // rows test kGone; `pack` takes the row out later.
                rows[pos].flags = kGone;
                ++gone_;
            }
        } else if (known) {
            // An id that is back in the table revives its old row, which no longer counts as gone.
            // The new row brings its own flags and so clears the mark.
            if (rows[pos].flags & kGone) --gone_;
            rows[pos] = fresh->rows[at];
            copy_.tags.set(pos, fresh->tags.of(at));
            copy_.people.set(pos, fresh->people.of(at));
            copy_.utags.set(pos, fresh->utags.of(at));
        } else {
            // With rows 10, 20 and 30, id 40 is appended at once, while 25 goes to `added`, as it
            // would break the order. The ids come sorted, so `added` is sorted too, and its
            // numbers are the copy's already.
            add_row(pos == rows.size() ? copy_ : added, *fresh, at);
        }
    }
    // With 160,000 rows the limit is 10,000 + 1,024 = 11,024, applied to the gone rows and to the
    // lists aside separately. An item held back in `added` forces the packing whatever the limit,
    // since it is not part of the copy until then.
    const std::size_t loose = rows.size() / kLooseShare + 1024;
    if (!added.rows.empty() || gone_ > loose || copy_.tags.aside() + copy_.people.aside() + copy_.utags.aside() > loose)
        pack(std::move(added));
    return {};
}

void FacetColumns::take(Batch all) {
    // A batch's names are numbered as an empty copy would number them.
    copy_ = std::move(all);
    camera_name_.clear();
    camera_vendor_.clear();
    gone_ = 0;
    Batch none;
    // Adopting an empty batch adds no names; it just works out the camera names and vendors
    // cleared above, for the new numbering.
    adopt(none);
}

// Adds a row and its three lists in one go, which keeps their indexes equal. Both batches must use
// the same numbers, as none are translated here.
void FacetColumns::add_row(Batch& to, const Batch& from, std::size_t i) {
    to.rows.push_back(from.rows[i]);
    to.tags.append(from.tags.of(i));
    to.people.append(from.people.of(i));
    to.utags.append(from.utags.of(i));
}

// Merges the sorted `added` into the copy and leaves out the gone rows: 10, 20 (gone), 30 with 25
// added become 10, 25, 30. All lists are written anew in row order, so none is left aside.
void FacetColumns::pack(Batch added) {
    Batch out;
    // The names move over whole, also those that no row carries any more. All numbers therefore
    // stay valid, in the rows as well as in camera_name_ and camera_vendor_.
    out.names = std::move(copy_.names);
    out.rows.reserve(copy_.rows.size() + added.rows.size());
    std::size_t a = 0;
    for (std::size_t i = 0; i < copy_.rows.size(); ++i) {
        for (; a < added.rows.size() && added.rows[a].id < copy_.rows[i].id; ++a) add_row(out, added, a);
        if (!(copy_.rows[i].flags & kGone)) add_row(out, copy_, i);
    }
    for (; a < added.rows.size(); ++a) add_row(out, added, a);
    copy_ = std::move(out);
    gone_ = 0;
}

std::vector<core::GeoPoint> FacetColumns::located(const Filter& f) const {
    // The view's folder by number and the hidden state its items have, as the counts take them.
    std::optional<std::uint32_t> folder;
    // Below the range that small_code gives, so no row matches while the folder is unknown.
    std::int8_t folder_hidden = -2;
    if (f.folder) {
        folder = copy_.names.folders.find(*f.folder);
        if (auto it = facts_.is_source.find(*f.folder); it != facts_.is_source.end())
            folder_hidden = it->second ? 2 : 0;
        if (!folder) return {};
    }
    const std::int64_t max_id = f.max_id.value_or(INT64_MAX);
    const auto passes = [&](const Row& r) {
        // Both coordinates are needed; an item with one of them has no place on the map.
        if ((r.flags & (kGone | kMissing | kDup)) || !(r.flags & kLat) || !(r.flags & kLon) || r.id > max_id)
            return false;
        // Without a folder, items of hidden state 0 pass, or all below 2 with show-hidden. In a
        // folder an item must have the state that goes with the folder, 2 for a source folder and
        // 0 for others; show-hidden lets through all but 3.
        if (!f.folder) {
            if (!(f.show_hidden ? r.hidden < 2 : r.hidden == 0)) return false;
        } else if (r.folder != *folder || (f.show_hidden ? r.hidden == 3 : r.hidden != folder_hidden)) {
            return false;
        }
        if (f.kind && r.kind != *f.kind) return false;
        const bool taken = r.flags & kTaken;
        // The start is included and the end is not. An item without a capture time fails either
        // limit and passes `undated`.
        if ((f.since && !(taken && r.taken >= *f.since)) || (f.until && !(taken && r.taken < *f.until)) ||
            (f.undated && taken))
            return false;
        if (f.box == Filter::Box::Unusable) return false;
        if (f.box == Filter::Box::Usable) {
            const core::Bounds& b = f.bounds;
            // A box whose west is greater than its east crosses the 180th meridian. From 170 to
            // -170, the longitudes 175 and -175 are inside and 0 is outside.
            if (!(r.lat >= b.south && r.lat <= b.north &&
                  (b.west <= b.east ? r.lon >= b.west && r.lon <= b.east : r.lon >= b.west || r.lon <= b.east)))
                return false;
        }
        return true;
    };
    const std::size_t rows = copy_.rows.size();
    const std::size_t stretches =
        rows < split_.rows_per_count ? 1 : std::clamp<std::size_t>(core::usable_cpus().value_or(1), 1, kMostThreads);
    std::vector<std::vector<core::GeoPoint>> parts(stretches);
    core::side_by_side(stretches, "vexlo-facet-geo", [&](std::size_t k) {
        // Each stretch ends where the next begins: ten rows in four stretches give 0 to 2, 2 to 5,
        // 5 to 7 and 7 to 10. Each thread fills its own list, and joining these in order keeps the
        // points sorted by id.
        for (std::size_t i = rows * k / stretches, end = rows * (k + 1) / stretches; i < end; ++i) {
            const Row& r = copy_.rows[i];
            if (passes(r)) parts[k].push_back({r.id, r.lat, r.lon});
        }
    });
    std::vector<core::GeoPoint> out = std::move(parts[0]);
    for (std::size_t k = 1; k < stretches; ++k) out.insert(out.end(), parts[k].begin(), parts[k].end());
    return out;
}

// One count: the view's and the switches' choices by number, the pass over a
// stretch of rows, and the answer made of the stretches' tallies.
struct FacetColumns::Counting {
    // The parts a facet may leave out, one bit each. A facet leaves out at
    // most one part (no location two), so an item without two parts counts
    // nowhere else.
    enum : unsigned { Place = 1, Kind = 2, Dates = 4, Box = 8, Tag = 16, Person = 32, Camera = 64, Missing = 128 };
    static constexpr std::uint32_t kNoFolder = UINT32_MAX;

    // What one stretch of rows counts.
    struct Tally {
        std::int64_t photos = 0, videos = 0, recent = 0, no_location = 0;
        std::vector<std::int64_t> per_folder, per_person, per_tag, per_camera, group_counts, at;
        // Per camera number: whether an item that can be listed has it, whatever the view and the
        // switches say.
        std::vector<char> listed;
    };

    // The filter, the request and the columns are held by reference, and the numbers found below
    // belong to the copy as it is now. The object must not outlive them or a refresh.
    const FacetColumns& c;
    const Filter& f;
    const FacetRequest& req;
    const Names& names;

    std::vector<char> feeds;  // per folder (by number): whether it feeds the sync folder
    // The view's folder by number (none: no item is in it), and the hidden
    // state its items have without show-hidden (none: the folder is gone).
    std::uint32_t folder = kNoFolder;
    std::int8_t folder_hidden = -2;
    // The switches, by number; a value nothing carries matches nothing.
    std::optional<std::uint32_t> tag, person;
    // One flag per number instead of a single number, since several camera texts can share a name
    // or vendor, and several tags can differ in case alone.
    std::vector<char> camera_on, utag_on;
    bool no_location_only = false, share_private = false, share_new = false, picked_only = false, utag_named = false;
    // Both are false for an unusable box; no row is then in the box, and only the facets that
    // leave the box out can count anything.
    bool boxed = false, no_box = false;
    std::int64_t max_id = INT64_MAX;
    // Per tag (by number): the groups that list it, packed: groups[group_at[t], group_at[t + 1]).
    std::vector<std::uint32_t> group_at{0}, groups;
    // Trips: the capture times counted between the windows' ends, sorted;
    // at[p] holds the times with p ends at or before them.
    std::vector<std::int64_t> ends;
    unsigned trip_parts = 0;

    Counting(const FacetColumns& columns, const Filter& view, const FacetRequest& request)
        : c(columns), f(view), req(request), names(columns.copy_.names) {
        // Comes first, as the camera switch looks at folder_hidden.
        read_place();
        tag = req.tag ? names.tags.find(*req.tag) : std::nullopt;
        person = req.person ? names.persons.find(*req.person) : std::nullopt;
        if (req.camera) read_camera_switch();
        no_location_only = req.missing && *req.missing == "location";
        share_private = req.share && *req.share == "private";
        share_new = req.share && *req.share == "new";
        picked_only = req.utag && !req.utag->tag_name();
        utag_named = req.utag && req.utag->tag_name();
        if (utag_named) {
            utag_on.assign(names.utags.size(), 0);
            for (std::uint32_t n = 0; n < names.utags.size(); ++n)
                utag_on[n] = same_ascii_nocase(names.utags.key(n), *req.utag->tag_name());
        }
        boxed = f.box == Filter::Box::Usable;
        no_box = f.box == Filter::Box::None;
        max_id = f.max_id.value_or(INT64_MAX);
        read_tag_groups();
        read_trip_ends();
    }

    void read_place() {
        const FolderFacts& facts = c.facts_;
        feeds.assign(names.folders.size(), 0);
        for (std::uint32_t n = 0; n < names.folders.size(); ++n)
            feeds[n] = facts.sync_folder && facts.feeds_sync.contains(names.folders.key(n)) ? 1 : 0;
        if (!f.folder) return;
        // The two look-ups are independent: a folder can be in the table without any item in the
        // copy, and then its number stays kNoFolder, which no row has.
        if (auto n = names.folders.find(*f.folder)) folder = *n;
        if (auto it = facts.is_source.find(*f.folder); it != facts.is_source.end()) folder_hidden = it->second ? 2 : 0;
    }

    void read_camera_switch() {
        camera_on.assign(names.cameras.size(), 0);
        // The switch holds either a normalized name or "vendor:" followed by a vendor, and the
        // latter turns on all cameras of that vendor. Cameras with an empty text or an empty
        // normalized name match neither form.
        for (std::uint32_t n = 0; n < names.cameras.size(); ++n) {
            camera_on[n] = !names.cameras.key(n).empty() && !c.camera_name_[n].empty() &&
                           (c.camera_name_[n] == *req.camera || "vendor:" + c.camera_vendor_[n] == *req.camera);
        }
        // The switch knows the camera texts of items that are not import-source
        // items. Only a folder view can count import-source items, whose camera
        // may be on no other item.
        if (f.folder && (f.show_hidden || folder_hidden == 2)) {
            std::vector<char> known(names.cameras.size(), 0);
            for (const Row& r : c.copy_.rows)
                if (!(r.flags & kGone) && r.camera != kNoCamera && r.hidden < 2) known[r.camera] = 1;
            for (std::size_t n = 0; n < camera_on.size(); ++n) camera_on[n] = camera_on[n] && known[n];
        }
    }

    void read_tag_groups() {
        std::vector<std::vector<std::uint32_t>> groups_by_tag(names.tags.size());
        for (std::size_t g = 0; g < req.tag_groups.size(); ++g) {
            for (const auto& label : req.tag_groups[g]) {
                if (auto n = names.tags.find(label)) {
                    auto& gs = groups_by_tag[*n];
                    // The groups are visited in rising order, so comparing with the last entry is
                    // enough to drop a label listed twice in one group.
                    if (gs.empty() || gs.back() != g) gs.push_back(std::uint32_t(g));
                }
            }
        }
        // For the groups {a, b} and {b}, with a = 0 and b = 1, `groups` becomes 0, 0, 1 and
        // group_at 0, 1, 3: tag b has the entries 1 and 2. A label that no item carries has no
        // number and is left out, while its group keeps its count.
        for (const auto& gs : groups_by_tag) {
            groups.insert(groups.end(), gs.begin(), gs.end());
            group_at.push_back(std::uint32_t(groups.size()));
        }
    }

    void read_trip_ends() {
        // Between two neighbouring ends a time lies in the same windows, so one counter per gap
        // serves all of them. The windows [10, 20) and [15, 30) give the ends 10, 15, 20, 30 and
        // five counters; an end shared by two windows is kept once.
        for (const auto& [start, end] : req.trip_windows) {
            ends.push_back(start);
            ends.push_back(end);
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        // Without trip_dates nothing is left out, and the trips count just the items within the
        // view's own dates.
        trip_parts = req.trip_dates ? unsigned{Dates} : 0u;
    }

    // Whether row i is in what every base asks (present, no duplicate, the switches
    // that no facet leaves out).
    bool in_every_base(const Row& r, std::size_t i) const {
        // Rows that are gone or missing have been passed over by `tally` before this is asked.
        if ((r.flags & kDup) || r.id > max_id) return false;
        if (share_private && r.share != 3) return false;
        if (share_new && !(r.share == 0 && feeds[r.folder])) return false;
        if (picked_only && !(r.flags & kPicked)) return false;
        if (utag_named) {
            const auto list = c.copy_.utags.of(i);
            if (!std::any_of(list.begin(), list.end(), [&](std::uint32_t n) { return utag_on[n] != 0; })) return false;
        }
        return true;
    }

    static bool located(const Row& r) { return (r.flags & kLat) && (r.flags & kLon); }
    bool shown(const Row& r) const { return f.show_hidden ? r.hidden < 2 : r.hidden == 0; }

    // The parts of the view row i is not in, but for the tag and the person.
    unsigned view_parts_off(const Row& r) const {
        const bool taken = r.flags & kTaken;
        unsigned off = 0;
        if (!f.folder) {
            // Without a folder the Place bit stands for the hidden state alone.
            if (!shown(r)) off |= Place;
        } else if (r.folder != folder || (f.show_hidden ? r.hidden == 3 : r.hidden != folder_hidden)) {
            off |= Place;
        }
        if (f.kind && r.kind != *f.kind) off |= Kind;
        if ((f.since && !(taken && r.taken >= *f.since)) || (f.until && !(taken && r.taken < *f.until)) ||
            (f.undated && taken))
            off |= Dates;
        const core::Bounds& b = f.bounds;
        // An item without a location is outside any box, and an unusable box holds nothing.
        if (!no_box && !(boxed && located(r) && r.lat >= b.south && r.lat <= b.north &&
                         (b.west <= b.east ? r.lon >= b.west && r.lon <= b.east : r.lon >= b.west || r.lon <= b.east)))
            off |= Box;
        if (no_location_only && located(r)) off |= Missing;
        if (req.camera && (r.camera == kNoCamera || !camera_on[r.camera])) off |= Camera;
        return off;
    }

    // Counts row i, which is in the parts but `off`, in every facet that leaves those out.
    void add(const Row& r, std::size_t i, unsigned off, std::span<const std::uint32_t> tags,
             std::span<const std::uint32_t> people, Tally& t, std::vector<std::size_t>& group_last) const {
        const bool taken = r.flags & kTaken;
        // True if the row fails no part beyond those left out. A row with off = 0 counts in each
        // facet that applies to it; one with off = Kind counts in the split of photos and videos
        // and nowhere else.
        const auto all_but = [off](unsigned left_out) { return (off & ~left_out) == 0; };
        if (all_but(Kind)) ++(r.kind == 1 ? t.videos : t.photos);
        // Leaving out Place also drops the hidden state checked with it, so this is asked again:
        // the folders count what would be shown without a folder chosen.
        if (all_but(Place) && shown(r)) ++t.per_folder[r.folder];
        if (all_but(Person)) {
            for (const auto p : people) ++t.per_person[p];
        }
        if (all_but(Tag)) {
            for (const auto tg : tags) {
                ++t.per_tag[tg];
                for (std::uint32_t k = group_at[tg]; k < group_at[tg + 1]; ++k) {
                    const auto g = groups[k];
                    // An item with two tags of one group counts once for the group. The row index
                    // marks the last item counted, which works because all tags of a row are
                    // handled together.
                    if (group_last[g] != i) {
                        group_last[g] = i;
                        ++t.group_counts[g];
                    }
                }
            }
        }
        // The test for empty `ends` has to come before ends_upto, which reads the first end
        // without asking.
        if (taken && !ends.empty() && all_but(trip_parts)) ++t.at[ends_upto(ends, r.taken)];
        if (req.recent_since && taken && r.taken >= *req.recent_since && all_but(Dates)) ++t.recent;
        if (r.camera != kNoCamera && r.hidden < 2 && all_but(Camera)) ++t.per_camera[r.camera];
        // Leaves out the box as well as the switch: an item without a location is in no box, so
        // the count would drop to 0 as soon as the map was narrowed.
        if (!located(r) && all_but(Box | Missing)) ++t.no_location;
    }

    void tally(std::size_t from, std::size_t to, Tally& t) const {
        t.per_folder.assign(names.folders.size(), 0);
        t.per_person.assign(names.persons.size(), 0);
        t.per_tag.assign(names.tags.size(), 0);
        t.per_camera.assign(names.cameras.size(), 0);
        t.group_counts.assign(req.tag_groups.size(), 0);
        // One more than the ends, as a time can have from none to all of them at or before it.
        t.at.assign(ends.size() + 1, 0);
        t.listed.assign(names.cameras.size(), 0);
        std::vector<std::size_t> group_last(req.tag_groups.size(), SIZE_MAX);
        for (std::size_t i = from; i < to; ++i) {
            const Row& r = c.copy_.rows[i];
            if (r.flags & (kGone | kMissing)) continue;
            // Set before the bases are asked, so that a camera stays on offer with a count of 0
            // when the view or the switches exclude all its items.
            if (r.camera != kNoCamera && !(r.flags & kDup) && r.hidden < 2) t.listed[r.camera] = 1;
            if (!in_every_base(r, i)) continue;
            unsigned off = view_parts_off(r);
            // off & (off - 1) clears the lowest bit and is nonzero from two bits on: Kind and
            // Dates give 6 & 5 = 4, and the row is skipped, while Dates alone gives 4 & 3 = 0. Box
            // with Missing is let through for the count of items without a location. Skipping here
            // saves reading the tags and people.
            if ((off & (off - 1)) && off != (Box | Missing)) continue;
            const auto tags = c.copy_.tags.of(i);
            // `req.tag` tells whether the switch is on, `tag` whether any name in the copy matches
            // it. A switch without a number puts every row outside the part instead of having no
            // effect.
            if (req.tag && !(tag && has(tags, *tag))) off |= Tag;
            const auto people = c.copy_.people.of(i);
            if (req.person && !(person && has(people, *person))) off |= Person;
            add(r, i, off, tags, people, t, group_last);
        }
    }

    // A large library is counted in stretches side by side; their sum.
    Tally total() const {
        const std::size_t rows = c.copy_.rows.size();
        const std::size_t stretches = rows < c.split_.rows_per_count
                                          ? 1
                                          : std::clamp<std::size_t>(core::usable_cpus().value_or(1), 1, kMostThreads);
        // Each thread writes its own tally, so no locking is needed. An item lies in one stretch,
        // so adding up the group counts cannot count it twice.
        std::vector<Tally> tallies(stretches);
        core::side_by_side(stretches, "vexlo-facet-count",
                           [&](std::size_t k) { tally(rows * k / stretches, rows * (k + 1) / stretches, tallies[k]); });
        Tally sum = std::move(tallies[0]);
        const auto add_all = [](std::vector<std::int64_t>& to, const std::vector<std::int64_t>& from) {
            for (std::size_t n = 0; n < to.size(); ++n) to[n] += from[n];
        };
        for (std::size_t k = 1; k < stretches; ++k) {
            const Tally& t = tallies[k];
            sum.photos += t.photos;
            sum.videos += t.videos;
            sum.recent += t.recent;
            sum.no_location += t.no_location;
            add_all(sum.per_folder, t.per_folder);
            add_all(sum.per_person, t.per_person);
            add_all(sum.per_tag, t.per_tag);
            add_all(sum.per_camera, t.per_camera);
            add_all(sum.group_counts, t.group_counts);
            add_all(sum.at, t.at);
            for (std::size_t n = 0; n < sum.listed.size(); ++n) sum.listed[n] = sum.listed[n] || t.listed[n];
        }
        return sum;
    }

    // The counted keys with more than none, in key order.
    template <class Key, class Numbers>
    static std::vector<std::pair<Key, std::int64_t>> counted(const Numbers& numbering,
                                                             const std::vector<std::int64_t>& per) {
        // Numbers follow the order in which names were first read, so the map is needed to sort by
        // key. Names kept from items that are gone have a count of 0 and drop out here.
        std::map<Key, std::int64_t> by_key;  // texts in byte order
        for (std::uint32_t n = 0; n < per.size(); ++n)
            if (per[n] > 0) by_key[numbering.key(n)] = per[n];
        return {by_key.begin(), by_key.end()};
    }

    // A window [start, end) holds the times with more ends at or before them
    // than before its start, and no more than up to its end.
    std::vector<std::int64_t> trips(const std::vector<std::int64_t>& at) const {
        // With windows [10, 20) and [15, 30) and times 12, 17, 17, 20, `at` is 0, 1, 2, 1, 0 and
        // `upto` 0, 0, 1, 3, 4, 4. The first window has lo = 1 and hi = 3, so 3 - 0 = 3; the
        // second lo = 2 and hi = 4, so 4 - 1 = 3.
        std::vector<std::int64_t> out;
        std::vector<std::int64_t> upto(at.size() + 1, 0);  // upto[p]: times with fewer than p ends at or before them
        for (std::size_t p = 0; p < at.size(); ++p) upto[p + 1] = upto[p] + at[p];
        const auto rank = [&](std::int64_t t) {
            return std::size_t(std::lower_bound(ends.begin(), ends.end(), t) - ends.begin());
        };
        for (const auto& [start, end] : req.trip_windows) {
            const std::size_t lo = rank(start) + 1, hi = rank(end) + 1;
            // An empty or reversed window gives 0 and keeps its place, so the results line up with
            // the windows of the request.
            out.push_back(hi > lo ? upto[hi] - upto[lo] : 0);
        }
        return out;
    }

    // Every camera of an item that is present, not a duplicate and not an
    // import-source item, also those without items in the base; most first.
    std::vector<std::tuple<std::string, std::string, std::int64_t>> cameras(const Tally& sum) const {
        std::map<std::pair<std::string, std::string>, std::int64_t> by_name;  // (vendor, name)
        for (std::uint32_t n = 0; n < names.cameras.size(); ++n) {
            if (!sum.listed[n] || names.cameras.key(n).empty() || c.camera_name_[n].empty()) continue;
            // Texts with the same vendor and normalized name are added up into one entry, also
            // when the sum is 0.
            by_name[{c.camera_vendor_[n], c.camera_name_[n]}] += sum.per_camera[n];
        }
        std::vector<std::tuple<std::string, std::string, std::int64_t>> out;
        for (const auto& [cam, count] : by_name) out.emplace_back(cam.first, cam.second, count);
        // Equal counts are ordered by name; with equal names too, the stable sort keeps the map's
        // order by vendor.
        std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
            return std::get<2>(x) != std::get<2>(y) ? std::get<2>(x) > std::get<2>(y) : std::get<1>(x) < std::get<1>(y);
        });
        return out;
    }

    core::FacetCounts answer(Tally sum) const {
        core::FacetCounts out;
        out.photos = sum.photos;
        out.videos = sum.videos;
        out.recent = sum.recent;
        out.no_location = sum.no_location;
        out.folders = counted<std::int64_t>(names.folders, sum.per_folder);
        out.people = counted<std::int64_t>(names.persons, sum.per_person);
        out.tags = counted<std::string>(names.tags, sum.per_tag);
        out.tag_groups = std::move(sum.group_counts);
        // Without windows the list stays empty, and no time has been counted for it.
        if (!req.trip_windows.empty()) out.trips = trips(sum.at);
        out.cameras = cameras(sum);
        return out;
    }
};

core::FacetCounts FacetColumns::count(const Filter& f, const FacetRequest& req) const {
    // Works out the choices once for all stretches, which then share them read-only. Needs a copy
    // filled by `refresh`.
    const Counting counting(*this, f, req);
    return counting.answer(counting.total());
}

}  // namespace vexlo::index
