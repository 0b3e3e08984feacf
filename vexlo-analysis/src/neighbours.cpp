#include "neighbours.hpp"

#include "vexlo/analysis/engines.hpp"

namespace vexlo::analysis {

namespace neighbours {

core::Result<std::int64_t> pair_live_clips(const index::Db&) { return std::int64_t{0}; }

core::Result<bool> regroup_people(const index::Db& db) { return db.tidy(); }

}  // namespace neighbours

// No tag vocabulary or artwork prompts yet: rounds run without tags and
// without the artwork check.
TextResult<std::shared_ptr<const TagIndex>> build_tag_index(const Embedder&, const std::vector<std::string>&) {
    return std::shared_ptr<const TagIndex>{};
}

TextResult<std::shared_ptr<const ArtIndex>> build_art_index(const Embedder&) { return std::shared_ptr<const ArtIndex>{}; }

}  // namespace vexlo::analysis
