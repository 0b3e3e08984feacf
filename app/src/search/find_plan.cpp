// Search plans: reading them, narrowing them to library items, and the count
// before a run.
#include <unordered_set>

#include "vexlo/app/search/find.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/find.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::find {

namespace {

index::FindBox box_of(const geo::Area& a) { return {a.south, a.north, a.west, a.east}; }

}  // namespace

// Turns a plan into distinct library ids. Several places are alternatives, so a photo in one of
// them is enough, while dates and people apply to each place alike. All keys are resolved before
// the first query, so an unknown place fails early.
core::Result<std::vector<std::int64_t>> narrow(const index::Db& db, const Areas& areas, const FindPlan& plan) {
    std::vector<const geo::Area*> wanted;
    for (const auto& key : plan.places) {
        auto it = areas.find(key);
        if (it == areas.end()) return core::fail(core::VexloError::invalid(kPlaceForgotten));
        wanted.push_back(&it->second);
    }
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> ids;
    const auto take = [&](std::int64_t id) {
        // Areas may overlap: ids 4 and 7 from one place and 7 and 9 from the next give 4, 7, 9.
        if (seen.insert(id).second) ids.push_back(id);
    };
    if (wanted.empty()) {
        auto rows = index::find_narrow(db, plan.from, plan.to, plan.people, std::nullopt);
        if (!rows) return core::fail(rows.error());
        for (const auto& f : *rows) take(f.id);
        return ids;
    }
    for (const geo::Area* area : wanted) {
        auto rows = index::find_narrow(db, plan.from, plan.to, plan.people, box_of(*area));
        if (!rows) return core::fail(rows.error());
        // The box only narrows the query. The area itself decides on each row, and a row without a
        // position cannot be in a place.
        for (const auto& f : *rows)
            if (f.position && area->contains(f.position->first, f.position->second)) take(f.id);
    }
    return ids;
}

// Uses the same box and area test as narrow, so the count offered with a place follows the rule a
// plan will apply.
core::Result<std::uint64_t> photos_in(const index::Db& db, const geo::Area& area) {
    auto rows = index::find_narrow(db, std::nullopt, std::nullopt, {}, box_of(area));
    if (!rows) return core::fail(rows.error());
    std::uint64_t n = 0;
    for (const auto& f : *rows)
        if (f.position && area.contains(f.position->first, f.position->second)) ++n;
    return n;
}

core::Result<FindPrep> find_prepare(const index::Db& db, const Areas& areas, FindJob& job, const FindPlan& plan) {
    double secs = 0;
    {
        // Held only for the read, so a run that stores a new pace does not wait for the queries
        // below.
        std::lock_guard lock(job.secs_mu);
        secs = job.secs_per_picture;
    }
    auto ids = narrow(db, areas, plan);
    if (!ids) return core::fail(ids.error());
    auto counts = index::PhotoStore(db).kind_counts(*ids);
    if (!counts) return core::fail(counts.error());
    return FindPrep{ids->size(), static_cast<std::uint64_t>(counts->first), secs};
}

}  // namespace vexlo::app::find
