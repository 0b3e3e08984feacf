// What the duplicate finder still has to key, and the figures of its status.
#include "storage/shared_queries.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/duplicates/duplicate_flags.hpp"
#include "vexlo/index/storage/sqlite.hpp"

namespace vexlo::index {

namespace {

Result<std::vector<KeyWork>> key_work(sql::Connection& db, std::string_view text, core::MediaKind kind,
                                      std::int64_t limit) {
    return all_rows(query(db, text, std::int64_t(kind), limit), [](sql::Statement& s) {
        return KeyWork{s.int64(0), s.text(1)};
    });
}

// Quick keys that at least two present rows of the kind share.
#define SHARED_QUICK(kind)                                           \
    "(SELECT quick_key FROM photos WHERE kind = " kind               \
    " AND missing = 0 AND quick_key IS NOT NULL GROUP BY quick_key " \
    "HAVING count(*) > 1)"
// The same of videos, from their own index of the keys of present videos: a
// walk of the videos' keys alone instead of the videos' rows.
#define SHARED_VIDEO_QUICK                                                                                            \
    "(SELECT quick_key FROM photos INDEXED BY idx_photos_video_keys WHERE kind = 1 AND missing = 0 AND quick_key IS " \
    "NOT NULL GROUP BY quick_key HAVING count(*) > 1)"

}  // namespace

Result<std::vector<KeyWork>> DuplicateStore::photos_needing_quick_key(core::MediaKind kind, std::int64_t limit) const {
    auto c = read_conn();
    return key_work(*c,
                    "SELECT id, path FROM photos WHERE missing = 0 AND hidden < 2 AND kind = ?1 AND quick_key IS NULL "
                    "ORDER BY id DESC LIMIT ?2",
                    kind, limit);
}

Result<std::vector<KeyWork>> DuplicateStore::photos_needing_hash(core::MediaKind kind, std::int64_t limit) const {
    auto c = read_conn();
    // The rows of each shared key through the key index: with no key shared
    // (nothing to do) the videos' key index is all that is read.
    if (kind == core::MediaKind::Video) {
        return key_work(
            *c,
            "SELECT p.id, p.path FROM photos p INDEXED BY idx_photos_quick WHERE p.missing = 0 AND p.hidden < 2 "
            "AND p.kind = ?1 AND p.hash IS NULL AND p.quick_key IS NOT NULL AND substr(p.quick_key, 1, 1) != '!' "
            "AND p.quick_key IN " SHARED_VIDEO_QUICK " ORDER BY p.id DESC LIMIT ?2",
            kind, limit);
    }
    return key_work(*c,
                    "SELECT p.id, p.path FROM photos p WHERE p.missing = 0 AND p.hidden < 2 AND p.kind = ?1 AND "
                    "p.hash IS NULL AND p.quick_key IS NOT NULL AND substr(p.quick_key, 1, 1) != '!' AND p.quick_key "
                    "IN " SHARED_QUICK("?1") " ORDER BY p.id DESC LIMIT ?2",
                    kind, limit);
}

Result<core::DupStatus> DuplicateStore::dup_status() const {
    auto order = keeper_order();
    if (!order) return core::fail(order.error());
    const std::string groups_text =
        "SELECT count(*), coalesce(sum(n - 1), 0), coalesce(sum((n - 1) * sz), 0) FROM (SELECT count(*) AS n, "
        "max(size) AS sz FROM photos INDEXED BY idx_photos_hash WHERE hash IN " +
        std::string(kSharedHashes) + " AND missing = 0 AND NOT " + order->sync_copy +
        " GROUP BY hash HAVING count(*) > 1)";
    core::DupStatus out;
    // Counting reads the whole library: on a reader, in one read transaction.
    auto c = read_conn();
    auto tx = sql::Transaction::begin(*c);
    if (!tx) return core::fail(tx.error());
    auto total = c->query_int64("SELECT count(*) FROM photos WHERE missing = 0 AND hidden < 2");
    if (!total) return core::fail(total.error());
    out.total = total->value_or(0);
    // Photos through the index of unhashed photos, videos through the kind index: neither walks the library.
    auto waiting = c->query_int64(
        "SELECT (SELECT count(*) FROM photos INDEXED BY idx_photos_unhashed WHERE hash IS NULL AND kind = 0 AND "
        "missing = 0 AND hidden < 2 AND coalesce(substr(quick_key, 1, 1), '') != '!') + (SELECT count(*) FROM photos "
        "p WHERE p.kind = 1 AND p.missing = 0 AND p.hidden < 2 AND (p.quick_key IS NULL OR (p.hash IS NULL AND "
        "substr(p.quick_key, 1, 1) != '!' AND p.quick_key IN " SHARED_QUICK("1") ")))");
    if (!waiting) return core::fail(waiting.error());
    out.done = out.total - waiting->value_or(0);
    auto st = c->cached(groups_text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(order->params); !b) return core::fail(b.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    if (*row) {
        out.groups = st->int64(0);
        out.extra_files = st->int64(1);
        out.extra_bytes = st->int64(2);
    }
    st->reset();
    auto hidden = c->query_int64("SELECT count(*) FROM photos WHERE missing = 0 AND dup = 1");
    if (!hidden) return core::fail(hidden.error());
    out.hidden = hidden->value_or(0);
    return out;
}

}  // namespace vexlo::index
