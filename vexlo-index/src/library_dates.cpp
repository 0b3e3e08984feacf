/*
 * Works out which date each photo counts under and groups photos by it. The rules are kept as JSON
 * in one setting, and apply_date_rules uses them to store a date in taken_at from the photo's EXIF
 * date and file time. day_groups reads that column, so changed rules show there only after they
 * are applied, while date_summary computes its counts from whatever rules it is given and writes
 * nothing.
 */
#include <fmt/format.h>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_records.hpp"

#include "links.hpp"
#include "vexlo/index/db.hpp"

namespace vexlo::index {

namespace {
constexpr const char* kRulesKey = "date_rules";

// Milliseconds to whole seconds, truncating toward zero.
std::int64_t file_seconds(std::int64_t mtime_ms) { return mtime_ms / 1000; }
}  // namespace

dates::DateRules Db::date_rules() const {
    // A failed read, a missing setting and unreadable JSON all give the default rules, so a caller
    // cannot tell these apart.
    auto stored = get_setting(kRulesKey);
    if (!stored || !*stored) return {};
    auto rules = core::json::read_text<dates::DateRules>(**stored);
    return rules ? *rules : dates::DateRules{};
}

Status Db::set_date_rules(const dates::DateRules& rules) const { 
    return set_setting(kRulesKey, nlohmann::ordered_json(rules).dump());
}

// All updates share one transaction, and error returns leave before the commit. The rules
// themselves are not saved here.
Result<std::uint64_t> Db::apply_date_rules(const dates::DateRules& rules) const {
    struct Row {
        std::int64_t id;
        std::optional<std::int64_t> exif_at;
        std::int64_t mtime;
        std::optional<std::int64_t> taken_at;
    };
    auto c = conn();
    sql::Connection& db = *c;
    auto tx = sql::Transaction::begin(db);
    if (!tx) return core::fail(tx.error());
    // Read in full before the first update, so the table is not written while the SELECT is still
    // stepping through it.
    std::vector<Row> rows;
    {
        auto st = db.cached("SELECT id, exif_at, mtime, taken_at FROM photos");
        if (!st) return core::fail(st.error());
        auto s = each_row(*st, [&] { rows.push_back({st->int64(0), st->opt_int64(1), st->int64(2), st->opt_int64(3)}); });
        if (!s) return core::fail(s.error());
    }
    // Only rows whose value changes are written, so unchanged rules cost one read.
    auto up = db.cached("UPDATE photos SET taken_at = ?2 WHERE id = ?1");
    if (!up) return core::fail(up.error());
    std::uint64_t changed = 0;
    for (const auto& r : rows) {
        const auto now = rules.effective(r.exif_at, file_seconds(r.mtime));
        // Two empty dates count as equal, so a photo that stays undated is not written.
        if (now == r.taken_at) continue;
        if (auto b = up->bind_many(r.id, now); !b) return core::fail(b.error());
        if (auto s = up->run(); !s) return core::fail(s.error());
        up->reset();
        ++changed;
    }
    if (auto s = tx->commit(); !s) return core::fail(s.error());
    return changed;
}

// A photo with a normal EXIF date adds only to the total. The others are counted twice over, so
// odd plus none_inside equals from_file plus undated.
Result<dates::DateSummary> Db::date_summary(const dates::DateRules& rules) const {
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

// The filter's SQL follows "missing = 0" directly, so it has to bring its own AND. Undated photos
// form one group, last in both orders. The day must round down: one second before 1970, -1 / 86400
// is 0, and the negative remainder takes off 1, giving day -1.
Result<std::vector<core::DayGroup>> Db::day_groups(const ViewFilter& view) const {
    const Filter f = filter_of(view);
    auto c = conn();
    // Grouped by the whole UTC day number (floor division) and written as a
    // date once per group: the same groups as grouping by date(taken_at),
    // without formatting a date for every row.
    const auto text = fmt::format(
        "SELECT CASE WHEN d IS NULL THEN NULL ELSE date(d * 86400, 'unixepoch') END, n FROM "
        "(SELECT taken_at / 86400 - (taken_at % 86400 < 0) AS d, COUNT(*) AS n FROM photos WHERE missing = 0{} "
        "GROUP BY d) ORDER BY d IS NULL, d {}",
        f.sql(), view.order == core::SortOrder::Oldest ? "ASC" : "DESC");
    auto st = c->prepare(text);
    if (!st) return core::fail(st.error());
    if (auto b = st->bind_all(f.params()); !b) return core::fail(b.error());
    std::vector<core::DayGroup> out;
    std::int64_t running = 0;
    auto s = each_row(*st, [&] {
        const std::int64_t n = st->int64(1);
        // Each group also carries the number of photos before it: groups of 5, 3 and 2 start at 0,
        // 5 and 8.
        out.push_back({st->opt_text(0), n, running});
        running += n;
    });
    if (!s) return core::fail(s.error());
    return out;
}

}  // namespace vexlo::index
