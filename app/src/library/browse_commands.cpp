// Browse commands: pages, counts, positions, day groups, map points and pins
// of a view, and the few reads by id. None changes the library.
#include <algorithm>
#include <limits>

#include "library_common.hpp"
#include "vexlo/index/browse/browse.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/map_pins.hpp"
#include "vexlo/index/scan/read_guard.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app {

namespace library {
namespace {

// The largest page list_photos asks the store for, whatever limit the caller sends.
constexpr std::int64_t kMaxPage = 1000;

core::Result<std::vector<core::Photo>> photos_among_command(const In<"photos_among">& in) {
    // A limit beyond what SQLite takes means no limit at all.
    const std::uint64_t limit = in.get<"limit">();
    // The minimum is taken while the value is still unsigned. Casting 18446744073709551615
    // directly would give -1; capped first, it becomes the largest signed value.
    const auto capped = std::int64_t(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
    return index::BrowseStore(db_of(in)).photos_among(in.get<"ids">(), in.get<"photosOnly">(), capped);
}

}  // namespace

// Each handler builds a short-lived store on the command's database. The table gets no command
// names here: each is carried by the handler's parameter type, In<"...">, so that type decides
// which command a handler answers.
void register_browse_commands(CommandTable& t) {
    t.on([](const In<"list_photos">& in) {
        // Offset and limit go on as sent; list_photos brings them into range, so other callers of
        // it get the same bounds.
        return list_photos(db_of(in), view_filter(in), in.get<"offset">(), in.get<"limit">());
    });
    t.on([](const In<"count_photos">& in) { return index::BrowseStore(db_of(in)).count_photos_in(view_filter(in)); });
    t.on([](const In<"list_day_groups">& in) { return index::BrowseStore(db_of(in)).day_groups(view_filter(in)); });
    t.on([](const In<"photo_position">& in) {
        return index::BrowseStore(db_of(in)).position_of(view_filter(in), in.get<"id">());
    });
    t.on([](const In<"photos_at">& in) { return photos_at(db_of(in), view_filter(in), in.get<"indexes">()); });
    t.on([](const In<"list_filtered_ids">& in) { return index::BrowseStore(db_of(in)).photo_ids_in(view_filter(in)); });
    t.on([](const In<"list_geo_points">& in) {
        return index::BrowseStore(db_of(in)).list_geo_points_in(view_filter(in));
    });
    t.on([](const In<"map_pins">& in) {
        // The braces fill the second argument by position, so zoom, area, seen and centre must
        // stay in this order.
        return index::BrowseStore(db_of(in)).map_pins(
            view_filter(in), {in.get<"zoom">(), in.get<"area">(), in.get<"seen">(), in.get<"centre">()});
    });
    t.on([](const In<"max_photo_id">& in) { return index::PhotoStore(db_of(in)).max_photo_id(); });
    t.on([](const In<"location_counts">& in) { return index::BrowseStore(db_of(in)).location_counts(); });
    t.on(photos_among_command);
    t.on([](const In<"kind_counts">& in) { return index::PhotoStore(db_of(in)).kind_counts(in.get<"ids">()); });
    t.on([](const In<"get_photo">& in) { return index::PhotoStore(db_of(in)).get_photo(in.get<"id">()); });
    // Why each of the photos that cannot be shown is unreadable.
    t.on([](const In<"unreadable_among">& in) { return index::unreadable_among(db_of(in), in.get<"ids">()); });
    t.on([](const In<"list_folder_info">& in) { return index::FolderStore(db_of(in)).folder_infos(); });
}

}  // namespace library

// Out-of-range values are moved to the nearest bound instead of being refused. Offset -5 with
// limit 0 reads one item from offset 0, and limit 5000 reads at most 1000. A limit of 0 therefore
// does not mean an empty page.
core::Result<std::vector<core::Photo>> list_photos(const index::Db& db, const index::ViewFilter& view,
                                                   std::int64_t offset, std::int64_t limit) {
    return index::BrowseStore(db).list_photos_in(view, std::max<std::int64_t>(offset, 0),
                                                 std::clamp<std::int64_t>(limit, 1, library::kMaxPage));
}

// Unlike list_photos, this passes the positions on unchanged, with no clamp and no cap on how many
// are sent.
core::Result<std::vector<core::Photo>> photos_at(const index::Db& db, const index::ViewFilter& view,
                                                 const std::vector<std::int64_t>& positions) {
    return index::BrowseStore(db).photos_at(view, positions);
}

}  // namespace vexlo::app
