// Hiding photos from Browse, private photos, and the counts the page shows
// for them. The four changes are undoable actions.
#include <fmt/format.h>

#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

namespace {

using Change = core::Result<std::int64_t> (index::Db::*)(const std::vector<std::int64_t>&) const;

// One undoable change of the ids, labelled from the template with the
// counted ids as sent (a repeated id counts each time).
core::Result<std::int64_t> change_ids(const index::Db& db, fmt::format_string<std::string> label,
                                      const std::vector<std::int64_t>& ids, Change change) {
    return db.undoable(fmt::format(label, library::counted(ids.size(), "photo")), false,
                       [&] { return (db.*change)(ids); });
}

}  // namespace

core::Result<std::int64_t> hide_photos(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Hid {}", ids, &index::Db::hide);
}
core::Result<std::int64_t> unhide_photos(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Showed {}", ids, &index::Db::unhide);
}
core::Result<std::int64_t> make_private(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Made {} private", ids, &index::Db::make_private);
}
core::Result<std::int64_t> release_private(const index::Db& db, const std::vector<std::int64_t>& ids) {
    return change_ids(db, "Took {} out of private", ids, &index::Db::release_private);
}

namespace library {

void register_privacy_commands(CommandTable& t) {
    using Body = core::Result<std::int64_t> (*)(const index::Db&, const std::vector<std::int64_t>&);
    for (auto [name, body] : {std::pair<const char*, Body>{"hide_photos", hide_photos},
                              {"unhide_photos", unhide_photos},
                              {"make_private", make_private},
                              {"release_private", release_private}}) {
        t.handle(name, [body](Invocation& inv) { return answer(body(db_of(inv), inv.args.i64_list("ids"))); });
    }
    t.handle("hidden_among", [](Invocation& inv) { return answer(db_of(inv).hidden_among(inv.args.i64_list("ids"))); });
    t.handle("hidden_count", [](Invocation& inv) { return answer(db_of(inv).hidden_count()); });
    t.handle("photo_share", [](Invocation& inv) { return answer(db_of(inv).photo_share(inv.args.i64("id"))); });
    t.handle("share_counts", [](Invocation& inv) {
        auto r = db_of(inv).share_counts();
        if (!r) return Reply::failure(r.error());
        return json_reply({{"unsynced", r->unsynced}, {"private", r->private_}});
    });
}

}  // namespace library
}  // namespace vexlo::app
