/*
 * Keeps looked-up places and raw search bodies in an SQLite database, and replaces the database
 * when SQLite reports it damaged. The public calls wrap the read_ and write_ ones: on an error
 * fail notes damage in damage_, and renewed then moves the file aside and opens a new one. After
 * that a read answers "not stored" and a write is tried once more. No lock is taken here, so
 * callers must not use one cache from two threads at once.
 */
#include "vexlo/geo/cache.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace vexlo::geo {
namespace {

namespace fs = std::filesystem;
namespace sql = index::sql;

// found tells a remembered "nothing here" (0) from a place (1), while a missing row means that the
// key has no stored answer. IF NOT EXISTS lets this run at each opening.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS places (key TEXT PRIMARY KEY, found INTEGER NOT NULL, landmark TEXT, "
    "locality TEXT, fetched_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS searches (key TEXT PRIMARY KEY, body BLOB NOT NULL, fetched_at INTEGER NOT NULL);";

GeoError io(const core::VexloError& e) { return GeoError::io(e.text()); }

std::int64_t unix_now() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

// Expects a primary result code, which SQLite keeps in the low byte; callers mask with 0xff for
// that. SQLITE_CORRUPT_INDEX, 779, becomes 11, SQLITE_CORRUPT.
bool damage_code(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

// Holds either conn or error. damaged comes only with an error from the schema statement, so a
// failure to open at all does not get the file replaced.
struct Opened {
    std::optional<sql::Connection> conn;
    std::optional<core::VexloError> error;
    bool damaged = false;
};

Opened try_open(const fs::path& file, sql::OpenMode mode = sql::OpenMode::ReadWriteCreate) {
    Opened out;
    auto conn = sql::Connection::open(file.string(), mode);
    if (!conn) {
        out.error = conn.error();
        return out;
    }
    // SQLite reads the file only when a statement needs it, so the schema statement is also the
    // test for damage.
    if (auto made = conn->exec(kSchema); !made) {
        out.damaged = damage_code(sqlite3_errcode(conn->raw()) & 0xff);
        out.error = made.error();
        return out;
    }
    out.conn = std::move(*conn);
    return out;
}

// The damaged file and its journals, to the first free "{name}.damaged[-N]".
std::error_code move_aside(const fs::path& file, fs::path& aside) {
    std::error_code ec;
    aside = file;
    aside += ".damaged";
    // Tries "x.damaged", then "x.damaged-2", "x.damaged-3" and so on. The journal's name must be
    // free as well, because an earlier move may have stopped after the journal, and a rename would
    // overwrite it.
    for (int n = 2; fs::exists(aside, ec) || fs::exists(aside.string() + "-journal", ec); ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
    }
    // The companions go before the database: one left under the old name could be taken by SQLite
    // for the new file's own. The first failure ends the move, with the database still in place.
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        const fs::path from = file.string() + companion;
        if (fs::exists(from, ec)) fs::rename(from, aside.string() + companion, ec);
        if (ec) return ec;
    }
    fs::rename(file, aside, ec);
    return ec;
}

// The damaged file moved aside and a new one opened in its place.
GeoResult<sql::Connection> start_anew(const fs::path& file, const std::string& damage) {
    fs::path aside;
    if (auto ec = move_aside(file, aside))
        return geo_fail(GeoError::from_error_code(ec, damage + "; it could not be moved aside"));
    std::fprintf(stderr, "[places] %s was damaged (%s): moved to %s, starting a new one\n", file.c_str(),
                 damage.c_str(), aside.c_str());
    Opened again = try_open(file);
    if (!again.conn) return geo_fail(io(*again.error));
    return std::move(*again.conn);
}

}  // namespace

// Only damage leads to a new file. Other failures, such as missing rights, go back to the caller
// and leave the file as it is.
GeoResult<PlaceCache> PlaceCache::open(const fs::path& file) {
    Opened first = try_open(file);
    if (first.conn) return PlaceCache(file, std::move(*first.conn));
    if (!first.damaged) return geo_fail(io(*first.error));
    auto conn = start_anew(file, first.error->text());
    if (!conn) return geo_fail(conn.error());
    return PlaceCache(file, std::move(*conn));
}

GeoResult<PlaceCache> PlaceCache::in_memory() {
    Opened made = try_open({}, sql::OpenMode::Memory);
    if (!made.conn) return geo_fail(io(*made.error));
    return PlaceCache({}, std::move(*made.conn));
}

// Must run before any other call on conn_, because sqlite3_errcode tells of the latest one. The
// damage is only noted here, since the caller's statement still uses the connection; renewed acts
// once that statement is gone.
GeoError PlaceCache::fail(const core::VexloError& e) {
    if (damage_code(sqlite3_errcode(conn_.raw()) & 0xff)) damage_ = e.text();
    return io(e);
}

// False leaves the caller with its first error: it was no damage, or no new database could be
// opened.
bool PlaceCache::renewed() {
    if (!damage_) return false;
    // damage_ is cleared before the attempt, so one noted damage leads to one replacement. If that
    // fails, conn_ stays as it was.
    auto conn = start_anew(file_, *std::exchange(damage_, std::nullopt));
    if (!conn) {
        std::fprintf(stderr, "[places] %s\n", conn.error().log_form().c_str());
        return false;
    }
    conn_ = std::move(*conn);
    return true;
}

// After a renewal the database is empty, so "not stored" is the true answer and the caller can
// fetch again.
GeoResult<std::optional<PlaceCache::Hit>> PlaceCache::get(const std::string& key) {
    auto got = read_place(key);
    if (!got && renewed()) return std::optional<Hit>();
    return got;
}

GeoStatus PlaceCache::put(const std::string& key, const Hit& hit) {
    auto kept = write_place(key, hit);
    // The second try's result is final, so a store that keeps failing cannot loop.
    if (!kept && renewed()) return write_place(key, hit);
    return kept;
}

GeoResult<std::optional<Bytes>> PlaceCache::get_search(const std::string& key) {
    auto got = read_search(key);
    if (!got && renewed()) return std::optional<Bytes>();
    return got;
}

GeoStatus PlaceCache::put_search(const std::string& key, std::string_view body) {
    auto kept = write_search(key, body);
    if (!kept && renewed()) return write_search(key, body);
    return kept;
}

// The result has two layers: an empty outer optional means no row, and an empty Hit inside it
// means the position is known to have no place.
GeoResult<std::optional<PlaceCache::Hit>> PlaceCache::read_place(const std::string& key) {
    auto st = conn_.cached("SELECT found, landmark, locality FROM places WHERE key = ?1");
    if (!st) return geo_fail(fail(st.error()));
    if (auto bound = st->bind(1, key); !bound) return geo_fail(fail(bound.error()));
    auto row = st->step();
    if (!row) return geo_fail(fail(row.error()));
    if (!*row) return std::optional<Hit>();
    // Anything but the integer 1 (a hand-written 2, a text) is "nothing here".
    if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER || st->int64(0) != 1) return std::optional<Hit>(Hit());
    return std::optional<Hit>(Place{st->opt_text(1), st->opt_text(2)});
}

GeoStatus PlaceCache::write_place(const std::string& key, const Hit& hit) {
    auto st = conn_.cached(
        "INSERT OR REPLACE INTO places (key, found, landmark, locality, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return geo_fail(fail(st.error()));
    // A named empty optional gives both arms of the conditionals below one type; an empty hit is
    // stored as found 0 with two NULL texts.
    const std::optional<std::string> none;
    auto bound = st->bind_many(key, std::int64_t{hit ? 1 : 0}, hit ? hit->landmark : none, hit ? hit->locality : none,
                               unix_now());
    if (!bound) return geo_fail(fail(bound.error()));
    if (auto ran = st->run(); !ran) return geo_fail(fail(ran.error()));
    return {};
}

GeoResult<std::optional<Bytes>> PlaceCache::read_search(const std::string& key) {
    auto st = conn_.cached("SELECT body FROM searches WHERE key = ?1");
    if (!st) return geo_fail(fail(st.error()));
    if (auto bound = st->bind(1, key); !bound) return geo_fail(fail(bound.error()));
    auto row = st->step();
    if (!row) return geo_fail(fail(row.error()));
    if (!*row) return std::optional<Bytes>();
    const void* data = sqlite3_column_blob(st->raw(), 0);
    const int size = sqlite3_column_bytes(st->raw(), 0);
    // SQLite returns a null pointer for a blob of length zero, and a string must not be built from
    // null.
    if (!data) return std::optional<Bytes>(Bytes());
    return std::optional<Bytes>(Bytes(static_cast<const char*>(data), std::size_t(size)));
}

GeoStatus PlaceCache::write_search(const std::string& key, std::string_view body) {
    auto st = conn_.cached("INSERT OR REPLACE INTO searches (key, body, fetched_at) VALUES (?1, ?2, ?3)");
    if (!st) return geo_fail(fail(st.error()));
    // Bound as a blob, the body is kept byte for byte, even where it is not valid text.
    auto bound = st->bind_many(key, sql::Value{sql::Blob(body.begin(), body.end())}, unix_now());
    if (!bound) return geo_fail(fail(bound.error()));
    if (auto ran = st->run(); !ran) return geo_fail(fail(ran.error()));
    return {};
}

}  // namespace vexlo::geo
