// The analysis work list and the storage of analysis results: embeddings,
// machine tags, faces and their artwork flags, content keys, and the counts
// from which progress is shown. Every method holds the writer for its body.
#include <algorithm>

#include "analysis/status_counts.hpp"
#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "people/people_sql.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/vector_blob.hpp"
#include "vexlo/index/analysis/work_item.hpp"

namespace vexlo::index {

namespace {

// Counted from the results' side (CROSS JOIN keeps it outer): a walk of the
// results stored, never one look-up per item of the library.
constexpr StatusQuery kEmbedStatus{
    "embed", "embed_todo",
    "SELECT COUNT(*) FROM embeddings e CROSS JOIN photos p ON p.id = e.photo_id WHERE e.model_version = ?1 AND "};
// The text stops at "AND " because done_and_total appends kVisible to it, with ?1 bound to the
// model version. The second member is a table name that is joined into SQL as text, so it has to
// stay a constant and never come from input.
constexpr StatusQuery kFaceStatus{
    "faces", "face_todo",
    "SELECT COUNT(*) FROM face_scans s CROSS JOIN photos p ON p.id = s.photo_id WHERE s.version = ?1 AND "};

// Four bytes per value, so a vector of 512 floats is stored as 2048 bytes. The column carries no
// length or model mark of its own; readers select by model_version to avoid mixing vectors of
// different models.
sql::Value blob_of(const std::vector<float>& v) { return sql::Value{vector_blob(v)}; }

using sql::in_transaction;

// Expects the photo id in column 0 and the vector in column 1. The bytes are copied into a float
// vector inside the row callback, since SQLite's column memory is valid only until the statement
// moves on. Both callers filter out NULL vectors in their SQL, so failed embeddings never arrive
// here.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> vectors_of(core::Result<sql::Statement> st) {
    return all_rows(std::move(st), [](sql::Statement& s) {
        const auto b = s.blob(1);
        return std::pair{s.int64(0), blob_vector(b)};
    });
}

// The visible items from the kept count; done as the visible items less those
// still to do when the to-do table is kept for `version`, else counted.
Result<std::pair<std::int64_t, std::int64_t>> done_and_total(sql::Connection& c, const StatusQuery& q,
                                                             const std::string& version) {
    // One read transaction: the three reads see the same commit.
    auto tx = sql::Transaction::begin(c);
    if (!tx) return core::fail(tx.error());
    auto kept = first_row(query(c, "SELECT n FROM visible_count WHERE id = 1"), col0);
    if (!kept) return core::fail(kept.error());
    std::int64_t total = 0;
    // The kept number spares a count over the whole photos table; without its row the same figure
    // is counted with kVisible.
    if (*kept) {
        total = **kept;
    } else {
        auto counted = first_row(query(c, std::string("SELECT COUNT(*) FROM photos p WHERE ") + kVisible), col0);
        if (!counted) return core::fail(counted.error());
        total = counted->value_or(0);
    }
    auto basis = first_row(query(c, "SELECT version FROM work_basis WHERE what = ?1", std::string(q.what)),
                           [](sql::Statement& s) { return s.text(0); });
    if (!basis) return core::fail(basis.error());
    std::optional<std::int64_t> done;
    // The to-do table describes one version only, the one named in work_basis. With 1000 visible
    // items and 40 rows to do, done is 1000 - 40 = 960. For another version, or with no basis row,
    // that subtraction would mean nothing, so the stored results are counted instead.
    if (*basis && **basis == version) {
        auto todo = first_row(query(c, std::string("SELECT COUNT(*) FROM ") + q.todo), col0);
        if (!todo) return core::fail(todo.error());
        done = total - todo->value_or(0);
    } else {
        auto counted = first_row(query(c, std::string(q.done_sql) + kVisible, version), col0);
        if (!counted) return core::fail(counted.error());
        done = counted->value_or(0);
    }
    if (auto st = tx->commit(); !st) return core::fail(st.error());
    return std::pair{*done, total};
}

}  // namespace

// REPLACE removes the conflicting row and writes a new one, so the old row's tags_version is not
// carried over.
Status AnalysisStore::put_embedding(std::int64_t photo_id, const std::string& version,
                                    const std::vector<float>& vector) const {
    auto c = conn();
    return run(*c, "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, ?3)", photo_id,
               version, blob_of(vector));
}

// A NULL vector records that this version was tried without a result. The row still counts as
// done, because the status query does not look at the vector, while the tagging and loading
// queries skip it.
Status AnalysisStore::put_embedding_failed(std::int64_t photo_id, const std::string& version) const {
    auto c = conn();
    return run(*c, "INSERT OR REPLACE INTO embeddings(photo_id, model_version, vector) VALUES (?1, ?2, NULL)", photo_id,
               version);
}

// Replaces all tags of the photo and stamps its embedding in one transaction, so the stamp never
// appears beside half a list. The stamp is what takes the photo out of embeddings_needing_tags,
// and it is written for an empty tag list too; otherwise a photo that matches no tag would be
// offered again each time. If no embedding of this version exists, the UPDATE matches no row and
// only the tags are stored.
Status AnalysisStore::set_tags(std::int64_t photo_id, const std::string& version, const std::string& tags_version,
                               const std::vector<std::pair<std::string, float>>& tags) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_transaction(db, [&]() -> Status {
        if (auto st = run(db, "DELETE FROM photo_tags WHERE photo_id = ?1", photo_id); !st) return st;
        for (const auto& [tag, score] : tags) {
            if (auto st = run(db, "INSERT INTO photo_tags(photo_id, tag, score) VALUES (?1, ?2, ?3)", photo_id, tag,
                              double(score));
                !st)
                return st;
        }
        return run(db, "UPDATE embeddings SET tags_version = ?3 WHERE photo_id = ?1 AND model_version = ?2", photo_id,
                   version, tags_version);
    });
}

// Returns the new face ids in the order of `faces`. Old faces go with their links to people, and
// the new rows are inserted without a person_id, so any naming or grouping has to be done again
// afterwards.
Result<std::vector<std::int64_t>> AnalysisStore::replace_faces(std::int64_t photo_id, const std::string& face_version,
                                                               const std::vector<core::NewFace>& faces) const {
    auto c = conn();
    sql::Connection& db = *c;
    return in_transaction(db, [&]() -> Result<std::vector<std::int64_t>> {
        // Has to be read before the DELETE: once the rows are gone, nothing tells which people
        // lost a face here and need refreshing.
        auto people = all_rows(
            query(db, "SELECT DISTINCT person_id FROM faces WHERE photo_id = ?1 AND person_id IS NOT NULL", photo_id),
            col0);
        if (!people) return core::fail(people.error());
        if (auto st = run(db, "DELETE FROM faces WHERE photo_id = ?1", photo_id); !st) return core::fail(st.error());
        // Only faces that belonged to someone call for a bump; replacing unassigned faces leaves
        // the revision as it is.
        if (!people->empty()) {
            if (auto st = people::bump_rev(db); !st) return core::fail(st.error());
        }
        // Also drops unnamed people left without faces.
        if (auto st = people::refresh_people(db, *people); !st) return core::fail(st.error());
        std::vector<std::int64_t> ids;
        ids.reserve(faces.size());
        for (const auto& f : faces) {
            sql::Value frame = f.frame_ms ? sql::Value{*f.frame_ms} : sql::Value{nullptr};
            if (auto st = run(db,
                              "INSERT INTO faces(photo_id, x, y, w, h, score, embedding, frame_ms) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                              photo_id, double(f.x), double(f.y), double(f.w), double(f.h), double(f.score),
                              blob_of(f.embedding), frame);
                !st)
                return core::fail(st.error());
            // The rowid belongs to the connection's latest insert, so it must be read before the
            // next face is written.
            ids.push_back(db.last_insert_rowid());
        }
        // Written even when `faces` is empty. The face status counts rows of face_scans, not
        // faces, so a photo without any face still counts as scanned.
        if (auto st =
                run(db, "INSERT OR REPLACE INTO face_scans(photo_id, version) VALUES (?1, ?2)", photo_id, face_version);
            !st)
            return core::fail(st.error());
        return ids;
    });
}

Status AnalysisStore::set_face_art(std::int64_t face_id, bool art) const {
    auto c = conn();
    return run(*c, "UPDATE faces SET art = ?2 WHERE id = ?1", face_id, art);
}

// The art column has three states: NULL is undecided, otherwise the flag is set or clear. This
// clears what is still undecided and leaves flags already set by set_face_art alone, after which
// faces_needing_art returns nothing for the photo.
Status AnalysisStore::settle_art(std::int64_t photo_id) const {
    auto c = conn();
    return run(*c, "UPDATE faces SET art = 0 WHERE photo_id = ?1 AND art IS NULL", photo_id);
}

Result<std::vector<std::pair<std::int64_t, std::array<float, 4>>>> AnalysisStore::faces_needing_art(
    std::int64_t photo_id) const {
    auto c = conn();
    return all_rows(
        query(*c, "SELECT id, x, y, w, h FROM faces WHERE photo_id = ?1 AND art IS NULL ORDER BY id", photo_id),
        [](sql::Statement& s) {
            return std::pair{s.int64(0), std::array<float, 4>{float(s.real(1)), float(s.real(2)), float(s.real(3)),
                                                              float(s.real(4))}};
        });
}

Status AnalysisStore::set_file_keys(std::int64_t id, const std::string& quick_key,
                                    const std::optional<std::string>& hash) const {
    auto c = conn();
    return run(*c, "UPDATE photos SET quick_key = ?2, hash = ?3 WHERE id = ?1", id, quick_key, hash);
}

// Finds other photos that may be the same file but have no hash yet. The time may differ by 2000
// either way, ends included: an mtime of 10000 matches 8000 to 12000. INDEXED BY makes the
// statement fail if that index is dropped or can no longer serve the query, and the unary plus
// signs keep SQLite from choosing an index through those columns.
Result<std::vector<std::pair<std::int64_t, std::string>>> AnalysisStore::unhashed_twins(std::int64_t photo_id,
                                                                                        std::int64_t size,
                                                                                        std::int64_t mtime) const {
    auto c = conn();
    // The unhashed rows of that size and time alone: a first scan of many
    // copies of one file reads a few rows per photo, not every row of its size.
    return all_rows(query(*c,
                          "SELECT id, path FROM photos INDEXED BY idx_photos_unhashed_size WHERE size = ?2 AND mtime "
                          "BETWEEN ?3 - 2000 AND ?3 + 2000 AND id != ?1 AND +missing = 0 AND +hidden < 2 AND kind = 0 "
                          "AND hash IS NULL",
                          photo_id, size, mtime),
                    [](sql::Statement& s) {
                        return std::pair{s.int64(0), s.text(1)};
                    });
}

// Works as a batch queue: a photo leaves it once set_tags stamps the same tags_version, so a
// caller can ask again until the list is empty. Rows come in no set order, and a photo left
// unstamped can be returned again.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> AnalysisStore::embeddings_needing_tags(
    const std::string& version, const std::string& tags_version, std::int64_t limit) const {
    auto c = conn();
    return vectors_of(query(*c,
                            "SELECT e.photo_id, e.vector FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                            "WHERE e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0 "
                            "AND (e.tags_version IS NULL OR e.tags_version != ?2) LIMIT ?3",
                            version, tags_version, limit));
}

// The model services call the next four for every status and search, at any
// library size: they read beside the writer.
Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> AnalysisStore::load_embeddings(
    const std::string& version) const {
    auto c = read_conn();
    return vectors_of(query(*c,
                            "SELECT e.photo_id, e.vector FROM embeddings e JOIN photos p ON p.id = e.photo_id "
                            "WHERE e.model_version = ?1 AND e.vector IS NOT NULL AND p.missing = 0",
                            version));
}

Result<std::pair<std::int64_t, std::int64_t>> AnalysisStore::status_counts(const StatusQuery& q,
                                                                           const std::string& version) const {
    auto* status = DbAccess::status_counts(db());
    // Without a status connection the counts are made afresh on a reading connection and nothing
    // is kept.
    if (!status) {
        auto c = read_conn();
        return done_and_total(*c, q, version);
    }
    // Held through the count as well, so callers arriving together wait for one count and then
    // find it kept.
    std::lock_guard lock(status->mutex);
    auto& c = status->conn;
    // SQLite changes this number when another connection commits to the database, and it can be
    // compared only with earlier values from the same connection. It is read before counting on
    // purpose: a commit in between leaves newer counts under an older number, which merely costs a
    // recount. Read afterwards, old counts could be kept under the new number.
    auto seen = first_row(query(c, "PRAGMA data_version"), col0);
    if (!seen) return core::fail(seen.error());
    const std::int64_t now = seen->value_or(0);
    const std::string key = std::string(q.what) + '\n' + version;
    if (auto it = status->kept.find(key); it != status->kept.end() && it->second.data_version == now)
        return it->second.counts;
    auto counts = done_and_total(c, q, version);
    // A failed count is not kept, so the next call tries again.
    if (counts) status->kept[key] = {now, *counts};
    return counts;
}

Result<std::pair<std::int64_t, std::int64_t>> AnalysisStore::embedding_counts(const std::string& version) const {
    return status_counts(kEmbedStatus, version);
}

Result<std::pair<std::int64_t, std::int64_t>> AnalysisStore::face_counts(const std::string& face_version) const {
    return status_counts(kFaceStatus, face_version);
}

Result<std::int64_t> AnalysisStore::face_rev() const {
    auto c = read_conn();
    auto rev = first_row(query(*c, "SELECT rev FROM face_meta WHERE id = 1"), col0);
    if (!rev) return core::fail(rev.error());
    return rev->value_or(0);
}

Result<std::vector<std::pair<std::string, float>>> AnalysisStore::tags_for(std::int64_t photo_id) const {
    auto c = conn();
    return all_rows(
        query(*c, "SELECT tag, score FROM photo_tags WHERE photo_id = ?1 ORDER BY score DESC, tag", photo_id),
        [](sql::Statement& s) {
            return std::pair{s.text(0), float(s.real(1))};
        });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> AnalysisStore::tag_counts() const {
    auto c = conn();
    return all_rows(query(*c,
                          "SELECT t.tag, COUNT(*) AS n FROM photo_tags t JOIN photos p ON p.id = t.photo_id "
                          "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 GROUP BY t.tag ORDER BY n DESC, t.tag"),
                    [](sql::Statement& s) {
                        return std::pair{s.text(0), s.int64(1)};
                    });
}

// DISTINCT counts a photo once however many of the tags it carries. An empty list gives 0 without
// taking the writer.
Result<std::int64_t> AnalysisStore::photos_with_any_tag(const std::vector<std::string>& tags) const {
    if (tags.empty()) return std::int64_t{0};
    auto c = conn();
    std::string text =
        "SELECT COUNT(DISTINCT t.photo_id) FROM photo_tags t JOIN photos p ON p.id = t.photo_id "
        "WHERE p.missing = 0 AND p.dup = 0 AND p.hidden = 0 AND t.tag IN (";
    // One placeholder per tag, "?,?,?" for three, so tag texts are bound and never become part of
    // the SQL. A list longer than SQLite's variable limit fails in prepare and comes back as an
    // error.
    for (std::size_t i = 0; i < tags.size(); ++i) text += i ? ",?" : "?";
    text += ")";
    auto st = c->prepare(text);
    if (!st) return core::fail(st.error());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (auto b = st->bind(int(i + 1), tags[i]); !b) return core::fail(b.error());
    }
    auto n = first_row(std::move(st), col0);
    if (!n) return core::fail(n.error());
    return n->value_or(0);
}

}  // namespace vexlo::index
