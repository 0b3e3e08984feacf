// Facet counts of the filter sidebar. The facet being counted leaves its own
// choice out of its base, so that the sidebar offers the alternatives to it.
//
// All bases are the view and the switches less at most a few parts, so one
// pass over the rows of their union reads, per row, which part holds, and
// counts every photo facet at once; the people and the machine tags are then
// read for the ids of their bases. A grouped query per facet over 100,000
// rows cost a second, mostly in temporary sorts and lookups by id.

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "facet_memory.hpp"
#include "links.hpp"
#include "vexlo/index/camera_names.hpp"
#include "vexlo/index/db.hpp"
#include "vexlo/index/facets.hpp"

namespace vexlo::index {

namespace {

// The switch conditions, each empty or starting with " AND".
struct SwitchConds {
    std::string tag, person, camera, missing, share, utag;
};

SwitchConds switch_conds(const FacetSwitches& s) {
    SwitchConds c;
    if (s.tag) c.tag = " AND id IN (SELECT photo_id FROM photo_tags WHERE tag = :tag)";
    if (s.person) c.person = " AND id IN (SELECT photo_id FROM faces WHERE person_id = :person)";
    if (s.camera) {
        c.camera = " AND camera IN (SELECT raw FROM camera_norm WHERE name = :camera OR 'vendor:' || vendor = :camera)";
    }
    if (s.missing && *s.missing == "location") c.missing = " AND (gps_lat IS NULL OR gps_lon IS NULL)";
    if (s.share) {
        if (auto cond = share_cond(*s.share)) c.share = " AND " + *cond;
    }
    if (s.utag) {
        c.utag = s.utag->tag_name() ? " AND id IN (SELECT photo_id FROM user_tags WHERE tag = :utag)"
                                    : " AND id IN (SELECT photo_id FROM picks)";
    }
    return c;
}

}  // namespace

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
    const SwitchConds c = switch_conds(switches);
    b.sql_ = "SELECT id FROM photos WHERE missing = 0" + b.filter.sql() + c.tag + c.person + c.camera + c.missing +
             c.share + c.utag;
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

// The parts a base may leave out, as columns of the pass: folder (with the
// hidden state it implies), the hidden state without a folder, kind, dates,
// box, and the four switches a facet may drop.
enum Part : std::uint8_t { Folder, NoFolder, Kind, Dates, Box, Tag, Person, Camera, Missing, kParts };

struct RowParts {
    std::array<bool, kParts> on{};
    // True when every part but those named holds (Folder stands for the place).
    bool all_but(std::initializer_list<Part> left_out) const {
        for (int p = 0; p < kParts; ++p) {
            if (p == NoFolder) continue;
            if (std::find(left_out.begin(), left_out.end(), Part(p)) != left_out.end()) continue;
            if (!on[p]) return false;
        }
        return true;
    }
};

std::string as_column(const std::string& cond) { return cond.empty() ? "1" : "(1" + cond + ")"; }

bool narrowed(const Filter& f) { return f.folder || f.since || f.until || f.undated || f.box != Filter::Box::None; }

template <class F>
Status each_of(sql::Statement& st, const sql::Params& params, F&& read) {
    if (auto b = st.bind_all(params); !b) return b;
    return each_row(st, [&] { read(st); });
}

// A look-up by id costs about as much as reading eight rows of a whole scan.
bool scan_all(std::size_t ids, std::int64_t highest) { return static_cast<std::int64_t>(ids) * 8 > highest; }

// (photo id, value) rows for the ids given, the rows of one id together: by
// `scan` (in id order) over the whole table when the ids are many, else by
// `probe` (with ?1 the id) once per id, on `c`.
template <class F>
Status rows_of(sql::Connection& c, const std::vector<std::int64_t>& ids, std::int64_t highest, const char* scan,
               const char* probe, F&& read) {
    // Ids below 0 (never given by SQLite itself) have no place in the member list.
    if (scan_all(ids.size(), highest) && std::all_of(ids.begin(), ids.end(), [](auto id) { return id >= 0; })) {
        std::vector<char> member(static_cast<std::size_t>(highest) + 1, 0);
        for (const auto id : ids) member[static_cast<std::size_t>(id)] = 1;
        auto st = c.prepare(scan);
        if (!st) return core::fail(st.error());
        return each_row(*st, [&] {
            const std::int64_t id = st->int64(0);
            if (id >= 0 && id <= highest && member[static_cast<std::size_t>(id)]) read(id, *st);
        });
    }
    auto st = c.prepare(probe);
    if (!st) return core::fail(st.error());
    for (const auto id : ids) {
        if (auto b = st->bind(1, id); !b) return b;
        if (auto s = each_row(*st, [&] { read(id, *st); }); !s) return s;
        st->reset();
    }
    return {};
}

}  // namespace

Result<core::FacetCounts> Db::facet_counts(const ViewFilter& view, const FacetRequest& req) const {
    const bool hidden = show_hidden();
    // The revision is read before counting: a change while counting leaves
    // the answer kept under an older revision, never a stale one under the new.
    ViewFilter unsearched = view;
    unsearched.search = false;
    const std::string key = facet_key(Filter::from_view(unsearched, hidden), req);
    std::int64_t revision = 0;
    {
        auto c = read_conn();
        auto rev = facet_revision(*c);
        if (!rev) return core::fail(rev.error());
        revision = *rev;
    }
    if (auto known = facets_->find(key, revision)) return std::move(*known);
    {
        auto c = conn();
        if (auto st = sync_camera_names(*c); !st) return core::fail(st.error());
    }
    core::FacetCounts out;

    // The pass: every row of any base, with the parts that hold for it.
    const FacetBase full = FacetBase::make(view, {}, switches_of(req, Leave::None), hidden);
    const Filter& f = full.filter;
    Filter no_folder = f;
    no_folder.folder.reset();
    const SwitchConds sw = switch_conds(switches_of(req, Leave::None));

    // The union of the bases' view parts (folder, dates, box), when each is
    // narrow; the switches are read per row anyway.
    struct BaseShape {
        FacetBase::Without without;
        bool unboxed;
        std::string extra;
    };
    std::vector<BaseShape> shapes = {{{.kind = true}, false, ""}, {{.folder = true}, false, ""}, {{}, true, ""}};
    if (!req.trip_windows.empty()) shapes.push_back({{.dates = req.trip_dates}, false, ""});
    if (req.recent_since) shapes.push_back({{.dates = true}, false, " AND taken_at >= :recent_since"});
    std::set<std::string> parts;
    bool narrow = true;
    for (const auto& s : shapes) {
        ViewFilter v = view;
        if (s.unboxed) v.bounds.reset();
        const FacetBase b = FacetBase::make(v, s.without, {}, hidden);
        narrow = narrow && (narrowed(b.filter) || !s.extra.empty());
        parts.insert(b.sql() + s.extra);
    }
    std::string bases;
    if (narrow) {
        for (const auto& p : parts) bases += (bases.empty() ? "" : " UNION ") + p;
    }
    sql::Params params = full.params();
    if (narrow && req.recent_since) params.emplace_back(":recent_since", *req.recent_since);
    // Without a narrow union the table is read whole: that beats looking up its rows by id.
    const std::string text = fmt::format(
        "SELECT id, kind, folder_id, taken_at, camera, hidden < 2, gps_lat IS NULL OR gps_lon IS NULL, "
        "{}, {}, {}, {}, {}, {}, {}, {}, {} FROM {} WHERE missing = 0{}{}{}",
        as_column(f.place_sql()), as_column(no_folder.place_sql()), as_column(f.kind_sql()),
        as_column(f.dates_sql()), as_column(f.box_sql()), as_column(sw.tag), as_column(sw.person),
        as_column(sw.camera), as_column(sw.missing),
        // The union drives the look-ups by id, ahead of any index on the photos.
        bases.empty() ? "photos NOT INDEXED" : "(SELECT id AS wid FROM (" + bases + ")) CROSS JOIN photos ON photos.id = wid",
        f.common_sql(), sw.share, sw.utag);

    // The camera switch reads the writer's own camera names; without it the
    // passes, a second at a million rows, read beside the writer, which stays
    // free for the analysis and the other commands.
    const auto pass_conn = [&] { return req.camera ? conn() : read_conn(); };
    std::map<std::int64_t, std::int64_t> folders;
    std::vector<std::int64_t> person_ids, tag_ids, times;
    std::unordered_map<std::string, std::int64_t> per_camera;  // raw camera text
    std::int64_t highest = 0;
    {
        auto c = pass_conn();
        auto st = c->prepare(text);
        if (!st) return core::fail(st.error());
        if (auto s = each_of(*st, params, [&](sql::Statement& r) {
                RowParts rp;
                for (int p = 0; p < kParts; ++p) rp.on[p] = r.int64(7 + p) != 0;
                const std::int64_t id = r.int64(0);
                highest = std::max(highest, id);
                const auto taken = r.opt_int64(3);
                if (rp.all_but({Kind})) ++(r.int64(1) == 1 ? out.videos : out.photos);
                if (rp.on[NoFolder] && rp.all_but({Folder})) ++folders[r.int64(2)];
                if (rp.all_but({Person})) person_ids.push_back(id);
                if (rp.all_but({Tag})) tag_ids.push_back(id);
                if (taken && !req.trip_windows.empty() && (req.trip_dates ? rp.all_but({Dates}) : rp.all_but({}))) {
                    times.push_back(*taken);
                }
                if (req.recent_since && taken && *taken >= *req.recent_since && rp.all_but({Dates})) ++out.recent;
                if (r.int64(5) != 0 && !r.is_null(4) && rp.all_but({Camera})) ++per_camera[r.text(4)];
                if (r.int64(6) != 0 && rp.all_but({Box, Missing})) ++out.no_location;
            });
            !s)
            return core::fail(s.error());
    }
    out.folders.assign(folders.begin(), folders.end());

    // Trips: one sorted list of capture times, two binary searches per window.
    if (!req.trip_windows.empty()) {
        std::sort(times.begin(), times.end());
        for (const auto& [start, end] : req.trip_windows) {
            const auto lo = std::lower_bound(times.begin(), times.end(), start);
            const auto hi = std::lower_bound(times.begin(), times.end(), end);
            out.trips.push_back(hi > lo ? static_cast<std::int64_t>(hi - lo) : 0);
        }
    }

    // People: items showing each person, two faces of one person on an item counting once.
    {
        std::map<std::int64_t, std::int64_t> people;
        std::unordered_map<std::int64_t, std::int64_t> last_item;
        auto c = pass_conn();
        if (auto st = rows_of(*c, person_ids, highest,
                              "SELECT photo_id, person_id FROM faces WHERE person_id IS NOT NULL ORDER BY photo_id",
                              "SELECT ?1, person_id FROM faces WHERE photo_id = ?1 AND person_id IS NOT NULL",
                              [&](std::int64_t id, sql::Statement& r) {
                                  const std::int64_t person = r.int64(1);
                                  auto [it, fresh] = last_item.try_emplace(person, id);
                                  if (fresh || it->second != id) {
                                      it->second = id;
                                      ++people[person];
                                  }
                              });
            !st)
            return core::fail(st.error());
        out.people.assign(people.begin(), people.end());
    }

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
        std::vector<std::int64_t> group_counts(req.tag_groups.size(), 0);
        std::vector<std::int64_t> group_last(req.tag_groups.size(), -1);  // the rows come in id order
        auto c = pass_conn();
        if (auto st = rows_of(*c, tag_ids, highest,
                              "SELECT photo_id, tag FROM photo_tags ORDER BY photo_id",
                              "SELECT ?1, tag FROM photo_tags WHERE photo_id = ?1",
                              [&](std::int64_t id, sql::Statement& r) {
                                  const std::string label = r.text(1);
                                  ++per_tag[label];
                                  if (auto it = groups_of.find(label); it != groups_of.end()) {
                                      for (const auto g : it->second) {
                                          if (group_last[g] != id) {
                                              group_last[g] = id;
                                              ++group_counts[g];
                                          }
                                      }
                                  }
                              });
            !st)
            return core::fail(st.error());
        out.tags.assign(per_tag.begin(), per_tag.end());
        out.tag_groups = std::move(group_counts);
    }

    // Cameras: every camera of an item that is present, not a duplicate and not
    // an import-source item, also those without items in the base.
    {
        std::map<std::pair<std::string, std::string>, std::int64_t> cameras;  // (vendor, name)
        auto c = conn();
        auto st = c->prepare(
            "SELECT raw, vendor, name FROM camera_norm n WHERE EXISTS (SELECT 1 FROM photos INDEXED BY idx_photos_camera "
            "WHERE camera = n.raw "
            "AND missing = 0 AND dup = 0 AND hidden < 2)");
        if (!st) return core::fail(st.error());
        if (auto s = each_row(*st, [&] {
                const auto it = per_camera.find(st->text(0));
                cameras[{st->text(1), st->text(2)}] += it == per_camera.end() ? 0 : it->second;
            });
            !s)
            return core::fail(s.error());
        for (const auto& [cam, count] : cameras) out.cameras.emplace_back(cam.first, cam.second, count);
        std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const auto& a, const auto& b) {
            return std::get<2>(a) != std::get<2>(b) ? std::get<2>(a) > std::get<2>(b) : std::get<1>(a) < std::get<1>(b);
        });
    }
    facets_->keep(key, revision, out);
    return out;
}

}  // namespace vexlo::index
