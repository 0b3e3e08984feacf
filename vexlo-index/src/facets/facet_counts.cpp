// Facet counts of the filter sidebar. The facet being counted leaves its own
// choice out of its base, so that the sidebar offers the alternatives to it.
//
// All bases are the view and the switches less at most a few parts, so one
// pass over the rows reads, per row, which part holds, and counts every facet
// at once. The pass runs over the rows' copy in memory (facet_columns.hpp):
// the same pass through SQL cost seconds at a million rows.

#include <optional>
#include <string>

#include "facets/facet_columns.hpp"
#include "facets/facet_memory.hpp"
#include "storage/db_access.hpp"
#include "storage/shared_queries.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/facets/facets.hpp"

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

FacetSwitches switches_of(const FacetRequest& r) { return {r.tag, r.person, r.camera, r.utag, r.missing, r.share}; }

}  // namespace

namespace {

// The copy in the file is written anew when it is this many log entries behind
// the one in memory: the next open's first count rereads at most the items they name.
constexpr std::int64_t kKeptCopyLag = 8192;

// A reader of the library file for the copy's reads side by side.
// None for a library opened on a full disk: its one connection reads alone.
FacetColumns::Opener reader_of(const std::string& file) {
    if (file.empty()) return {};
    return [file] { return sql::Connection::open(file, sql::OpenMode::ReadOnly); };
}

}  // namespace

FacetMemory& FacetStore::facet_memory() const { return DbAccess::facet_memory(db()); }

FacetRows& FacetStore::facet_rows() const { return DbAccess::facet_rows(db()); }

Result<core::FacetCounts> FacetStore::facet_counts(const ViewFilter& view, const FacetRequest& req) const {
    const FacetBase full = FacetBase::make(view, {}, switches_of(req), BrowseStore(db()).show_hidden());
    const std::string key = facet_key(full.filter, req);
    // The copy of the rows reads on connections of its own, never the
    // writer's: counting waits neither for the analysis nor for the page's reads.
    std::lock_guard lock(facet_rows().mutex);
    std::optional<ConnectionLoan> loan;
    sql::Connection& c = facet_rows().conn ? *facet_rows().conn : *loan.emplace(read_conn());
    auto revision = facet_rows().columns.refresh(c, reader_of(facet_rows().file));
    if (!revision) return core::fail(revision.error());
    if (auto known = facet_memory().find(key, *revision)) return std::move(*known);
    core::FacetCounts out = facet_rows().columns.count(full.filter, req);
    facet_memory().keep(key, *revision, out);
    return out;
}

Status FacetStore::prepare_facet_counts(const std::function<bool()>& go_on) const {
    std::optional<FacetColumns::Keep> keep;
    {
        std::lock_guard lock(facet_rows().mutex);
        std::optional<ConnectionLoan> loan;
        sql::Connection& c = facet_rows().conn ? *facet_rows().conn : *loan.emplace(read_conn());
        if (auto rev = facet_rows().columns.refresh(c, reader_of(facet_rows().file), go_on); !rev)
            return core::fail(rev.error());
        keep = facet_rows().columns.to_keep(kKeptCopyLag);
    }
    // The copy kept in the file waits for room; the counts work without it.
    if (!keep || db().disk_full()) return {};
    // Counts go on while the parts are written, and the writer is lent for one part at a time.
    std::lock_guard writing(facet_rows().keeping);
    const FacetColumns::Lender writer = [this](const std::function<Status(sql::Connection&)>& work) {
        auto c = conn();
        return work(*c);
    };
    if (auto st = FacetColumns::write(*keep, writer); !st) return st;
    std::lock_guard lock(facet_rows().mutex);
    facet_rows().columns.kept(*keep);
    return {};
}

}  // namespace vexlo::index
