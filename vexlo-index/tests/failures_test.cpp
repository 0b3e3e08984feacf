/*
 * Forces a database failure inside store methods and checks that the library holds what it held
 * before the call. A test fills the library, installs a temporary trigger with fail_when, calls
 * one method, passes its result to expect_forced and then reads the tables. The trigger has to
 * come after the setup, or it would abort the setup's own writes.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"
#include "vexlo/index/trips/trip_store.hpp"

namespace vexlo::index {
namespace {

// Failures forced half-way through a method (a temporary trigger that aborts
// one statement) must leave the library as it was.
class Failures : public testing::LibraryTest {
protected:
    // RAISE(ABORT) undoes only the statement that hit the trigger; what earlier statements of the
    // same transaction wrote stays until the method rolls back, and that is what the tests look
    // for. The trigger name is fixed, so a second one needs the first dropped.
    void fail_when(const std::string& event_and_condition) {
        exec("CREATE TEMP TRIGGER forced_failure " + event_and_condition + " BEGIN SELECT RAISE(ABORT, 'forced'); END");
    }
    // Kind and text together tell the forced failure from any other database error. A failed
    // ASSERT leaves only this helper, so the calling test still runs its later checks.
    void expect_forced(const Status& st) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().kind(), core::VexloError::Kind::Db);
        EXPECT_EQ(st.error().text(), "forced");
    }
    template <class T>
    void expect_forced(const Result<T>& r) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), core::VexloError::Kind::Db);
        EXPECT_EQ(r.error().text(), "forced");
    }
    std::string n(std::int64_t v) { return std::to_string(v); }
};

// The list of files to keep is empty, so both photos are due to be marked, and the failure on b
// must leave a unmarked too.
TEST_F(Failures, MarkingMissingIsAllOrNothing) {
    const auto f = folder();
    photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(f, "b.jpg", 1'700'000'000);
    fail_when("BEFORE UPDATE OF missing ON main.photos WHEN NEW.id = " + n(b));
    expect_forced(PhotoStore(db()).mark_missing_except(f, {}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE missing = 1"), 0);
    // The handle goes on working after a failure.
    exec("DROP TRIGGER forced_failure");
    EXPECT_EQ(PhotoStore(db()).mark_missing_except(f, {}).value(), 2);
}

TEST_F(Failures, HidingIsAllOrNothing) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(f, "b.jpg", 1'700'000'000);
    // A pick of a is there beforehand, so the last count shows whether the failed call touched
    // picks.
    exec("INSERT INTO picks VALUES (" + n(a) + ", 1)");
    fail_when("BEFORE UPDATE OF hidden ON main.photos WHEN NEW.id = " + n(b));
    expect_forced(PhotoStore(db()).hide({a, b}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE hidden = 1"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 1);
}

TEST_F(Failures, DateRulesAreAppliedAllOrNothing) {
    const auto f = folder();
    core::PhotoMeta m;
    ASSERT_TRUE(PhotoStore(db()).upsert_photo_dated(f, "/photos/a.jpg", 1, 1'623'000'000'000, m, std::nullopt));
    const auto b =
        PhotoStore(db()).upsert_photo_dated(f, "/photos/b.jpg", 1, 1'624'000'000'000, m, std::nullopt).value();
    fail_when("BEFORE UPDATE OF taken_at ON main.photos WHEN NEW.id = " + n(b));
    expect_forced(SettingStore(db()).apply_date_rules({}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM photos WHERE taken_at IS NOT NULL"), 0);
}

TEST_F(Failures, RemovingAFolderIsAllOrNothing) {
    // The folder is also the one named in master_folder, so the setting and the photo's share code
    // are checked along with the folder row.
    const auto f = folder("/sync");
    photo(f, "a.jpg", 1'700'000'000);
    ASSERT_TRUE(SettingStore(db()).set_setting("master_folder", "/sync"));
    exec("UPDATE photos SET share = 4");
    fail_when("BEFORE DELETE ON main.folders");
    expect_forced(FolderStore(db()).remove_folder(f));
    EXPECT_EQ(SettingStore(db()).get_setting("master_folder").value(), "/sync");
    EXPECT_EQ(scalar("SELECT share FROM photos"), 4);
    EXPECT_EQ(FolderStore(db()).list_folders().value().size(), 1u);
}

TEST_F(Failures, AFailedRenameKeepsTheOldName) {
    const std::int64_t may1 = 1'714'521'600;
    ASSERT_TRUE(TripStore(db()).rename_trip(may1, may1 + 86400 * 3, "Coast"));
    // Installed after the first rename, whose own insert would otherwise fail.
    fail_when("BEFORE INSERT ON main.trip_names");
    expect_forced(TripStore(db()).rename_trip(may1, may1 + 86400 * 3, "Sea"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM trip_names WHERE name = 'Coast'"), 1);
}

TEST_F(Failures, UpsertFailureIsReported) {
    const auto f = folder();
    fail_when("BEFORE INSERT ON main.photos");
    core::PhotoMeta m;
    expect_forced(PhotoStore(db()).upsert_photo(f, "/photos/a.jpg", 1, 1, m));
    EXPECT_FALSE(PhotoStore(db()).find_photo_stat("/photos/a.jpg").value());
}

}  // namespace
}  // namespace vexlo::index
