/*
 * Checks how a photo's date is chosen from its embedded time and its file time under rules that
 * the user can change. Rows are stored with both times and a given result, the rules are applied
 * by a call or by reopening the library, and taken_at is read back. The embedded time stays in the
 * row beside the result, so a later change of rules can bring it back. The last tests cover the
 * counts of odd and missing dates and the grouping of photos by day.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/view_filter.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

// 315532800 is 1 January 1980, 00:00 UTC, and 36000 seconds make it 10:00. The default rules call
// this date odd.
constexpr std::int64_t kJan1980At10 = 315532800 + 36000;

class LibraryDates : public testing::LibraryTest {
protected:
    // A row with its embedded time and file time exactly as given.
    std::int64_t raw_photo(const std::string& name, std::optional<std::int64_t> exif, std::int64_t mtime_ms,
                           std::optional<std::int64_t> taken) {
        core::PhotoMeta m;
        m.taken_at = taken;
        auto id = PhotoStore(db()).upsert_photo_dated(folder(), "/photos/" + name, 1, mtime_ms, m, exif);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    std::optional<std::int64_t> taken(std::int64_t id) {
        return opt_scalar("SELECT taken_at FROM photos WHERE id = " + std::to_string(id));
    }
};

TEST_F(LibraryDates, RulesAreStoredAndUnreadableValuesGiveTheDefaults) {
    EXPECT_EQ(SettingStore(db()).date_rules(), dates::DateRules{});
    dates::DateRules r;
    r.odd_years = {1970};
    // No value means no lower limit on the year; it is stored as null.
    r.before_year.reset();
    r.file_when_odd = false;
    ASSERT_TRUE(SettingStore(db()).set_date_rules(r));
    EXPECT_EQ(SettingStore(db()).get_setting("date_rules").value(),
              "{\"odd_years\":[1970],\"before_year\":null,\"file_when_none\":true,\"file_when_odd\":false}");
    EXPECT_EQ(SettingStore(db()).date_rules(), r);
    // Text that is not JSON, a repeated key and a number in place of a boolean. One bad part gives
    // up the whole value: the result is the full defaults, not a mix with the parts that could be
    // read.
    for (const std::string bad : {"not json", "{\"odd_years\":[1970],\"odd_years\":[1980]}", "{\"file_when_odd\":0}"}) {
        ASSERT_TRUE(SettingStore(db()).set_setting("date_rules", bad));
        EXPECT_EQ(SettingStore(db()).date_rules(), dates::DateRules{}) << bad;
    }
}

TEST_F(LibraryDates, ApplyingRulesRewritesOnlyWhatChanges) {
    const auto p = raw_photo("a.jpg", kJan1980At10, 1'623'000'000'000, kJan1980At10);
    // The odd embedded time gives way to the file time, 1'623'000'000'000 ms / 1000. The call
    // returns the number of rows it changed, so the same rules applied again give 0.
    EXPECT_EQ(SettingStore(db()).apply_date_rules({}).value(), 1u);
    EXPECT_EQ(taken(p), 1'623'000'000);
    EXPECT_EQ(SettingStore(db()).apply_date_rules({}).value(), 0u);

    dates::DateRules lenient;
    lenient.odd_years.clear();
    lenient.before_year.reset();
    // With no odd years and no lower limit, the embedded time counts again and replaces the file
    // time.
    EXPECT_EQ(SettingStore(db()).apply_date_rules(lenient).value(), 1u);
    EXPECT_EQ(taken(p), kJan1980At10);
}

TEST_F(LibraryDates, FileTimesTruncateTowardZero) {
    dates::DateRules none;
    none.odd_years.clear();
    none.before_year.reset();
    // -1500 ms is -1.5 s, which gives -1 when cut toward zero; rounding down would give -2. The
    // row starts at 5 so that the rewrite shows.
    const auto p = raw_photo("a.jpg", std::nullopt, -1500, 5);
    EXPECT_EQ(SettingStore(db()).apply_date_rules(none).value(), 1u);
    EXPECT_EQ(taken(p), -1);
    // Under the default rules a file time before 1980 is itself implausible.
    EXPECT_EQ(SettingStore(db()).apply_date_rules({}).value(), 1u);
    EXPECT_FALSE(taken(p));
}

TEST_F(LibraryDates, StoredRulesAreReappliedAtEveryOpening) {
    const auto p = raw_photo("a.jpg", std::nullopt, 1'623'000'000'000, std::nullopt);
    // One minute into the year 2000, which the default rules also call odd, so the first reopening
    // puts the file time in its place.
    const auto q = raw_photo("b.jpg", 946684800 + 60, 1'500'000'000'000, 946684800 + 60);
    reopen();
    EXPECT_EQ(taken(p), 1'623'000'000);
    EXPECT_EQ(taken(q), 1'500'000'000);

    // Both fallbacks to the file time are off. One row has no embedded time and the other an odd
    // one, so both end without a date.
    dates::DateRules strict;
    strict.file_when_none = false;
    strict.file_when_odd = false;
    ASSERT_TRUE(SettingStore(db()).set_date_rules(strict));
    reopen();
    EXPECT_FALSE(taken(p));
    EXPECT_FALSE(taken(q));
}

// Under unchanged rules an opening reads only the rows whose dates were
// written since the last pass; a file whose date triggers were missing gets a
// pass over every row.
TEST_F(LibraryDates, AnOpeningChecksTheRowsWrittenSinceTheLastPass) {
    const auto p = raw_photo("a.jpg", 1'600'000'000, 1'623'000'000'000, 1'600'000'000);
    const auto q = raw_photo("b.jpg", 1'600'000'000, 1'623'000'000'000, 1'600'000'000);
    reopen();
    EXPECT_EQ(scalar("SELECT count(*) FROM date_check"), 0);
    // 7 is not what the rules give for this row. The write puts the row on the list in date_check,
    // and the next opening corrects it and empties the list.
    exec("UPDATE photos SET taken_at = 7 WHERE id = " + std::to_string(p));
    reopen();
    EXPECT_EQ(taken(p), 1'600'000'000);

    // With the trigger gone the write leaves no trace in date_check, as the count of 0 confirms.
    // The row can then be put right only by a pass over the whole table.
    exec("DROP TRIGGER dates_photo_changed");
    exec("UPDATE photos SET taken_at = 7 WHERE id = " + std::to_string(q));
    EXPECT_EQ(scalar("SELECT count(*) FROM date_check"), 0);
    reopen();
    EXPECT_EQ(taken(q), 1'600'000'000);
}

TEST_F(LibraryDates, SummaryCountsOddAndMissingDates) {
    EXPECT_EQ(SettingStore(db()).date_summary({}).value(), (dates::DateSummary{0, 0, 0, 0, 0}));
    raw_photo("fine.jpg", 1'600'000'000, 1'623'000'000'000, 1'600'000'000);
    raw_photo("none.jpg", std::nullopt, 1'623'000'000'000, std::nullopt);
    raw_photo("odd.jpg", kJan1980At10, 1'623'000'000'000, std::nullopt);
    raw_photo("odd-both.jpg", kJan1980At10, 5000, std::nullopt);  // file time 1970 is odd too
    const auto gone = raw_photo("gone.jpg", std::nullopt, 0, std::nullopt);
    ASSERT_TRUE(PhotoStore(db()).mark_removed(gone));
    const auto hidden = raw_photo("hidden.jpg", std::nullopt, 1'623'000'000'000, std::nullopt);
    ASSERT_TRUE(PhotoStore(db()).hide({hidden}));
    // The removed row is left out and the hidden one counts, which makes 5. Two are odd and two
    // have no embedded time. Of those four, three can take their file time, and "odd-both" is left
    // without a date.
    EXPECT_EQ(SettingStore(db()).date_summary({}).value(), (dates::DateSummary{5, 2, 2, 3, 1}));
}

TEST_F(LibraryDates, DayGroupsFollowTheViewOrderWithUndatedLast) {
    const std::int64_t day1 = 1'717'113'600;  // 2024-05-31 00:00 UTC
    const auto f = folder();
    // From 23:00 UTC on, so these five stay on 31 May only if days are cut in UTC.
    for (int i = 0; i < 5; ++i) photo(f, "a" + std::to_string(i), day1 + 23 * 3600 + i);
    for (int i = 0; i < 2; ++i) photo(f, "b" + std::to_string(i), day1 + 86400 + i);
    for (int i = 0; i < 4; ++i) photo(f, "u" + std::to_string(i), std::nullopt);
    using G = core::DayGroup;
    ViewFilter oldest;
    oldest.order = core::SortOrder::Oldest;
    // A group's first index is the sum of the counts before it: 0, 5, then 5 + 2 = 7. With the
    // newest first it is 0, 2 and 7, and the undated group stays last.
    EXPECT_EQ(BrowseStore(db()).day_groups(oldest).value(),
              (std::vector<G>{{"2024-05-31", 5, 0}, {"2024-06-01", 2, 5}, {std::nullopt, 4, 7}}));
    EXPECT_EQ(BrowseStore(db()).day_groups({}).value(),
              (std::vector<G>{{"2024-06-01", 2, 0}, {"2024-05-31", 5, 2}, {std::nullopt, 4, 7}}));
    // Each group's first index is where its first photo sits in the same view.
    const auto groups = BrowseStore(db()).day_groups({}).value();
    // Index 2 follows the two photos of 1 June, so it is the latest of the five from 31 May, the
    // one with i = 4.
    const auto page = BrowseStore(db()).list_photos_in({}, groups[1].first_index, 1).value();
    EXPECT_EQ(page.at(0).meta.taken_at, day1 + 23 * 3600 + 4);
    EXPECT_TRUE(BrowseStore(db()).day_groups({.folder_id = f + 1}).value().empty());
}

}  // namespace
}  // namespace vexlo::index
