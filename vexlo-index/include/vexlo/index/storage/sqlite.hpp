// A small RAII layer over the SQLite C API: connections, prepared statements
// (with a per-connection cache), binding, stepping and a transaction guard.
//
// Thread safety: none of its own. A Connection and its statements must be used
// by one thread at a time; the library handle (Db) guards each connection with
// a mutex. Every SQLite failure comes back as VexloError::Db with SQLite's own
// message (db_err).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexlo/core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vexlo::index::sql {

using core::Result;
using core::Status;

// One bound value. Blobs travel as std::vector<unsigned char>.
using Blob = std::vector<unsigned char>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Named parameters (":name", value) in binding order.
using Params = std::vector<std::pair<std::string, Value>>;

// The text of the connection's last error as VexloError::Db; a full disk is
// the user's sentence of it instead (core::room::library_full), and raises
// the connection's full flag (Connection::watch_full).
core::VexloError db_err(sqlite3* db);
core::VexloError db_err(sqlite3* db, std::string text);
core::VexloError db_err(std::string text);

class Connection;
struct StatementCache;

// A prepared statement. A statement taken from the cache goes back to it
// (reset, bindings cleared) when this object is destroyed.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Positional parameters are 1-based, as in SQL ("?1").
    Status bind(int index, const Value& value);
    Status bind(int index, std::nullptr_t) { return bind(index, Value{nullptr}); }
    Status bind(int index, std::int64_t v) { return bind(index, Value{v}); }
    Status bind(int index, int v) { return bind(index, Value{std::int64_t{v}}); }
    Status bind(int index, double v) { return bind(index, Value{v}); }
    Status bind(int index, std::string_view v) { return bind(index, Value{std::string(v)}); }
    Status bind(int index, const std::string& v) { return bind(index, Value{v}); }
    Status bind(int index, bool v) { return bind(index, Value{std::int64_t{v ? 1 : 0}}); }
    Status bind(int index, const char* v) { return bind(index, Value{std::string(v)}); }
    template <class T>
    Status bind(int index, const std::optional<T>& v) {
        if (!v) return bind(index, Value{nullptr});
        return bind(index, *v);
    }
    // Binds by name (":name"); a name the statement does not use is an error.
    Status bind(std::string_view name, const Value& value);
    Status bind_all(const Params& params);

    // Binds ?1, ?2, ... in order.
    template <class... A>
    Status bind_many(const A&... args) {
        int i = 0;
        Status st;
        ((st = st ? bind(++i, args) : st), ...);
        return st;
    }

    // true when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end, ignoring rows (for INSERT/UPDATE/DELETE).
    Status run();
    void reset();

    bool is_null(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    // The text without a copy: valid until the statement steps or resets.
    std::string_view text_view(int col) const;
    Blob blob(int col) const;
    // The blob without a copy: valid until the statement steps or resets.
    std::span<const unsigned char> blob_view(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    std::optional<double> opt_real(int col) const;
    std::optional<std::string> opt_text(int col) const;
    // Integer columns that hold something that is not an integer (text,
    // real) fail instead of converting silently.
    Result<std::int64_t> strict_int64(int col) const;
    Result<std::optional<std::int64_t>> strict_opt_int64(int col) const;
    Result<std::optional<double>> strict_opt_real(int col) const;
    Result<std::optional<std::string>> strict_opt_text(int col) const;
    Result<std::string> strict_text(int col) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, StatementCache* cache, std::string key);
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_ = nullptr;  // set when the statement came from the cache
    std::string key_;
};

// Memory: a database of this connection alone that goes with it (the path is not used).
enum class OpenMode : std::uint8_t { ReadWriteCreate, ReadOnly, Memory };

class Connection {
public:
    // `path` must be an absolute file-system path; it is never read as a URI.
    static Result<Connection> open(const std::string& path, OpenMode mode);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements separated by semicolons (no parameters).
    Status exec(std::string_view batch);
    // A fresh statement, finalized when dropped (for texts built per call).
    Result<Statement> prepare(std::string_view sql);
    // A statement from the connection's cache (for fixed texts).
    Result<Statement> cached(std::string_view sql);

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    bool in_transaction() const;
    void set_busy_timeout(int ms);

    // Convenience reads of a one-row, one-column query.
    Result<std::optional<std::int64_t>> query_int64(std::string_view sql);
    Result<std::optional<std::string>> query_text(std::string_view sql);

    sqlite3* raw() const;

    // Raises `flag` whenever a statement of this connection finds its disk full.
    void watch_full(std::shared_ptr<std::atomic<bool>> flag);

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    static Result<Connection> open_named(const std::string& name, int flags);
    std::unique_ptr<Impl> impl_;
};

// "BEGIN DEFERRED" now; "ROLLBACK" when dropped without commit().
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Status commit();

private:
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Runs `body` (a Status or Result) in one transaction: a failure of the body or
// of the commit rolls everything back.
template <class F>
auto in_transaction(Connection& conn, F&& body) -> decltype(body()) {
    auto tx = Transaction::begin(conn);
    if (!tx) return core::fail(tx.error());
    auto result = body();
    if (!result) return result;
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return result;
}

// "[1,2,3]": ids as one JSON array text, read in SQL with json_each(?).
std::string id_list(const std::vector<std::int64_t>& ids);

}  // namespace vexlo::index::sql
