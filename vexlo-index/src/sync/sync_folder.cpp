// The library side of the sync folder: which folder it is and which of its
// subfolders receives the copies, which folders feed it, the photos still to
// copy, the record of each copy, and the share codes kept true to what the
// subfolder really holds (by content hash, not by path).
#include <sys/stat.h>

#include <chrono>

#include "storage/shared_queries.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/duplicates/content_keys.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/sync/sync_folder.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/sync/sync_store.hpp"

namespace vexlo::index {

namespace {

constexpr std::int64_t kCopied = 4;

Result<std::optional<std::string>> setting(sql::Connection& db, const char* key) {
    return first_row(query(db, "SELECT value FROM settings WHERE key = ?1", key),
                     [](sql::Statement& st) { return st.text(0); });
}

// A statement with the rule's named parameters bound.
Result<sql::Statement> with_rule(sql::Connection& db, const std::string& text, const SyncCopies& rule) {
    auto st = db.cached(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(rule.params()); !b) return core::fail(b.error());
    return st;
}

Result<std::int64_t> run_with_rule(sql::Connection& db, const std::string& text, const SyncCopies& rule) {
    auto st = with_rule(db, text, rule);
    if (!st) return core::fail(st.error());
    if (auto r = st->run(); !r) return core::fail(r.error());
    return db.changes();
}

// Every copied mark goes: a new sync folder or subfolder is judged afresh.
Status drop_copied(sql::Connection& db) { return run(db, "UPDATE photos SET share = 0 WHERE share = ?1", kCopied); }

std::string trim_slashes(std::string s) {
    const auto first = s.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of('/');
    return s.substr(first, last - first + 1);
}

}  // namespace

// ---- the rule and the name check ----

std::int64_t unix_seconds_now() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

std::string SyncCopies::normal(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

sql::Params SyncCopies::params() const {
    // substr counts characters, so the length is in code points, not bytes.
    return {{":sync_folder", folder_id},
            {":sync_len", std::int64_t(core::code_points(prefix).size())},
            {":sync_prefix", prefix}};
}

bool SyncCopies::holds(std::string_view path) const { return normal(path).starts_with(prefix); }

core::Result<std::optional<std::string>> clean_subfolder(std::string_view name) {
    const std::string_view whole = core::trim_white_space(name);
    std::string out;
    std::size_t start = 0;
    while (start <= whole.size()) {
        std::size_t end = whole.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = whole.size();
        const std::string piece(core::trim_white_space(whole.substr(start, end - start)));
        start = end + 1;
        if (piece.empty()) continue;
        bool bad = piece == "." || piece == ".." || piece.back() == '.';
        for (const char32_t c : core::code_points(piece)) {
            if (c < 32 || (c >= 127 && c <= 159) ||
                std::u32string_view(U"\"*:<>?|").find(c) != std::u32string_view::npos)
                bad = true;
        }
        if (bad)
            return core::fail(core::VexloError::invalid(
                "\"" + piece + "\" cannot be used as a folder name. Use plain names such as vexlo_sync."));
        if (!out.empty()) out += '/';
        out += piece;
    }
    if (out.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{out};
}

// ---- settings ----

Result<std::optional<std::string>> SyncStore::master_folder() const {
    auto c = conn();
    return setting(*c, "master_folder");
}

Result<std::optional<std::string>> SyncStore::sync_subfolder() const {
    auto c = conn();
    auto v = setting(*c, "master_subfolder");
    if (!v) return v;
    if (*v && (*v)->empty()) return std::optional<std::string>{};
    return v;
}

Result<std::optional<std::int64_t>> SyncStore::sync_folder_id() const {
    auto c = conn();
    return first_row(
        query(*c, "SELECT f.id FROM folders f JOIN settings s ON s.key = 'master_folder' AND s.value = f.path"), col0);
}

Result<std::optional<SyncCopies>> SyncStore::sync_copies() const {
    auto id = sync_folder_id();
    if (!id) return core::fail(id.error());
    if (!*id) return std::optional<SyncCopies>{};
    auto master = master_folder();
    if (!master) return core::fail(master.error());
    if (!*master) return std::optional<SyncCopies>{};
    std::string prefix = SyncCopies::normal(**master);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    auto sub = sync_subfolder();
    if (!sub) return core::fail(sub.error());
    if (*sub) {
        const std::string piece = trim_slashes(SyncCopies::normal(**sub));
        if (!piece.empty()) prefix += "/" + piece;
    }
    prefix += "/";
    return std::optional<SyncCopies>{SyncCopies{**id, std::move(prefix)}};
}

Status SyncStore::set_master_folder(const std::optional<std::string>& path) const {
    if (!path) {
        auto c = conn();
        auto tx = sql::Transaction::begin(*c);
        if (!tx) return core::fail(tx.error());
        if (auto st = run(*c, "DELETE FROM settings WHERE key = 'master_folder'"); !st) return st;
        if (auto st = drop_copied(*c); !st) return st;
        if (auto st = drop_share_filter(*c); !st) return st;
        return tx->commit();
    }
    auto old = master_folder();
    if (!old) return core::fail(old.error());
    const bool changed = !*old || **old != *path;
    auto id = FolderStore(db()).add_folder(*path);
    if (!id) return core::fail(id.error());
    {
        auto c = conn();
        auto tx = sql::Transaction::begin(*c);
        if (!tx) return core::fail(tx.error());
        if (changed) {
            if (auto st = drop_copied(*c); !st) return st;
        }
        if (auto st = run(*c, "UPDATE folders SET feeds_master = 0 WHERE id = ?1", *id); !st) return st;
        if (auto st = run(*c, "INSERT OR REPLACE INTO settings(key, value) VALUES ('master_folder', ?1)", *path); !st)
            return st;
        if (auto st = rebuild_share_hits(*c); !st) return st;
        if (auto st = tx->commit(); !st) return st;
    }
    auto r = reconcile_sync();
    if (!r) return core::fail(r.error());
    return {};
}

Status SyncStore::set_sync_subfolder(const std::string& name) const {
    auto cleaned = clean_subfolder(name);
    if (!cleaned) return core::fail(cleaned.error());
    auto old = sync_subfolder();
    if (!old) return core::fail(old.error());
    if (*old == *cleaned) return {};
    {
        auto c = conn();
        auto tx = sql::Transaction::begin(*c);
        if (!tx) return core::fail(tx.error());
        auto st =
            *cleaned ? run(*c, "INSERT OR REPLACE INTO settings(key, value) VALUES ('master_subfolder', ?1)", **cleaned)
                     : run(*c, "DELETE FROM settings WHERE key = 'master_subfolder'");
        if (!st) return st;
        if (auto s = drop_copied(*c); !s) return s;
        if (auto s = rebuild_share_hits(*c); !s) return s;
        if (auto s = tx->commit(); !s) return s;
    }
    auto r = reconcile_sync();
    if (!r) return core::fail(r.error());
    return {};
}

Status SyncStore::set_folder_feeds(std::int64_t folder_id, bool on) const {
    {
        auto c = conn();
        auto master = setting(*c, "master_folder");
        if (!master) return core::fail(master.error());
        auto path = first_row(query(*c, "SELECT path FROM folders WHERE id = ?1", folder_id),
                              [](sql::Statement& st) { return st.text(0); });
        if (!path) return core::fail(path.error());
        const bool stored = on && *path && (!*master || **master != **path);
        auto tx = sql::Transaction::begin(*c);
        if (!tx) return core::fail(tx.error());
        if (auto st = run(*c, "UPDATE folders SET feeds_master = ?2 WHERE id = ?1", folder_id, stored); !st) return st;
        if (auto st = rebuild_share_hits(*c); !st) return st;
        if (auto st = tx->commit(); !st) return st;
    }
    auto r = reconcile_sync();
    if (!r) return core::fail(r.error());
    return {};
}

// ---- what to copy and what was copied ----

Result<std::vector<PendingItem>> SyncStore::pending_items() const {
    auto c = conn();
    static const std::string text =
        std::string("SELECT id, path, taken_at, size, folder_id FROM photos WHERE missing = 0 AND dup = 0 AND ") +
        kPendingCond + " ORDER BY id";
    return all_rows(query(*c, text), [](sql::Statement& st) {
        return PendingItem{st.int64(0), st.text(1), st.opt_int64(2), st.int64(3), st.int64(4)};
    });
}

Result<CopyCounts> SyncStore::copy_counts() const {
    auto c = conn();
    static const std::string text =
        std::string("SELECT (SELECT count(*) FROM photos WHERE missing = 0 AND dup = 0 AND ") + kPendingCond +
        "), (SELECT count(*) FROM photos WHERE share = 4)";
    auto row = first_row(query(*c, text), [](sql::Statement& st) { return CopyCounts{st.int64(0), st.int64(1)}; });
    if (!row) return core::fail(row.error());
    return row->value_or(CopyCounts{});
}

Status SyncStore::mark_copied(std::int64_t id, const std::string& source, const std::string& dest,
                              const std::string& outcome) const {
    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    if (auto st = run(*c, "UPDATE photos SET share = ?2 WHERE id = ?1 AND share = ?3", id, kCopied, std::int64_t{0});
        !st)
        return st;
    if (auto st = run(*c, "INSERT INTO master_log(at, photo_id, source, dest, outcome) VALUES (?1, ?2, ?3, ?4, ?5)",
                      unix_seconds_now(), id, source, dest, outcome);
        !st)
        return st;
    if (auto st = rebuild_share_hits(*c); !st) return st;
    return tx->commit();
}

Status SyncStore::log_copy_problem(std::int64_t id, const std::string& source, const std::string& outcome,
                                   const std::string& detail) const {
    auto c = conn();
    return run(*c, "INSERT INTO master_log(at, photo_id, source, outcome, detail) VALUES (?1, ?2, ?3, ?4, ?5)",
               unix_seconds_now(), id, source, outcome, detail);
}

Status SyncStore::register_copy(std::int64_t id, const std::filesystem::path& dest, const std::string& hash) const {
    auto folder = sync_folder_id();
    if (!folder) return core::fail(folder.error());
    if (!*folder) return {};
    auto source = PhotoStore(db()).get_photo(id);
    if (!source) return core::fail(source.error());
    if (!*source) return {};
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) return {};
    std::optional<std::int64_t> exif_at;
    std::optional<std::string> key;
    {
        auto c = conn();
        auto row =
            first_row(query(*c, "SELECT exif_at, quick_key FROM photos WHERE id = ?1", id), [](sql::Statement& s) {
                return std::pair{s.opt_int64(0), s.opt_text(1)};
            });
        if (!row) return core::fail(row.error());
        if (*row) std::tie(exif_at, key) = **row;
    }
    if (!key || key->starts_with('!')) {
        auto fresh = dupes::quick_key(dest.string());
        if (!fresh) return {};
        key = std::move(*fresh);
    }
    auto copy = PhotoStore(db()).upsert_photo_dated(**folder, core::lossy_utf8(dest.string()), st.st_size,
                                                    scanner::mtime_ms(st), (*source)->meta, exif_at);
    if (!copy) return core::fail(copy.error());
    if (auto s = AnalysisStore(db()).set_file_keys(*copy, *key, hash); !s) return s;
    {
        auto c = conn();
        if (auto s =
                run(*c, "UPDATE photos SET quick_key = ?2, hash = ?3 WHERE id = ?1 AND hash IS NULL", id, *key, hash);
            !s)
            return s;
    }
    return DuplicateStore(db()).refresh_dup_group(hash);
}

Result<std::int64_t> SyncStore::reconcile_sync() const {
    auto rule = sync_copies();
    if (!rule) return core::fail(rule.error());
    if (!*rule) return std::int64_t{0};
    const SyncCopies& r = **rule;
    static const std::string present =
        std::string("(SELECT hash FROM photos WHERE missing = 0 AND ") + SyncCopies::kSql + " AND hash IS NOT NULL)";
    static const std::string marked =
        std::string(
            "UPDATE photos SET share = 4 WHERE share = 0 AND folder_id IN (SELECT id FROM "
            "folders WHERE feeds_master = 1)\nAND missing = 0 AND hash IS NOT NULL AND "
            "folder_id != :sync_folder\nAND hash IN ") +
        present;
    static const std::string gone =
        std::string(
            "UPDATE photos SET share = 0 WHERE share = 4 AND hash IS NOT NULL AND folder_id != "
            ":sync_folder AND hash IN (SELECT hash FROM photos WHERE missing = 1 AND ") +
        SyncCopies::kSql + " AND hash IS NOT NULL) AND hash NOT IN " + present;
    static const std::string unchecked =
        std::string(
            "UPDATE photos SET share = 0 WHERE share = 4 AND hash IS NOT NULL AND folder_id != :sync_folder AND "
            "hash NOT IN ") +
        present;

    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    std::int64_t changed = 0;
    for (const std::string* text : {&marked, &gone}) {
        auto n = run_with_rule(*c, *text, r);
        if (!n) return n;
        changed += *n;
    }
    auto checked = first_row(query(*c, "SELECT 1 FROM settings WHERE key = 'master_copies_checked'"), col0);
    if (!checked) return core::fail(checked.error());
    if (!*checked) {
        // Once per library: copied marks from before this check are judged by content.
        auto n = run_with_rule(*c, unchecked, r);
        if (!n) return n;
        changed += *n;
        if (auto st = run(*c, "INSERT OR REPLACE INTO settings(key, value) VALUES ('master_copies_checked', '1')"); !st)
            return core::fail(st.error());
    }
    if (changed > 0) {
        if (auto st = rebuild_share_hits(*c); !st) return core::fail(st.error());
    }
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return changed;
}

}  // namespace vexlo::index
