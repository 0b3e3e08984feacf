// How far the background work has come over a set of folders.
#include "storage/shared_queries.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::index {

// Gathers seven counts in one statement, so they all describe the same state of the library.
// Missing photos are left out throughout. Tagged and scanned count only photos that are not
// duplicates and have a row for exactly the given version, so a new version makes them start from
// zero again.
Result<core::LoadProgress> AnalysisStore::load_progress(const std::vector<std::int64_t>& folder_ids,
                                                        const std::string& image_version,
                                                        const std::string& face_version) const {
    if (folder_ids.empty()) return core::LoadProgress{};
    auto c = conn();
    // The clip of a live photo belongs to its still and is not counted.
    auto st =
        query(*c,
              "WITH base AS (SELECT id, kind, dup, hash, quick_key FROM photos WHERE missing = 0 "
              "  AND folder_id IN (SELECT value FROM json_each(?1)) AND (kind = 0 OR live = 0)) "
              "SELECT (SELECT COUNT(*) FROM base WHERE kind = 0), "
              " (SELECT COUNT(*) FROM base WHERE dup = 0), "
              " (SELECT COUNT(*) FROM base WHERE kind = 0 AND (hash IS NOT NULL OR substr(quick_key, 1, 1) = '!')), "
              " (SELECT COUNT(*) FROM base b WHERE b.dup = 0 AND EXISTS (SELECT 1 FROM embeddings e "
              "   WHERE e.photo_id = b.id AND e.model_version = ?2)), "
              " (SELECT COUNT(*) FROM base b WHERE b.dup = 0 AND EXISTS (SELECT 1 FROM face_scans s "
              "   WHERE s.photo_id = b.id AND s.version = ?3)), "
              " (SELECT COUNT(*) FROM faces f JOIN base b ON b.id = f.photo_id WHERE b.dup = 0), "
              " (SELECT COALESCE(SUM(h.n - 1), 0) FROM (SELECT hash, COUNT(*) AS n FROM photos "
              "   WHERE missing = 0 AND hash IS NOT NULL GROUP BY hash HAVING COUNT(*) > 1) h "
              "   WHERE h.hash IN (SELECT hash FROM base WHERE hash IS NOT NULL))",
              sql::id_list(folder_ids), image_version, face_version);
    if (!st) return core::fail(st.error());
    auto row = st->step();
    if (!row) return core::fail(row.error());
    core::LoadProgress p;
    if (*row) {
        // The columns are read by position and must stay in the order of the SELECT above.
        p.photos = st->int64(0);
        p.shown = st->int64(1);
        // A photo without a hash also counts here when its quick_key starts with '!'.
        p.hashed = st->int64(2);
        p.tagged = st->int64(3);
        p.scanned = st->int64(4);
        p.faces = st->int64(5);
        // Copies are counted over the whole library, not just these folders: a hash with three
        // copies adds 2 even when only one of them lies in the given folders.
        p.duplicates = st->int64(6);
    }
    return p;
}

}  // namespace vexlo::index
