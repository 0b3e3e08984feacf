/*
 * Turns a search text into stored hits and cuts hit lists down by score. run_with embeds the
 * trimmed text, scores it against the vectors it is given and stores the ids of the best k through
 * SwitchStore; the caller gets the count back. Blank text clears the stored hits instead and needs
 * no embedding.
 */
#include "vexlo/analysis/search.hpp"

#include <thread>

#include "vexlo/core/cpus.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::analysis::search {

namespace {

// One pass over a large library is split over the processors.
unsigned search_threads() { return core::usable_cpus().value_or(1); }

}  // namespace

Result<std::size_t> run_with(const index::Db& db, const Embedder& embedder, const std::string& text, std::size_t k,
                             const vectors::VectorList& list, float minimum) {
    const std::string trimmed(core::trim_white_space(text));
    if (trimmed.empty()) {
        if (auto cleared = index::SwitchStore(db).clear_search_hits(); !cleared) return core::fail(cleared.error());
        return std::size_t{0};
    }
    // A failed embedding returns here, before the store is touched, so the earlier hits stay.
    auto query = embedder.embed_text(trimmed);
    if (!query) return core::fail(query.error());
    const auto hits = vectors::top_k(*query, list, k, minimum, search_threads());
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const auto& h : hits) ids.push_back(h.id);
    if (auto stored = index::SwitchStore(db).set_search_hits(ids); !stored) return core::fail(stored.error());
    return hits.size();
}

Kept keep_above(std::vector<vectors::Hit> hits, float bound) {
    Kept kept;
    kept.before = hits.size();
    kept.bound = bound;
    // Written as a negated >= so that a NaN score is dropped too; a score equal to the bound
    // stays.
    std::erase_if(hits, [bound](const vectors::Hit& h) { return !(h.score >= bound); });
    vectors::sort_best_first(hits);
    if (hits.size() > kKeptAtMost) hits.resize(kKeptAtMost);
    kept.hits = std::move(hits);
    return kept;
}

Kept keep_standouts(std::vector<vectors::Hit> hits) { return keep_above(std::move(hits), kStandout); }

}  // namespace vexlo::analysis::search
