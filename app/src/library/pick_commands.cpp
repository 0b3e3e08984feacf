// The user's picks: picking one item, a list or a whole view, clearing, and
// reading them back. The four changes are undoable actions.
#include "library_common.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/pick_store.hpp"

namespace vexlo::app {

core::Status pick_photo(const index::Db& db, std::int64_t id, bool picked) {
    // Quiet: the page does not announce single picks.
    return db.undoable(picked ? "Picked a photo" : "Took a photo off the picks", true,
                       [&] { return index::PickStore(db).set_pick(id, picked); });
}

core::Status pick_many(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return db.undoable("Picked " + library::counted(ids.size(), "photo"), false,
                       [&] { return index::PickStore(db).set_picks(ids); });
}

core::Result<std::uint64_t> pick_all_matching(const index::Db& db, const index::ViewFilter& view) {
    auto ids = index::BrowseStore(db).photo_ids_in(view);
    if (!ids) return core::fail(ids.error());
    if (auto st = pick_many(db, *ids); !st) return core::fail(st.error());
    // Every item of the view, those picked before included.
    return std::uint64_t(ids->size());
}

core::Status clear_picks(const index::Db& db) {
    auto picked = index::PickStore(db).pick_ids();
    if (!picked) return core::fail(picked.error());
    // Counted over present files; picks of missing files go too.
    return db.undoable("Cleared " + library::counted(picked->size(), "pick"), false,
                       [&] { return index::PickStore(db).clear_picks(); });
}

namespace library {

void register_pick_commands(CommandTable& t) {
    t.on([](const In<"pick_photo">& in) { return pick_photo(db_of(in), in.get<"id">(), in.get<"picked">()); });
    t.on([](const In<"pick_many">& in) { return pick_many(db_of(in), in.get<"ids">()); });
    t.on([](const In<"pick_all_matching">& in) { return pick_all_matching(db_of(in), view_filter(in)); });
    t.on([](const In<"clear_picks">& in) { return clear_picks(db_of(in)); });
    t.on([](const In<"pick_ids">& in) { return index::PickStore(db_of(in)).pick_ids(); });
    t.on([](const In<"pick_video_count">& in) { return index::PickStore(db_of(in)).pick_video_count(); });
    t.on([](const In<"list_picked">& in) { return index::PickStore(db_of(in)).list_picked(); });
    t.on([](const In<"list_picked_ids">& in) { return index::PickStore(db_of(in)).list_picked_ids(); });
}

}  // namespace library
}  // namespace vexlo::app
