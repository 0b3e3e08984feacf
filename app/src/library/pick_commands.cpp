// The user's picks: picking one item, a list or a whole view, clearing, and
// reading them back. The four changes are undoable actions.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

core::Status pick_photo(const index::Db& db, std::int64_t id, bool picked) {
    // Quiet: the page does not announce single picks.
    return db.undoable(picked ? "Picked a photo" : "Took a photo off the picks", true,
                       [&] { return db.set_pick(id, picked); });
}

core::Status pick_many(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return db.undoable("Picked " + library::counted(ids.size(), "photo"), false, [&] { return db.set_picks(ids); });
}

core::Result<std::uint64_t> pick_all_matching(const index::Db& db, const index::ViewFilter& view) {
    auto ids = db.photo_ids_in(view);
    if (!ids) return core::fail(ids.error());
    if (auto st = pick_many(db, *ids); !st) return core::fail(st.error());
    // Every item of the view, those picked before included.
    return std::uint64_t(ids->size());
}

core::Status clear_picks(const index::Db& db) {
    auto picked = db.pick_ids();
    if (!picked) return core::fail(picked.error());
    // Counted over present files; picks of missing files go too.
    return db.undoable("Cleared " + library::counted(picked->size(), "pick"), false, [&] { return db.clear_picks(); });
}

namespace library {

void register_pick_commands(CommandTable& t) {
    t.handle("pick_photo", [](Invocation& inv) {
        return answer(pick_photo(db_of(inv), inv.args.i64("id"), inv.args.boolean("picked")));
    });
    t.handle("pick_many", [](Invocation& inv) { return answer(pick_many(db_of(inv), inv.args.i64_list("ids"))); });
    t.handle("pick_all_matching", [](Invocation& inv) { return answer(pick_all_matching(db_of(inv), view_filter(inv))); });
    t.handle("clear_picks", [](Invocation& inv) { return answer(clear_picks(db_of(inv))); });
    t.handle("pick_ids", [](Invocation& inv) { return answer(db_of(inv).pick_ids()); });
    t.handle("pick_video_count", [](Invocation& inv) { return answer(db_of(inv).pick_video_count()); });
    t.handle("list_picked", [](Invocation& inv) { return answer(db_of(inv).list_picked()); });
    t.handle("list_picked_ids", [](Invocation& inv) { return answer(db_of(inv).list_picked_ids()); });
}

}  // namespace library
}  // namespace vexlo::app
