// Edit recipes of photos: one row per photo with a recipe that is not the
// identity, removed with the photo.
#include <chrono>

#include "vexlo/index/creations/edits.hpp"

#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::index::edits {

namespace {
constexpr std::string_view kGetEdit = "SELECT recipe FROM photo_edits WHERE photo_id = ?1";
}

core::Result<std::optional<std::string>> get_edit(const Db& db, std::int64_t photo_id) {
    auto c = DbAccess::writer(db);
    return first_row(query(*c, kGetEdit, photo_id), [](sql::Statement& st) { return st.text(0); });
}

// Results follow the order of `ids`; photos without a recipe are left out, and an id given twice
// appears twice.
core::Result<std::vector<std::pair<std::int64_t, std::string>>> edits_among(const Db& db,
                                                                            const std::vector<std::int64_t>& ids) {
    auto c = DbAccess::writer(db);
    auto st = c->cached(kGetEdit);
    if (!st) return core::fail(st.error());
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto id : ids) {
        // SQLite does not accept new values on a statement that has been stepped until it is
        // reset.
        st->reset();
        if (auto b = st->bind(1, id); !b) return core::fail(b.error());
        auto row = st->step();
        if (!row) return core::fail(row.error());
        if (*row) out.emplace_back(id, st->text(0));
    }
    return out;
}

// No recipe means deleting the row. A recipe is stored as given, so recognising one that changes
// nothing is up to the caller.
core::Status set_edit(const Db& db, std::int64_t photo_id, const std::optional<std::string>& recipe) {
    auto c = DbAccess::writer(db);
    if (!recipe) return run(*c, "DELETE FROM photo_edits WHERE photo_id = ?1", photo_id);
    // Whole seconds since 1970; a clock set earlier is stored as 0.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Selecting from photos means an id that no longer exists inserts nothing and still succeeds,
    // leaving no recipe without a photo. The WHERE also keeps SQLite from reading ON CONFLICT as a
    // join condition.
    return run(*c,
               "INSERT INTO photo_edits(photo_id, recipe, edited_at) SELECT id, ?2, ?3 FROM photos WHERE id = ?1 "
               "ON CONFLICT(photo_id) DO UPDATE SET recipe = excluded.recipe, edited_at = excluded.edited_at",
               photo_id, *recipe, std::int64_t(now < 0 ? 0 : now));
}

}  // namespace vexlo::index::edits
