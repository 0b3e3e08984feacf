// Import sources in the library: registering them with their overlap rules,
// classifying their items against the library and the kept log, and the
// import batches that keeping writes.
#include "vexlo/index/import/sources.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "storage/shared_queries.hpp"
#include "storage/db_access.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::index {

namespace source {

std::string plain(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    while (!s.empty() && s.back() == '/') s.pop_back();
    return core::lower_case(s);
}

namespace {
bool inside(const std::string& a, const std::string& b) {
    return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}
}  // namespace

bool overlaps(std::string_view a, std::string_view b) {
    const std::string pa = plain(a);
    const std::string pb = plain(b);
    return pa.empty() || pb.empty() || pa == pb || inside(pa, pb) || inside(pb, pa);
}

std::string relative_to(std::string_view root, std::string_view path) {
    std::string r(root);
    std::string p(path);
    for (char& c : r)
        if (c == '\\') c = '/';
    for (char& c : p)
        if (c == '\\') c = '/';
    while (!r.empty() && r.back() == '/') r.pop_back();
    if (p.size() > r.size() && p.starts_with(r) && p[r.size()] == '/') {
        std::size_t at = r.size();
        while (at < p.size() && p[at] == '/') ++at;
        return p.substr(at);
    }
    return p;
}

std::string lower_name(std::string_view path) {
    const auto cut = path.find_last_of("/\\");
    return core::lower_case(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

core::Result<scanner::ScanCounts> scan_source(const Db& db, std::int64_t folder_id, const std::atomic<bool>& stop,
                                              const scanner::OnProgress& on_progress, const ReadGuard* reads) {
    std::optional<std::int64_t> is_source;
    {
        auto c = DbAccess::writer(db);
        auto found = first_row(
            query(*c, "SELECT EXISTS(SELECT 1 FROM folders WHERE id = ?1 AND kind = 'source')", folder_id), col0);
        if (!found) return core::fail(found.error());
        is_source = *found;
    }
    if (is_source.value_or(0) == 0)
        return core::fail(core::VexloError::invalid("That folder is in your library, not a source."));
    return scanner::scan_folder_with(db, folder_id, false, stop, on_progress, reads);
}

}  // namespace source

using source::ItemState;

Result<std::int64_t> SourceStore::add_source(const std::string& path, const std::string& key,
                                             const std::string& label) const {
    auto c = conn();
    struct Row {
        std::int64_t id;
        std::string path;
        std::string kind;
        std::optional<std::string> label;
    };
    auto rows = all_rows(query(*c, "SELECT id, path, kind, label FROM folders ORDER BY id"), [](sql::Statement& st) {
        return Row{st.int64(0), st.text(1), st.text(2), st.opt_text(3)};
    });
    if (!rows) return core::fail(rows.error());
    const std::string wanted = source::plain(path);
    for (const Row& r : *rows) {
        const std::string have = source::plain(r.path);
        if (have == wanted && r.kind == "source") return r.id;
        if (!source::overlaps(r.path, path)) continue;
        if (r.kind != "source") {
            if (wanted.size() > have.size() && wanted.starts_with(have) && wanted[have.size()] == '/')
                return core::fail(core::VexloError::invalid(fmt::format(
                    "That folder is inside {}, which is already in your library. Look at it in Browse instead.",
                    r.path)));
            if (have.size() > wanted.size() && have.starts_with(wanted) && have[wanted.size()] == '/')
                return core::fail(core::VexloError::invalid(fmt::format(
                    "That folder holds {}, which is already in your library, so it cannot be opened as a source.",
                    r.path)));
            return core::fail(core::VexloError::invalid(
                fmt::format("{} is already in your library. Look at it in Browse instead.", r.path)));
        }
        return core::fail(core::VexloError::invalid(
            fmt::format("{} is already open (it overlaps this folder). Close it first.", r.label.value_or(r.path))));
    }
    if (auto st = run(*c, "INSERT INTO folders(path, kind, source_key, label) VALUES (?1, 'source', ?2, ?3)", path, key,
                      label);
        !st)
        return core::fail(st.error());
    return c->last_insert_rowid();
}

Result<std::vector<source::SourceInfo>> SourceStore::list_sources() const {
    auto c = conn();
    return all_rows(query(*c,
                          "SELECT f.id, f.path, COALESCE(f.source_key, ''), COALESCE(f.label, ''), COUNT(p.id) "
                          "FROM folders f LEFT JOIN photos p ON p.folder_id = f.id AND p.missing = 0 "
                          "WHERE f.kind = 'source' GROUP BY f.id ORDER BY f.id"),
                    [](sql::Statement& st) {
                        return source::SourceInfo{st.int64(0), st.text(1), st.text(2), st.text(3), st.int64(4)};
                    });
}

Status SourceStore::forget_source_photo(std::int64_t photo_id) const {
    auto c = conn();
    return run(*c, "DELETE FROM photos WHERE id = ?1 AND folder_id IN (SELECT id FROM folders WHERE kind = 'source')",
               photo_id);
}

Result<std::vector<std::pair<std::int64_t, ItemState>>> SourceStore::source_item_states(std::int64_t folder_id) const {
    auto c = conn();
    sql::Connection& db = *c;
    auto root = first_row(
        query(db, "SELECT path, COALESCE(source_key, '') FROM folders WHERE id = ?1 AND kind = 'source'", folder_id),
        [](sql::Statement& st) {
            return std::pair{st.text(0), st.text(1)};
        });
    if (!root || !*root) return core::fail(core::VexloError::invalid("That is not a source."));
    const auto& [root_path, key] = **root;

    struct Item {
        std::int64_t id;
        std::string path;
        std::int64_t size;
        std::int64_t mtime;
    };
    auto items =
        all_rows(query(db, "SELECT id, path, size, mtime FROM photos WHERE folder_id = ?1 AND missing = 0 ORDER BY id",
                       folder_id),
                 [](sql::Statement& st) {
                     return Item{st.int64(0), st.text(1), st.int64(2), st.int64(3)};
                 });
    if (!items) return core::fail(items.error());

    std::set<std::tuple<std::string, std::int64_t, std::int64_t>> kept;
    {
        auto st = query(db, "SELECT path, size, mtime FROM import_log WHERE source_key = ?1", key);
        if (!st) return core::fail(st.error());
        if (auto s = each_row(*st, [&] { kept.emplace(st->text(0), st->int64(1), st->int64(2)); }); !s)
            return core::fail(s.error());
    }

    std::set<std::int64_t> sizes;
    for (const Item& i : *items) sizes.insert(i.size);
    std::string size_list = "[";
    for (std::int64_t s : sizes) {
        if (size_list.size() > 1) size_list += ',';
        size_list += std::to_string(s);
    }
    size_list += ']';
    std::map<std::pair<std::string, std::int64_t>, std::string> alike;
    {
        auto st = query(db,
                        "SELECT path, size FROM photos WHERE hidden = 0 AND missing = 0 "
                        "AND size IN (SELECT value FROM json_each(?1)) ORDER BY id",
                        size_list);
        if (!st) return core::fail(st.error());
        if (auto s = each_row(*st,
                              [&] {
                                  alike.try_emplace({source::lower_name(st->text(0)), st->int64(1)}, st->text(0));
                              });
            !s)
            return core::fail(s.error());
    }

    std::vector<std::pair<std::int64_t, ItemState>> out;
    out.reserve(items->size());
    for (const Item& i : *items) {
        if (kept.contains({source::relative_to(root_path, i.path), i.size, i.mtime})) {
            out.emplace_back(i.id, ItemState{ItemState::Kind::KeptBefore, {}});
        } else if (auto it = alike.find({source::lower_name(i.path), i.size}); it != alike.end()) {
            out.emplace_back(i.id, ItemState{ItemState::Kind::LooksSame, it->second});
        } else {
            out.emplace_back(i.id, ItemState{});
        }
    }
    return out;
}

Result<std::vector<std::int64_t>> SourceStore::source_new_ids(std::int64_t folder_id) const {
    auto states = source_item_states(folder_id);
    if (!states) return core::fail(states.error());
    std::vector<std::int64_t> out;
    for (const auto& [id, state] : *states)
        if (state.kind == ItemState::Kind::New) out.push_back(id);
    return out;
}

Status SourceStore::refresh_source_seen(std::int64_t folder_id) const {
    auto states = source_item_states(folder_id);
    if (!states) return core::fail(states.error());
    std::vector<std::int64_t> fresh, seen;
    for (const auto& [id, state] : *states) (state.kind == ItemState::Kind::New ? fresh : seen).push_back(id);
    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    const char* set =
        "UPDATE photos SET hidden = ?2 WHERE hidden IN (2, 3) AND hidden <> ?2 AND id IN (SELECT value FROM "
        "json_each(?1))";
    if (auto st = run(*c, set, sql::id_list(fresh), std::int64_t{2}); !st) return st;
    if (auto st = run(*c, set, sql::id_list(seen), std::int64_t{3}); !st) return st;
    return tx->commit();
}

Result<source::SourceSummary> SourceStore::source_summary(std::int64_t folder_id) const {
    auto states = source_item_states(folder_id);
    if (!states) return core::fail(states.error());
    source::SourceSummary s;
    for (const auto& [id, state] : *states) {
        switch (state.kind) {
            case ItemState::Kind::New: ++s.new_; break;
            case ItemState::Kind::KeptBefore: ++s.kept_before; break;
            case ItemState::Kind::LooksSame: ++s.looks_same; break;
        }
    }
    auto c = conn();
    auto row = first_row(query(*c,
                               "SELECT COALESCE(SUM(kind = 0), 0), COALESCE(SUM(kind = 1), 0), COALESCE(SUM(size), 0), "
                               "MIN(taken_at), MAX(taken_at) FROM photos WHERE folder_id = ?1 AND missing = 0",
                               folder_id),
                         [&](sql::Statement& st) {
                             s.photos = st.int64(0);
                             s.videos = st.int64(1);
                             s.bytes = st.int64(2);
                             s.first = st.opt_int64(3);
                             s.last = st.opt_int64(4);
                             return true;
                         });
    if (!row) return core::fail(row.error());
    return s;
}

Result<std::int64_t> SourceStore::start_batch(const std::string& key, const std::string& label,
                                              std::int64_t dest_folder) const {
    auto c = conn();
    if (auto st = run(*c,
                      "INSERT INTO import_batch(started, source_key, label, dest_folder) "
                      "VALUES (CAST(strftime('%s', 'now') AS INTEGER), ?1, ?2, ?3)",
                      key, label, dest_folder);
        !st)
        return core::fail(st.error());
    return c->last_insert_rowid();
}

Status SourceStore::log_kept(std::int64_t batch, const std::string& key, const std::string& path, std::int64_t size,
                             std::int64_t mtime, const std::optional<std::string>& hash,
                             const std::string& dest) const {
    auto c = conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    if (auto st = run(*c,
                      "INSERT INTO import_log(batch, source_key, path, size, mtime, hash, dest_path) "
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      batch, key, path, size, mtime, hash, dest);
        !st)
        return st;
    if (auto st = run(*c, "UPDATE import_batch SET items = items + 1, bytes = bytes + ?2 WHERE id = ?1", batch, size);
        !st)
        return st;
    return tx->commit();
}

Result<std::vector<std::int64_t>> SourceStore::picked_in(std::int64_t folder_id) const {
    auto c = conn();
    return all_rows(query(*c,
                          "SELECT k.photo_id FROM picks k JOIN photos p ON p.id = k.photo_id "
                          "WHERE p.folder_id = ?1 AND p.missing = 0 ORDER BY k.picked_at, k.rowid",
                          folder_id),
                    col0);
}

}  // namespace vexlo::index
