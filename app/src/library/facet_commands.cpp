// The counts of the filter sidebar and the machine-tag lists. Machine tags are
// the analysis vocabulary's labels; the categories group them.
#include <algorithm>

#include "library_common.hpp"
#include "vexlo/analysis/tag_vocabulary.hpp"
#include "vexlo/app/command_table.hpp"

namespace vexlo::app {

namespace tags = analysis::tags;

core::Result<core::FacetCounts> facet_counts(const index::Db& db, const index::ViewFilter& view,
                                             index::FacetRequest request) {
    request.tag_groups.clear();
    for (const auto& category : tags::vocabulary())
        request.tag_groups.emplace_back(category.labels.begin(), category.labels.end());
    auto counts = db.facet_counts(view, request);
    if (!counts) return counts;
    for (const auto& category : tags::vocabulary()) counts->tag_group_names.emplace_back(category.name);
    return counts;
}

core::Result<std::vector<TagCount>> list_tags(const index::Db& db) {
    auto used = db.tag_counts();
    if (!used) return core::fail(used.error());
    struct Entry {
        std::size_t category;
        TagCount count;
    };
    std::vector<Entry> entries;
    for (auto& [tag, n] : *used) {
        // A stored tag that is no vocabulary label is not listed.
        if (auto c = tags::category_of(tag)) entries.push_back({c->index, {std::move(tag), n, std::string(c->name), 0}});
    }
    std::vector<std::optional<std::int64_t>> per_category(tags::vocabulary().size());
    for (const auto& e : entries) {
        auto& slot = per_category[e.category];
        if (slot) continue;
        std::vector<std::string> members;
        for (const auto& o : entries)
            if (o.category == e.category) members.push_back(o.count.tag);
        auto n = db.photos_with_any_tag(members);
        if (!n) return core::fail(n.error());
        slot = *n;
    }
    for (auto& e : entries) e.count.category_photos = *per_category[e.category];
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.count.category_photos != b.count.category_photos) return a.count.category_photos > b.count.category_photos;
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
Reply facet_counts_command(Invocation& inv) {
    const Args& a = inv.args;
    index::FacetRequest req;
    req.tag = a.opt_text("tag");
    req.person = a.opt_i64("person");
    req.camera = a.opt_text("camera");
    if (auto utag = a.opt_text("utag")) req.utag = core::UserTagFilter::parse(*utag);
    req.trip_dates = a.boolean("tripDates");
    if (const auto* windows = a.value("tripWindows")) {
        for (const auto& w : windows->items()) {
            auto pair = core::json::read<std::vector<std::int64_t>>(w);
            if (pair && pair->size() == 2) req.trip_windows.emplace_back((*pair)[0], (*pair)[1]);
        }
    }
    req.recent_since = a.opt_i64("recentSince");
    req.missing = a.opt_text("missing");
    req.share = a.opt_text("share");
    // Counting depends on neither the order nor the search switch.
    index::ViewFilter view = view_filter(inv);
    view.order = core::SortOrder::Newest;
    view.search = false;
    return answer_log_form(facet_counts(db_of(inv), view, std::move(req)));
}

Reply tags_for_command(Invocation& inv) {
    auto r = db_of(inv).tags_for(inv.args.i64("photoId"));
    if (!r) return Reply::failure(r.error());
    core::ordered_json out = core::ordered_json::array();
    for (const auto& [tag, score] : *r) out.push_back({{"tag", tag}, {"score", core::json_f32(score)}});
    return json_reply(out);
}

}  // namespace

void register_facet_commands(CommandTable& t) {
    t.handle("facet_counts", facet_counts_command);
    t.handle("list_tags", [](Invocation& inv) {
        auto r = list_tags(db_of(inv));
        if (!r) return Reply::failure(r.error());
        core::ordered_json out = core::ordered_json::array();
        for (const auto& c : *r)
            out.push_back({{"tag", c.tag}, {"count", c.count}, {"category", c.category}, {"category_photos", c.category_photos}});
        return json_reply(out);
    });
    t.handle("tags_for", tags_for_command);
}

}  // namespace library
}  // namespace vexlo::app
