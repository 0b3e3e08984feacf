/*
 * Forwards each request to the index store that does the work, creating that store for the single
 * call on the caller's database.
 */
#include "neighbours.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/people/people_store.hpp"

namespace vexlo::analysis {

namespace neighbours {

core::Result<std::int64_t> pair_live_clips(const index::Db& db) { return index::DuplicateStore(db).pair_live_clips(); }

core::Result<bool> regroup_people(const index::Db& db) { return index::PeopleStore(db).tidy(); }

}  // namespace neighbours

}  // namespace vexlo::analysis
