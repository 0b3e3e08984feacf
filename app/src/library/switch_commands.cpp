// The back-end filter switches behind a view's `search`, the show-hidden
// flag, and the report of which switches are set. An absent or null value
// turns a switch off; switch changes are not undoable.
#include "library_common.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/filter_switches.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"

namespace vexlo::app {

// Text is parsed here before the store sees it, so an unknown filter fails with that text in the
// message and leaves the stored switch as it was. An absent filter leaves by the early return and
// clears the switch; an empty string is not absent and still goes to the parser.
core::Status set_user_tag_filter(const index::Db& db, const std::optional<std::string>& filter) {
    if (!filter) return index::UserTagStore(db).set_user_tag_filter(std::nullopt);
    auto parsed = core::UserTagFilter::parse(*filter);
    if (!parsed) return core::fail(core::VexloError::invalid("unknown filter " + *filter));
    return index::UserTagStore(db).set_user_tag_filter(parsed);
}

// Puts one report together from five separate reads, in a fixed order. The first read that fails
// ends the call with its error, so a caller gets a full report or none, never a partly filled one.
// A new kind of switch needs its own read and the same check here.
core::Result<ActiveFilters> active_filters(const index::Db& db) {
    ActiveFilters out;
    auto switches = index::SwitchStore(db).active_filters();
    if (!switches) return core::fail(switches.error());
    out.tag = std::move(switches->tag);
    out.person = switches->person;
    out.camera = std::move(switches->camera);
    // Clears a user-tag switch whose tag no visible item carries any more.
    auto utag = index::UserTagStore(db).active_user_tag();
    if (!utag) return core::fail(utag.error());
    out.utag = std::move(*utag);
    auto missing = index::SwitchStore(db).active_missing();
    if (!missing) return core::fail(missing.error());
    out.missing = std::move(*missing);
    auto share = index::SwitchStore(db).active_share();
    if (!share) return core::fail(share.error());
    out.share = std::move(*share);
    auto find = index::SwitchStore(db).find_active();
    if (!find) return core::fail(find.error());
    out.find = *find;
    return out;
}

namespace library {

// Stores are built anew from the database of the request, so none is kept between commands. The
// user-tag filter goes through the function above because its text has to be parsed first.
void register_switch_commands(CommandTable& t) {
    t.on([](const In<"set_tag_filter">& in) { return index::SwitchStore(db_of(in)).set_tag_filter(in.get<"tag">()); });
    t.on([](const In<"set_person_filter">& in) {
        return index::SwitchStore(db_of(in)).set_person_filter(in.get<"person">());
    });
    t.on([](const In<"set_camera_filter">& in) {
        return index::SwitchStore(db_of(in)).set_camera_filter(in.get<"camera">());
    });
    t.on([](const In<"set_missing_filter">& in) {
        return index::SwitchStore(db_of(in)).set_missing_filter(in.get<"kind">());
    });
    t.on([](const In<"set_share_filter">& in) {
        return index::SwitchStore(db_of(in)).set_share_filter(in.get<"kind">());
    });
    t.on([](const In<"set_user_tag_filter">& in) { return set_user_tag_filter(db_of(in), in.get<"filter">()); });
    t.on([](const In<"set_show_hidden">& in) {
        index::BrowseStore(db_of(in)).set_show_hidden(in.get<"on">());
        return core::Status{};
    });
    t.on([](const In<"active_filters">& in) { return active_filters(db_of(in)); });
}

}  // namespace library
}  // namespace vexlo::app
