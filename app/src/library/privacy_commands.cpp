// Hiding photos from Browse, private photos, and the counts the page shows
// for them. The four changes are undoable actions.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app::library {

void register_privacy_commands(CommandTable& t) {
    t.handle("hidden_among", [](Invocation& inv) { return answer(db_of(inv).hidden_among(inv.args.i64_list("ids"))); });
    t.handle("hidden_count", [](Invocation& inv) { return answer(db_of(inv).hidden_count()); });
    t.handle("photo_share", [](Invocation& inv) { return answer(db_of(inv).photo_share(inv.args.i64("id"))); });
    t.handle("share_counts", [](Invocation& inv) {
        auto r = db_of(inv).share_counts();
        if (!r) return Reply::failure(r.error());
        return json_reply({{"unsynced", r->unsynced}, {"private", r->private_}});
    });
}

}  // namespace vexlo::app::library
