// Hiding photos from Browse, private photos, and the counts the page shows
// for them. The four changes are undoable actions.
#include <fmt/format.h>

#include "library_common.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/sync/sync_store.hpp"
#include "vexlo/index/sync/privacy.hpp"

namespace vexlo::app {

namespace {

template <class Store>
using Change = core::Result<std::int64_t> (Store::*)(const std::vector<std::int64_t>&) const;

// One undoable change of the ids, labelled from the template with the
// counted ids as sent (a repeated id counts each time).
template <class Store>
core::Result<std::int64_t> change_ids(const index::Db& db, fmt::format_string<std::string> label,
                                      const std::vector<std::int64_t>& ids, Change<Store> change) {
    return db.undoable(fmt::format(label, library::counted(ids.size(), "photo")), false,
                       [&] { return (Store(db).*change)(ids); });
}

}  // namespace

core::Result<std::int64_t> hide_photos(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Hid {}", ids, &index::PhotoStore::hide);
}
core::Result<std::int64_t> unhide_photos(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Showed {}", ids, &index::PhotoStore::unhide);
}
core::Result<std::int64_t> make_private(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Made {} private", ids, &index::SyncStore::make_private);
}
core::Result<std::int64_t> release_private(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Took {} out of private", ids, &index::SyncStore::release_private);
}

namespace library {

void register_privacy_commands(CommandTable& t) {
    t.on([](const In<"hide_photos">& in) { return hide_photos(db_of(in), in.get<"ids">()); });
    t.on([](const In<"unhide_photos">& in) { return unhide_photos(db_of(in), in.get<"ids">()); });
    t.on([](const In<"make_private">& in) { return make_private(db_of(in), in.get<"ids">()); });
    t.on([](const In<"release_private">& in) { return release_private(db_of(in), in.get<"ids">()); });
    t.on([](const In<"hidden_among">& in) { return index::PhotoStore(db_of(in)).hidden_among(in.get<"ids">()); });
    t.on([](const In<"hidden_count">& in) { return index::PhotoStore(db_of(in)).hidden_count(); });
    t.on([](const In<"photo_share">& in) { return index::SyncStore(db_of(in)).photo_share(in.get<"id">()); });
    t.on([](const In<"share_counts">& in) { return index::SyncStore(db_of(in)).share_counts(); });
}

}  // namespace library
}  // namespace vexlo::app
