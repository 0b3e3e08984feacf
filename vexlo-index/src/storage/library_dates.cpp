#include <fmt/format.h>

#include "vexlo/core/json.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/json_write.hpp"

#include "storage/shared_queries.hpp"
#include "browse/view_facts.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/trips/trips.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::index {

namespace {
constexpr const char* kRulesKey = "date_rules";

// Milliseconds to whole seconds, truncating toward zero.
std::int64_t file_seconds(std::int64_t mtime_ms) { return mtime_ms / 1000; }
}  // namespace

dates::DateRules SettingStore::date_rules() const {
    auto stored = get_setting(kRulesKey);
    if (!stored || !*stored) return {};
    auto rules = core::json::read_text<dates::DateRules>(**stored);
    return rules ? *rules : dates::DateRules{};
}

Status SettingStore::set_date_rules(const dates::DateRules& rules) const {
    return set_setting(kRulesKey, core::json::write(rules));
}

Result<std::uint64_t> SettingStore::apply_date_rules(const dates::DateRules& rules) const {
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    // Every row agrees with the rules of the last pass (date_basis) but those
    // whose dates were written since (date_check, kept by triggers): under the
    // same rules only these can change, so an opening reads a handful of rows
    // instead of the whole library.
    const std::string text = core::json::write(rules);
    auto basis = first_row(query(db, "SELECT rules FROM date_basis WHERE id = 1"),
                           [](sql::Statement& st) { return st.text(0); });
    if (!basis) return core::fail(basis.error());
    const bool same_rules = *basis && **basis == text;
    // Only the rows whose value changes are kept and then written, so that
    // re-applying rules to agreeing rows writes nothing.
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> changes;
    {
        // Else a walk of the dates' own index: a fifth of the bytes of the table.
        auto st = db.cached(same_rules ? "SELECT p.id, p.exif_at, p.mtime, p.taken_at FROM date_check d "
                                         "CROSS JOIN photos p ON p.id = d.photo_id"
                                       : "SELECT id, exif_at, mtime, taken_at FROM photos INDEXED BY idx_photos_dates");
        if (!st) return core::fail(st.error());
        auto s = each_row(*st, [&] {
            const auto now = rules.effective(st->opt_int64(1), file_seconds(st->int64(2)));
            if (now != st->opt_int64(3)) changes.emplace_back(st->int64(0), now);
        });
        if (!s) return core::fail(s.error());
    }
    auto up = db.cached("UPDATE photos SET taken_at = ?2 WHERE id = ?1");
    if (!up) return core::fail(up.error());
    for (const auto& [id, taken] : changes) {
        if (auto b = up->bind_many(id, taken); !b) return core::fail(b.error());
        if (auto s = up->run(); !s) return core::fail(s.error());
        up->reset();
    }
    if (auto s = run(db, "DELETE FROM date_check"); !s) return core::fail(s.error());
    if (!same_rules) {
        if (auto s = run(db, "INSERT OR REPLACE INTO date_basis(id, rules) VALUES (1, ?1)", text); !s)
            return core::fail(s.error());
    }
    if (auto s = tx->commit(); !s) return core::fail(s.error());
    return static_cast<std::uint64_t>(changes.size());
}

Result<dates::DateSummary> SettingStore::date_summary(const dates::DateRules& rules) const {
    auto c = conn();
    auto st = c->cached("SELECT exif_at, mtime FROM photos WHERE missing = 0 AND dup = 0");
    if (!st) return core::fail(st.error());
    dates::DateSummary sum;
    auto s = each_row(*st, [&] {
        const auto exif = st->opt_int64(0);
        ++sum.total;
        if (exif) {
            if (!rules.is_odd(*exif)) return;
            ++sum.odd;
        } else {
            ++sum.none_inside;
        }
        if (rules.effective(exif, file_seconds(st->int64(1)))) {
            ++sum.from_file;
        } else {
            ++sum.undated;
        }
    });
    if (!s) return core::fail(s.error());
    return sum;
}

Result<std::vector<core::DayGroup>> BrowseStore::day_groups(const ViewFilter& view) const {
    const Filter f = filter_of(view);
    auto c = browse_conn(f);
    if (!f.in_search) {
        auto facts = view_memory().facts(*c, f, view.order);
        if (!facts) return core::fail(facts.error());
        return (*facts)->days;
    }
    // Search hits are not remembered: the same walk, each time.
    auto walked = walk_view(*c, f, view.order);
    if (!walked) return core::fail(walked.error());
    return std::move(walked->days);
}

}  // namespace vexlo::index
