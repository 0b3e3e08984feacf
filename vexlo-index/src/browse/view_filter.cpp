/*
 * Turns a requested view into SQL conditions and the values for their placeholders. from_view
 * settles the special cases once, then sql() joins the conditions and params() supplies a value
 * for each name they use. Both test the same fields, so a condition and its parameter have to
 * change together. Every condition starts with " AND ", so the query must already have a WHERE
 * term before it.
 */
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

Filter Filter::from_view(const ViewFilter& view, bool show_hidden) {
    Filter f;
    f.folder = view.folder_id;
    if (view.kind) f.kind = *view.kind == core::MediaKind::Video ? 1 : 0;
    f.max_id = view.max_id;
    // This one value of `since` asks for undated photos. Both date limits are then dropped, since
    // a range test on a NULL time would match nothing.
    f.undated = view.since && *view.since == UNDATED_SINCE;
    if (!f.undated) {
        f.since = view.since;
        f.until = view.until;
    }
    if (view.bounds) {
        if (auto b = view.bounds->normalized()) {
            f.box = Box::Usable;
            f.bounds = *b;
        } else {
            // Kept apart from having no box: bounds that cannot be normalized match no photo,
            // while a missing box leaves the place open.
            f.box = Box::Unusable;
        }
    }
    f.in_search = view.search;
    f.show_hidden = show_hidden;
    return f;
}

// Without hidden photos, a source folder shows its rows with hidden = 2 and other folders those
// with 0; an unknown folder makes the subquery NULL and matches nothing.
std::string Filter::place_sql() const {
    std::string s;
    if (!show_hidden) {
        s = folder ? " AND hidden = (SELECT CASE kind WHEN 'source' THEN 2 ELSE 0 END FROM folders WHERE id = :folder)"
                   : " AND hidden = 0";
    } else {
        s = folder ? " AND hidden <> 3" : " AND hidden < 2";
    }
    if (folder) s += " AND folder_id = :folder";
    return s;
}

std::string Filter::kind_sql() const { return kind ? " AND kind = :kind" : ""; }

// The range is half open: a photo taken exactly at `until` is left out, so adjoining ranges never
// share one.
std::string Filter::dates_sql() const {
    std::string s;
    if (since) s += " AND taken_at >= :since";
    if (until) s += " AND taken_at < :until";
    if (undated) s += " AND taken_at IS NULL";
    return s;
}

std::string Filter::box_sql() const {
    switch (box) {
        case Box::None: break;
        case Box::Unusable: return " AND 0";
        case Box::Usable:
            // A box with west greater than east crosses the 180th meridian. From 170 to -170, both
            // 175 and -175 match through the OR, where BETWEEN would find nothing.
            return bounds.west <= bounds.east
                       ? " AND gps_lat BETWEEN :south AND :north AND gps_lon BETWEEN :west AND :east"
                       : " AND gps_lat BETWEEN :south AND :north AND (gps_lon >= :west OR gps_lon <= :east)";
    }
    return "";
}

std::string Filter::common_sql() const {
    return std::string(" AND dup = 0") + (max_id ? " AND id <= :max_id" : "") +
           (in_search ? " AND id IN (SELECT photo_id FROM search_hits)" : "");
}

std::string Filter::sql() const {
    return " AND dup = 0" + place_sql() + kind_sql() + (max_id ? " AND id <= :max_id" : "") + dates_sql() +
           (in_search ? " AND id IN (SELECT photo_id FROM search_hits)" : "") + box_sql();
}

sql::Params Filter::params() const {
    sql::Params p;
    if (folder) p.emplace_back(":folder", *folder);
    if (kind) p.emplace_back(":kind", *kind);
    if (max_id) p.emplace_back(":max_id", *max_id);
    if (since) p.emplace_back(":since", *since);
    if (until) p.emplace_back(":until", *until);
    if (box == Box::Usable) {
        p.emplace_back(":south", bounds.south);
        p.emplace_back(":north", bounds.north);
        p.emplace_back(":west", bounds.west);
        p.emplace_back(":east", bounds.east);
    }
    return p;
}

// "IS NULL" sorts as 0 before 1, which puts undated rows last both ways; the id settles equal
// times, so positions are definite.
std::string_view order_sql(core::SortOrder order) {
    return order == core::SortOrder::Oldest ? "taken_at IS NULL, taken_at ASC, id ASC"
                                            : "taken_at IS NULL, taken_at DESC, id DESC";
}

}  // namespace vexlo::index
