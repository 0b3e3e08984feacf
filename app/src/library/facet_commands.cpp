// The counts of the filter sidebar and the machine-tag lists. Machine tags are
// the analysis vocabulary's labels; the categories group them.
#include <algorithm>

#include "library_common.hpp"
#include "vexlo/analysis/tag_vocabulary.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/facets/facet_store.hpp"
#include "vexlo/index/facets/facets.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::app {

namespace tags = analysis::tags;

// The request is taken by value because its tag groups are rebuilt here; groups set by a caller
// are dropped.
core::Result<core::FacetCounts> facet_counts(const index::Db& db, const index::ViewFilter& view,
                                             index::FacetRequest request) {
    request.tag_groups.clear();
    for (const auto& category : tags::vocabulary())
        request.tag_groups.emplace_back(category.labels.begin(), category.labels.end());
    auto counts = index::FacetStore(db).facet_counts(view, request);
    if (!counts) return counts;
    // Walks the vocabulary in the same order as the loop that built the groups, so the name at
    // index 2 belongs to the group at index 2. Changing one loop means changing both.
    for (const auto& category : tags::vocabulary()) counts->tag_group_names.emplace_back(category.name);
    return counts;
}

// Works in three passes: tag counts are matched to vocabulary categories, each category in use
// gets its own photo count, and the entries are then sorted and stripped of the category index.
core::Result<std::vector<TagCount>> list_tags(const index::Db& db) {
    auto used = index::AnalysisStore(db).tag_counts();
    if (!used) return core::fail(used.error());
    struct Entry {
        std::size_t category;
        TagCount count;
    };
    std::vector<Entry> entries;
    for (auto& [tag, n] : *used) {
        // A stored tag that is no vocabulary label is not listed.
        if (auto c = tags::category_of(tag))
            entries.push_back({c->index, {std::move(tag), n, std::string(c->name), 0}});
    }
    // One slot for each vocabulary category, indexed by category; an empty slot means its photos
    // are not counted yet. Three tags of one category thus cost one query, not three.
    std::vector<std::optional<std::int64_t>> per_category(tags::vocabulary().size());
    for (const auto& e : entries) {
        auto& slot = per_category[e.category];
        if (slot) continue;
        std::vector<std::string> members;
        for (const auto& o : entries)
            if (o.category == e.category) members.push_back(o.count.tag);
        // Adding up the tag counts would be wrong: a photo tagged with two labels of a category
        // must count once for it, not twice.
        auto n = index::AnalysisStore(db).photos_with_any_tag(members);
        if (!n) return core::fail(n.error());
        slot = *n;
    }
    // Each entry's category was filled by the loop above or the function has already returned an
    // error, so the slot holds a value.
    for (auto& e : entries) e.count.category_photos = *per_category[e.category];
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.count.category_photos != b.count.category_photos)
            return a.count.category_photos > b.count.category_photos;
        // Comparing categories before tag counts keeps a category's tags together. Two categories
        // with 10 photos each would otherwise be mixed tag by tag.
        if (a.category != b.category) return a.category < b.category;
        if (a.count.count != b.count.count) return a.count.count > b.count.count;
        return a.count.tag < b.count.tag;
    });
    std::vector<TagCount> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(e.count));
    return out;
}

namespace library {

namespace {

// The facet request as the dispatcher has checked it; "utag" that is not a
// switch form adds no condition.
core::Result<core::FacetCounts> facet_counts_command(const In<"facet_counts">& in) {
    index::FacetRequest req;
    req.tag = in.get<"tag">();
    req.person = in.get<"person">();
    req.camera = in.get<"camera">();
    if (const auto& utag = in.get<"utag">()) req.utag = core::UserTagFilter::parse(*utag);
    req.trip_dates = in.get<"tripDates">();
    req.trip_windows = in.get<"tripWindows">();
    req.recent_since = in.get<"recentSince">();
    req.missing = in.get<"missing">();
    req.share = in.get<"share">();
    // Counting depends on neither the order nor the search switch.
    index::ViewFilter view = view_filter(in);
    view.order = core::SortOrder::Newest;
    view.search = false;
    return log_form(facet_counts(db_of(in), view, std::move(req)));
}

// Repacks the stored pairs as records in the order they were read. No vocabulary check is made
// here, unlike in list_tags.
core::Result<std::vector<PhotoTag>> tags_for_command(const In<"tags_for">& in) {
    auto r = index::AnalysisStore(db_of(in)).tags_for(in.get<"photoId">());
    if (!r) return core::fail(r.error());
    std::vector<PhotoTag> out;
    out.reserve(r->size());
    for (auto& [tag, score] : *r) out.push_back({std::move(tag), score});
    return out;
}

}  // namespace

// Only facet_counts answers failures in log form; the other two pass the error on as it is.
void register_facet_commands(CommandTable& t) {
    t.on(facet_counts_command);
    t.on([](const In<"list_tags">& in) { return list_tags(db_of(in)); });
    t.on(tags_for_command);
}

}  // namespace library
}  // namespace vexlo::app
