// Browse commands: pages, counts, positions, day groups and map points of a
// view, and the few reads by id. None changes the library.
#include <algorithm>
#include <limits>

#include "library_common.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

namespace library {
namespace {

constexpr std::int64_t kMaxPage = 1000;

Reply list_photos_command(Invocation& inv) {
    return answer(list_photos(db_of(inv), view_filter(inv), inv.args.i64("offset"), inv.args.i64("limit")));
}

Reply location_counts_command(Invocation& inv) {
    auto r = db_of(inv).location_counts();
    if (!r) return Reply::failure(r.error());
    return json_reply({{"without", r->without}, {"undated", r->undated}, {"total", r->total}});
}

Reply photos_among_command(Invocation& inv) {
    // A limit beyond what SQLite takes means no limit at all.
    const std::uint64_t limit = inv.args.u64("limit");
    const auto capped = std::int64_t(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
    return answer(db_of(inv).photos_among(inv.args.i64_list("ids"), inv.args.boolean("photosOnly"), capped));
}

}  // namespace

void register_browse_commands(CommandTable& t) {
    t.handle("list_photos", list_photos_command);
    t.handle("count_photos", [](Invocation& inv) { return answer(db_of(inv).count_photos_in(view_filter(inv))); });
    t.handle("list_day_groups", [](Invocation& inv) { return answer(db_of(inv).day_groups(view_filter(inv))); });
    t.handle("photo_position",
             [](Invocation& inv) { return answer(db_of(inv).position_of(view_filter(inv), inv.args.i64("id"))); });
    t.handle("photos_at", [](Invocation& inv) {
        return answer(photos_at(db_of(inv), view_filter(inv), inv.args.i64_list("indexes")));
    });
    t.handle("list_filtered_ids", [](Invocation& inv) { return answer(db_of(inv).photo_ids_in(view_filter(inv))); });
    t.handle("list_geo_points",
             [](Invocation& inv) { return answer(db_of(inv).list_geo_points_in(view_filter(inv))); });
    t.handle("max_photo_id", [](Invocation& inv) { return answer(db_of(inv).max_photo_id()); });
    t.handle("location_counts", location_counts_command);
    t.handle("photos_among", photos_among_command);
    t.handle("kind_counts", [](Invocation& inv) { return answer(db_of(inv).kind_counts(inv.args.i64_list("ids"))); });
    t.handle("get_photo", [](Invocation& inv) { return answer(db_of(inv).get_photo(inv.args.i64("id"))); });
    t.handle("list_folder_info", [](Invocation& inv) { return answer(db_of(inv).folder_infos()); });
}

}  // namespace library

core::Result<std::vector<core::Photo>> list_photos(const index::Db& db, const index::ViewFilter& view,
                                                   std::int64_t offset, std::int64_t limit) {
    return db.list_photos_in(view, std::max<std::int64_t>(offset, 0), std::clamp<std::int64_t>(limit, 1, library::kMaxPage));
}

core::Result<std::vector<core::Photo>> photos_at(const index::Db& db, const index::ViewFilter& view,
                                                 const std::vector<std::int64_t>& positions) {
    return db.photos_at(view, positions);
}

}  // namespace vexlo::app
