#include "vexlo/geo/cache.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace vexlo::geo {
namespace {

namespace fs = std::filesystem;
namespace sql = index::sql;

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

struct Opened {
    std::optional<sql::Connection> conn;
    std::optional<core::VexloError> error;
    bool damaged = false;
};

Opened try_open(const fs::path& file) {
    Opened out;
    auto conn = sql::Connection::open(file.string(), sql::OpenMode::ReadWriteCreate);
    if (!conn) {
        out.error = conn.error();
        return out;
    }
    if (auto made = conn->exec(kSchema); !made) {
        const int code = sqlite3_errcode(conn->raw()) & 0xff;
        out.damaged = code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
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
    for (int n = 2; fs::exists(aside, ec) || fs::exists(aside.string() + "-journal", ec); ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
    }
    for (const char* companion : {"-journal", "-wal", "-shm"}) {
        const fs::path from = file.string() + companion;
        if (fs::exists(from, ec)) fs::rename(from, aside.string() + companion, ec);
        if (ec) return ec;
    }
    fs::rename(file, aside, ec);
    return ec;
}

}  // namespace

GeoResult<PlaceCache> PlaceCache::open(const fs::path& file) {
    Opened first = try_open(file);
    if (first.conn) return PlaceCache(std::move(*first.conn));
    if (!first.damaged) return geo_fail(io(*first.error));

    fs::path aside;
    if (auto ec = move_aside(file, aside))
        return geo_fail(GeoError::io(first.error->text() + "; it could not be moved aside: " + ec.message()));
    std::fprintf(stderr, "[places] %s was damaged (%s): moved to %s, starting a new one\n", file.c_str(),
                 first.error->text().c_str(), aside.c_str());
    Opened second = try_open(file);
    if (second.conn) return PlaceCache(std::move(*second.conn));
    return geo_fail(io(*second.error));
}

GeoResult<std::optional<PlaceCache::Hit>> PlaceCache::get(const std::string& key) {
    auto st = conn_.cached("SELECT found, landmark, locality FROM places WHERE key = ?1");
    if (!st) return geo_fail(io(st.error()));
    if (auto bound = st->bind(1, key); !bound) return geo_fail(io(bound.error()));
    auto row = st->step();
    if (!row) return geo_fail(io(row.error()));
    if (!*row) return std::optional<Hit>();
    // Anything but the integer 1 (a hand-written 2, a text) is "nothing here".
    if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER || st->int64(0) != 1) return std::optional<Hit>(Hit());
    return std::optional<Hit>(Place{st->opt_text(1), st->opt_text(2)});
}

GeoStatus PlaceCache::put(const std::string& key, const Hit& hit) {
    auto st = conn_.cached(
        "INSERT OR REPLACE INTO places (key, found, landmark, locality, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!st) return geo_fail(io(st.error()));
    const std::optional<std::string> none;
    auto bound = st->bind_many(key, std::int64_t{hit ? 1 : 0}, hit ? hit->landmark : none, hit ? hit->locality : none,
                               unix_now());
    if (!bound) return geo_fail(io(bound.error()));
    if (auto ran = st->run(); !ran) return geo_fail(io(ran.error()));
    return {};
}

GeoResult<std::optional<Bytes>> PlaceCache::get_search(const std::string& key) {
    auto st = conn_.cached("SELECT body FROM searches WHERE key = ?1");
    if (!st) return geo_fail(io(st.error()));
    if (auto bound = st->bind(1, key); !bound) return geo_fail(io(bound.error()));
    auto row = st->step();
    if (!row) return geo_fail(io(row.error()));
    if (!*row) return std::optional<Bytes>();
    const void* data = sqlite3_column_blob(st->raw(), 0);
    const int size = sqlite3_column_bytes(st->raw(), 0);
    if (!data) return std::optional<Bytes>(Bytes());
    return std::optional<Bytes>(Bytes(static_cast<const char*>(data), std::size_t(size)));
}

GeoStatus PlaceCache::put_search(const std::string& key, std::string_view body) {
    auto st = conn_.cached("INSERT OR REPLACE INTO searches (key, body, fetched_at) VALUES (?1, ?2, ?3)");
    if (!st) return geo_fail(io(st.error()));
    auto bound = st->bind_many(key, sql::Value{sql::Blob(body.begin(), body.end())}, unix_now());
    if (!bound) return geo_fail(io(bound.error()));
    if (auto ran = st->run(); !ran) return geo_fail(io(ran.error()));
    return {};
}

}  // namespace vexlo::geo
