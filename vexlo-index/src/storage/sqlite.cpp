/*
 * Wraps the SQLite C API in owning connection, statement and transaction objects that hand
 * failures back as result values. A statement from prepare() is finalized when it is released,
 * while one from cached() goes back to an idle pool inside its connection, so the connection must
 * outlive the statements and transactions made from it. Errors built with a handle are first
 * tested for a full disk, which also raises the flag that watch_full registered for that handle.
 * Those flags sit in one process-wide map under a mutex, and the connection's destructor removes
 * its entry before the handle is closed.
 */
#include "vexlo/index/storage/sqlite.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "vexlo/core/disk_room.hpp"
#include "vexlo/core/part_file.hpp"

namespace vexlo::index::sql {

namespace {
// Statements kept per connection; beyond this, borrowed statements are finalized.
constexpr std::size_t kCacheLimit = 128;

// The flags that connections raise when their disk is full (watch_full).
std::mutex g_watch_mu;
// Callers hold g_watch_mu for as long as they use the returned map or an iterator into it.
std::unordered_map<sqlite3*, std::shared_ptr<std::atomic<bool>>>& watched() {
    static std::unordered_map<sqlite3*, std::shared_ptr<std::atomic<bool>>> flags;
    return flags;
}

// SQLite says "database or disk is full" for a full disk; the write-ahead
// log's shared memory and file opening report theirs as I/O errors.
bool disk_full(sqlite3* db) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff is 10, SQLITE_IOERR.
    const int code = sqlite3_extended_errcode(db) & 0xff;
    if (code == SQLITE_FULL) return true;
    // These two codes have many causes, so the operating system's own error number decides.
    if (code == SQLITE_IOERR || code == SQLITE_CANTOPEN) return core::is_disk_full(sqlite3_system_errno(db));
    return false;
}

core::VexloError full_err(sqlite3* db) {
    {
        // The inner block drops the lock before the error is built, so other connections do not
        // wait for that.
        std::lock_guard lock(g_watch_mu);
        if (auto it = watched().find(db); it != watched().end()) it->second->store(true, std::memory_order_release);
    }
    // An in-memory database has an empty file name here, and the current folder stands in for it.
    const char* file = sqlite3_db_filename(db, "main");
    const std::filesystem::path folder = file && *file ? std::filesystem::path(file).parent_path() : ".";
    return core::room::library_full_at(folder);
}

}  // namespace

// SQLite leaves the handle null when it cannot allocate one, hence the fixed text for null.
core::VexloError db_err(sqlite3* db) {
    if (db && disk_full(db)) return full_err(db);
    return core::VexloError::db(db ? sqlite3_errmsg(db) : "out of memory");
}

// A full disk takes precedence over the text passed in, which is then dropped.
core::VexloError db_err(sqlite3* db, std::string text) {
    if (db && disk_full(db)) return full_err(db);
    return core::VexloError::db(std::move(text));
}

core::VexloError db_err(std::string text) { return core::VexloError::db(std::move(text)); }

// ---- Statement ----

// Idle prepared statements of one connection, keyed by their SQL text.
struct StatementCache {
    // A multimap, because the same SQL can be borrowed twice at once and both statements come back
    // under one key.
    std::unordered_multimap<std::string, sqlite3_stmt*> idle;

    // Takes over the statement. With 128 idle ones already kept, the newcomer is finalized and the
    // older ones stay.
    void give_back(std::string key, sqlite3_stmt* stmt) {
        if (idle.size() >= kCacheLimit) {
            sqlite3_finalize(stmt);
            return;
        }
        idle.emplace(std::move(key), stmt);
    }
    ~StatementCache() {
        for (auto& [key, stmt] : idle) sqlite3_finalize(stmt);
    }
};

// A null cache marks a statement that release() finalizes instead of giving back.
Statement::Statement(sqlite3_stmt* stmt, StatementCache* cache, std::string key)
    : stmt_(stmt), cache_(cache), key_(std::move(key)) {}

// The source is left with a null stmt_, so its destructor neither finalizes nor returns the
// statement a second time.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      key_(std::move(other.key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far goes back or is finalized first; overwriting the pointer would
        // leak it.
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::exchange(other.cache_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_) return;
    if (cache_) {
        // The reset ends a half-read query, which would otherwise keep its read lock while idle.
        // It leaves bound values in place, so they are cleared separately, or the next borrower
        // would inherit them.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cache_->give_back(std::move(key_), stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_ = nullptr;
}

// Parameters count from 1, unlike columns, which count from 0. SQLITE_TRANSIENT makes SQLite copy
// text and blobs, so `value` may go away before the statement runs. A statement that has been
// stepped needs reset() before it accepts new values.
Status Statement::bind(int index, const Value& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&value)) {
        rc = sqlite3_bind_blob64(stmt_, index, b->data(), b->size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return core::fail(db_err(sqlite3_db_handle(stmt_)));
    return {};
}

Status Statement::bind(std::string_view name, const Value& value) {
    // The name includes its prefix, as in ":id". SQLite answers 0 for an unknown name, as real
    // indexes start at 1.
    const int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0) return core::fail(db_err("no parameter named " + std::string(name)));
    return bind(index, value);
}

Status Statement::bind_all(const Params& params) {
    for (const auto& [name, value] : params) {
        if (auto st = bind(name, value); !st) return st;
    }
    return {};
}

// True means a row is ready for the column readers, false that the statement is done.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return core::fail(db_err(sqlite3_db_handle(stmt_)));
}

// Steps to the end and discards rows, so a statement that returns some still completes.
Status Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return core::fail(r.error());
        if (!*r) return {};
    }
}

// Bound values survive, so the statement can run again with them. The return code is ignored
// because it repeats the error of the last step.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
// SQLite converts here: NULL reads as 0 and the text "12" as 12. The strict readers below refuse
// such conversions.
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const { return std::string(text_view(col)); }

std::string_view Statement::text_view(int col) const {
    // The text call must precede the byte count, since it may convert the value to UTF-8 and so
    // change its length. The view points into SQLite's memory and ends with the next step, reset
    // or conversion of that column.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Blob Statement::blob(int col) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    // NULL and a zero-length blob both come back empty; is_null() tells them apart.
    if (!p || n <= 0) return {};
    return Blob(p, p + n);
}

// Unlike blob(), this copies nothing, so the span must not be used after the next step or reset.
std::span<const unsigned char> Statement::blob_view(int col) const {
    const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    if (!p || n <= 0) return {};
    return {p, static_cast<std::size_t>(n)};
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}
std::optional<double> Statement::opt_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

namespace {
// SQLite's type codes 1 to 5 index kTypes directly. Text in column 2 named "size" gives "Invalid
// column type text at index: 2, name: size (expected integer)".
core::VexloError type_error(sqlite3_stmt* stmt, int col, const char* wanted) {
    const char* name = sqlite3_column_name(stmt, col);
    static const char* const kTypes[] = {"?", "integer", "real", "text", "blob", "null"};
    const int t = sqlite3_column_type(stmt, col);
    return db_err(std::string("Invalid column type ") + kTypes[t >= 1 && t <= 5 ? t : 0] + " at index: " +
                  std::to_string(col) + ", name: " + (name ? name : "?") + " (expected " + wanted + ")");
}
}  // namespace

Result<std::int64_t> Statement::strict_int64(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return core::fail(type_error(stmt_, col, "integer"));
    return int64(col);
}

// NULL is a valid answer here, whereas strict_int64 fails on it.
Result<std::optional<std::int64_t>> Statement::strict_opt_int64(int col) const {
    const int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (t != SQLITE_INTEGER) return core::fail(type_error(stmt_, col, "integer"));
    return std::optional<std::int64_t>{int64(col)};
}

Result<std::optional<double>> Statement::strict_opt_real(int col) const {
    const int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<double>{};
    // Integers pass as well, because SQLite may store a whole number as one: 5 reads as 5.0.
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return core::fail(type_error(stmt_, col, "real"));
    return std::optional<double>{real(col)};
}

Result<std::optional<std::string>> Statement::strict_opt_text(int col) const {
    const int t = sqlite3_column_type(stmt_, col);
    if (t == SQLITE_NULL) return std::optional<std::string>{};
    if (t != SQLITE_TEXT) return core::fail(type_error(stmt_, col, "text"));
    return std::optional<std::string>{text(col)};
}

Result<std::string> Statement::strict_text(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return core::fail(type_error(stmt_, col, "text"));
    return text(col);
}

// ---- Connection ----

struct Connection::Impl {
    // Impl lives on the heap, so moving a Connection leaves the cache at the address that borrowed
    // statements point to.
    sqlite3* db = nullptr;
    StatementCache cache;

    ~Impl() {
        if (db) {
            // The entry goes before the handle closes; a later connection could get the same
            // address and would raise the wrong flag.
            std::lock_guard lock(g_watch_mu);
            watched().erase(db);
        }
        // Members are destroyed after this body, so the idle statements are finalized here, ahead
        // of the close. Clearing the map keeps the cache's own destructor from finalizing them
        // again.
        for (auto& [key, stmt] : cache.idle) sqlite3_finalize(stmt);
        cache.idle.clear();
        if (db) sqlite3_close_v2(db);
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// SQLITE_OPEN_NOMUTEX turns off SQLite's locking per connection, so two threads must not use one
// connection at the same time. Memory mode ignores the path.
Result<Connection> Connection::open(const std::string& path, OpenMode mode) {
    if (mode == OpenMode::Memory) return open_named(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    // The name is passed on as a C string, which would end at the NUL and open a different file.
    if (path.find('\0') != std::string::npos) return core::fail(db_err("path contains a NUL character"));
    if (path.empty() || path.front() != '/') return core::fail(db_err("library path must be absolute: " + path));
    // No SQLITE_OPEN_URI: the name is always a plain file path.
    const int flags = (mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    return open_named(path, flags);
}

Result<Connection> Connection::open_named(const std::string& name, int flags) {
    auto impl = std::make_unique<Impl>();
    // A failed open usually still sets the handle, which holds the error text; Impl owns it by
    // then and closes it.
    const int rc = sqlite3_open_v2(name.c_str(), &impl->db, flags, nullptr);
    if (rc != SQLITE_OK) return core::fail(db_err(impl->db));
    sqlite3_extended_result_codes(impl->db, 1);
    // A locked database is retried for up to 5 seconds before the call fails as busy.
    sqlite3_busy_timeout(impl->db, 5000);
    return Connection(std::move(impl));
}

// Statements run in order up to the first failure. Outside a transaction, those before it stay in
// effect.
Status Connection::exec(std::string_view batch) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(impl_->db, std::string(batch).c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        std::string text = msg ? msg : sqlite3_errmsg(impl_->db);
        sqlite3_free(msg);
        return core::fail(db_err(impl_->db, std::move(text)));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view needs no terminator. One statement is compiled and text
    // after it is ignored.
    const int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return core::fail(db_err(impl_->db));
    // Blank or comment-only text compiles without error but yields no statement.
    if (!stmt) return core::fail(db_err("empty statement"));
    return Statement(stmt, nullptr, {});
}

Result<Statement> Connection::cached(std::string_view sql) {
    std::string key(sql);
    auto& idle = impl_->cache.idle;
    if (auto it = idle.find(key); it != idle.end()) {
        sqlite3_stmt* stmt = it->second;
        // The statement leaves the pool while borrowed, so a second request for the same SQL
        // compiles its own instead of disturbing the first one's rows.
        idle.erase(it);
        return Statement(stmt, &impl_->cache, std::move(key));
    }
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so it spares its
    // small lookaside memory.
    const int rc = sqlite3_prepare_v3(impl_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) return core::fail(db_err(impl_->db));
    if (!stmt) return core::fail(db_err("empty statement"));
    return Statement(stmt, &impl_->cache, std::move(key));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(impl_->db); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }
// SQLite turns autocommit off between BEGIN and the end of the transaction, so 0 means one is
// open.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }
void Connection::set_busy_timeout(int ms) { sqlite3_busy_timeout(impl_->db, ms); }
sqlite3* Connection::raw() const { return impl_->db; }

// A second call for the same connection replaces the first flag.
void Connection::watch_full(std::shared_ptr<std::atomic<bool>> flag) {
    std::lock_guard lock(g_watch_mu);
    watched()[impl_->db] = std::move(flag);
}

Result<std::optional<std::int64_t>> Connection::query_int64(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<std::int64_t>{};
    // A NULL in the first column gives none, just as a missing row does.
    return st->opt_int64(0);
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
    auto st = prepare(sql);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (!*row) return std::optional<std::string>{};
    return st->opt_text(0);
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
    // A deferred transaction takes no lock until its first read or write, so a busy error can
    // still come from a later statement.
    if (auto st = conn.exec("BEGIN DEFERRED"); !st) return core::fail(st.error());
    return Transaction(&conn);
}

namespace {

// A rollback that fails leaves the connection to SQLite's own recovery; the
// caller already answers the failure that led here, so this one is only logged.
void roll_back(Connection& conn) {
    // SQLite rolls back by itself after some errors, such as a full disk, and a ROLLBACK would
    // then fail.
    if (!conn.in_transaction()) return;
    if (auto st = conn.exec("ROLLBACK"); !st)
        std::fprintf(stderr, "[db] cannot roll back: %s\n", st.error().log_form().c_str());
}

}  // namespace

Transaction::~Transaction() {
    if (conn_) roll_back(*conn_);
}

Status Transaction::commit() {
    // Cleared first, so the destructor has nothing left to roll back and a second commit() returns
    // success without doing anything.
    Connection* c = std::exchange(conn_, nullptr);
    if (!c) return {};
    if (auto st = c->exec("COMMIT"); !st) {
        // A COMMIT that fails as busy leaves the transaction open, and it would swallow the
        // connection's next statements.
        roll_back(*c);
        return st;
    }
    return {};
}

// Builds a JSON array: 3 and 7 give "[3,7]", and no ids give "[]".
std::string id_list(const std::vector<std::int64_t>& ids) {
    std::string out = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
    return out;
}

}  // namespace vexlo::index::sql
