// Facet counts of the filter sidebar. Each count is one grouped query over a
// base set given as a subquery; the facet being counted leaves its own choice
// out of its base, so that the sidebar offers the alternatives to it.

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "links.hpp"
#include "vexlo/index/camera_names.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::index {

FacetBase FacetBase::make(const ViewFilter& view, Without without, const FacetSwitches& switches, bool show_hidden) {
    ViewFilter v = view;
    v.search = false;
    if (without.folder) v.folder_id.reset();
    if (without.kind) v.kind.reset();
    if (without.dates) {
        v.since.reset();
        v.until.reset();
    }
    FacetBase b;
    b.filter = Filter::from_view(v, show_hidden);
    b.tag = switches.tag;
    b.person = switches.person;
    b.camera = switches.camera;
    if (switches.utag) {
        if (const auto* name = switches.utag->tag_name()) b.utag = *name;
    }

    b.sql_ = "SELECT id FROM photos WHERE missing = 0" + b.filter.sql();
    if (b.tag) b.sql_ += " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)";
    if (b.person) b.sql_ += " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)";
    if (b.camera) {
        b.sql_ += " AND camera IN (SELECT raw FROM camera_norm WHERE name = :camera OR 'vendor:' || vendor = :camera)";
    }
    if (switches.missing && *switches.missing == "location") b.sql_ += " AND (gps_lat IS NULL OR gps_lon IS NULL)";
    if (switches.share) {
        if (auto cond = share_cond(*switches.share)) b.sql_ += " AND " + *cond;
    }
    if (switches.utag) {
        b.sql_ += b.utag ? " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)"
                         : " AND id IN (SELECT photo_id FROM picks)";
    }
    return b;
}

sql::Params FacetBase::params() const {
    sql::Params p = filter.params();
    if (tag) p.emplace_back(":tag", *tag);
    if (person) p.emplace_back(":person", *person);
    if (camera) p.emplace_back(":camera", *camera);
    if (utag) p.emplace_back(":utag", *utag);
    return p;
}

namespace {

// The request's switches, less the facet's own one.
enum class Leave : std::uint8_t { None, Tag, Person, Camera, Missing };

FacetSwitches switches_of(const FacetRequest& r, Leave leave) {
    FacetSwitches s{r.tag, r.person, r.camera, r.utag, r.missing, r.share};
    switch (leave) {
        case Leave::None: break;
        case Leave::Tag: s.tag.reset(); break;
        case Leave::Person: s.person.reset(); break;
        case Leave::Camera: s.camera.reset(); break;
        case Leave::Missing: s.missing.reset(); break;
    }
    return s;
}

// One query over a base (its text in place of {}), run under the writer lock;
// `read` is called per row.
template <class F>
Status over_base(const Db& db, const std::string& text, const FacetBase& base, const sql::Params& extra, F&& read) {
    auto c = db.conn();
    auto st = c->prepare(fmt::format(fmt::runtime(text), base.sql()));
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(base.params()); !b) return b;
    if (auto b = st->bind_all(extra); !b) return b;
    return each_row(*st, [&] { read(*st); });
}

}  // namespace

Result<core::FacetCounts> Db::facet_counts(const ViewFilter& view, const FacetRequest& req) const {
    const bool hidden = show_hidden();
    {
        auto c = conn();
        if (auto st = sync_camera_names(*c); !st) return core::fail(st.error());
    }
    core::FacetCounts out;
    const auto base = [&](FacetBase::Without without, Leave leave, const ViewFilter& v) {
        return FacetBase::make(v, without, switches_of(req, leave), hidden);
    };

    // Kinds.
    if (auto st = over_base(*this, "SELECT kind, COUNT(*) FROM photos WHERE id IN ({}) GROUP BY kind",
                            base({.kind = true}, Leave::None, view), {},
                            [&](sql::Statement& r) { (r.int64(0) == 1 ? out.videos : out.photos) += r.int64(1); });
        !st)
        return core::fail(st.error());

    // Folders.
    if (auto st = over_base(*this, "SELECT folder_id, COUNT(*) FROM photos WHERE id IN ({}) GROUP BY folder_id",
                            base({.folder = true}, Leave::None, view), {},
                            [&](sql::Statement& r) { out.folders.emplace_back(r.int64(0), r.int64(1)); });
        !st)
        return core::fail(st.error());

    // People.
    if (auto st = over_base(*this,
                            "SELECT person_id, COUNT(DISTINCT photo_id) FROM faces WHERE person_id IS NOT NULL AND "
                            "photo_id IN ({}) GROUP BY person_id",
                            base({}, Leave::Person, view), {},
                            [&](sql::Statement& r) { out.people.emplace_back(r.int64(0), r.int64(1)); });
        !st)
        return core::fail(st.error());

    // Machine tags and tag groups.
    {
        std::map<std::string, std::int64_t> per_tag;  // byte order of the label
        std::map<std::string, std::vector<std::size_t>> groups_of;
        for (std::size_t g = 0; g < req.tag_groups.size(); ++g) {
            for (const auto& label : req.tag_groups[g]) {
                auto& gs = groups_of[label];
                if (gs.empty() || gs.back() != g) gs.push_back(g);
            }
        }
        std::vector<std::set<std::int64_t>> members(req.tag_groups.size());
        if (auto st = over_base(*this, "SELECT photo_id, tag FROM photo_tags WHERE photo_id IN ({})",
                                base({}, Leave::Tag, view), {},
                                [&](sql::Statement& r) {
                                    const std::string label = r.text(1);
                                    ++per_tag[label];
                                    if (auto it = groups_of.find(label); it != groups_of.end()) {
                                        for (const auto g : it->second) members[g].insert(r.int64(0));
                                    }
                                });
            !st)
            return core::fail(st.error());
        out.tags.assign(per_tag.begin(), per_tag.end());
        for (const auto& m : members) out.tag_groups.push_back(static_cast<std::int64_t>(m.size()));
    }

    // Trips: one sorted list of capture times, two binary searches per window.
    if (!req.trip_windows.empty()) {
        std::vector<std::int64_t> times;
        if (auto st = over_base(*this, "SELECT taken_at FROM photos WHERE taken_at IS NOT NULL AND id IN ({})",
                                base({.dates = req.trip_dates}, Leave::None, view), {},
                                [&](sql::Statement& r) { times.push_back(r.int64(0)); });
            !st)
            return core::fail(st.error());
        std::sort(times.begin(), times.end());
        for (const auto& [start, end] : req.trip_windows) {
            const auto lo = std::lower_bound(times.begin(), times.end(), start);
            const auto hi = std::lower_bound(times.begin(), times.end(), end);
            out.trips.push_back(hi > lo ? static_cast<std::int64_t>(hi - lo) : 0);
        }
    }

    // Recent.
    if (req.recent_since) {
        if (auto st = over_base(*this, "SELECT COUNT(*) FROM photos WHERE taken_at >= :recent_since AND id IN ({})",
                                base({.dates = true}, Leave::None, view), {{":recent_since", *req.recent_since}},
                                [&](sql::Statement& r) { out.recent = r.int64(0); });
            !st)
            return core::fail(st.error());
    }

    // Cameras, also those without items in the base.
    if (auto st = over_base(*this,
                            "SELECT n.vendor, n.name, COUNT(CASE WHEN p.id IN ({}) THEN 1 END) AS cnt FROM photos p "
                            "JOIN camera_norm n ON n.raw = p.camera WHERE p.missing = 0 AND p.dup = 0 AND p.hidden < 2 "
                            "GROUP BY n.vendor, n.name ORDER BY cnt DESC, n.name",
                            base({}, Leave::Camera, view), {},
                            [&](sql::Statement& r) { out.cameras.emplace_back(r.text(0), r.text(1), r.int64(2)); });
        !st)
        return core::fail(st.error());

    // Items without location: the map box and the missing choice play no part.
    {
        ViewFilter unboxed = view;
        unboxed.bounds.reset();
        if (auto st = over_base(*this,
                                "SELECT COUNT(*) FROM photos WHERE (gps_lat IS NULL OR gps_lon IS NULL) AND id IN ({})",
                                base({}, Leave::Missing, unboxed), {},
                                [&](sql::Statement& r) { out.no_location = r.int64(0); });
            !st)
            return core::fail(st.error());
    }
    return out;
}

}  // namespace vexlo::index
