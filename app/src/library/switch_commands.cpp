// The back-end filter switches behind a view's `search`, the show-hidden
// flag, and the report of which switches are set. An absent or null value
// turns a switch off; switch changes are not undoable.
#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

core::Status set_user_tag_filter(const index::Db& db, const std::optional<std::string>& filter) {
    if (!filter) return db.set_user_tag_filter(std::nullopt);
    auto parsed = core::UserTagFilter::parse(*filter);
    if (!parsed) return core::fail(core::VexloError::invalid("unknown filter " + *filter));
    return db.set_user_tag_filter(parsed);
}

core::Result<ActiveFilters> active_filters(const index::Db& db) {
    ActiveFilters out;
    auto switches = db.active_filters();
    if (!switches) return core::fail(switches.error());
    out.tag = std::move(switches->tag);
    out.person = switches->person;
    out.camera = std::move(switches->camera);
    // Clears a user-tag switch whose tag no visible item carries any more.
    auto utag = db.active_user_tag();
    if (!utag) return core::fail(utag.error());
    out.utag = std::move(*utag);
    auto missing = db.active_missing();
    if (!missing) return core::fail(missing.error());
    out.missing = std::move(*missing);
    auto share = db.active_share();
    if (!share) return core::fail(share.error());
    out.share = std::move(*share);
    auto find = db.find_active();
    if (!find) return core::fail(find.error());
    out.find = *find;
    return out;
}

namespace library {

namespace {

core::ordered_json or_null(const std::optional<std::string>& v) { return v ? core::ordered_json(*v) : nullptr; }

Reply active_filters_command(Invocation& inv) {
    auto r = active_filters(db_of(inv));
    if (!r) return Reply::failure(r.error());
    return json_reply({{"tag", or_null(r->tag)},
                       {"person", r->person ? core::ordered_json(*r->person) : nullptr},
                       {"camera", or_null(r->camera)},
                       {"utag", or_null(r->utag)},
                       {"missing", or_null(r->missing)},
                       {"share", or_null(r->share)},
                       {"find", r->find}});
}

}  // namespace

void register_switch_commands(CommandTable& t) {
    t.handle("set_tag_filter", [](Invocation& inv) { return answer(db_of(inv).set_tag_filter(inv.args.opt_text("tag"))); });
    t.handle("set_person_filter",
             [](Invocation& inv) { return answer(db_of(inv).set_person_filter(inv.args.opt_i64("person"))); });
    t.handle("set_camera_filter",
             [](Invocation& inv) { return answer(db_of(inv).set_camera_filter(inv.args.opt_text("camera"))); });
    t.handle("set_missing_filter",
             [](Invocation& inv) { return answer(db_of(inv).set_missing_filter(inv.args.opt_text("kind"))); });
    t.handle("set_share_filter",
             [](Invocation& inv) { return answer(db_of(inv).set_share_filter(inv.args.opt_text("kind"))); });
    t.handle("set_user_tag_filter",
             [](Invocation& inv) { return answer(set_user_tag_filter(db_of(inv), inv.args.opt_text("filter"))); });
    t.handle("set_show_hidden", [](Invocation& inv) {
        db_of(inv).set_show_hidden(inv.args.boolean("on"));
        return Reply::null();
    });
    t.handle("active_filters", active_filters_command);
}

}  // namespace library
}  // namespace vexlo::app
