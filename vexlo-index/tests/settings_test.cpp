/*
 * Exercises stored settings, the hidden marks on photos and the flag that shows hidden photos.
 * Each call builds a new store object over db(), so state passes between calls through the
 * library, not the store. reopen() then separates what is kept on disk from what is lost on
 * closing.
 */
#include <gtest/gtest.h>

#include "test_library.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index {
namespace {

class Settings : public testing::LibraryTest {};

TEST_F(Settings, ValuesRoundTripAndTheLastWriteWins) {
    // A key that was never written reads as success without a value, unlike the stored empty
    // string in the loop below.
    EXPECT_FALSE(SettingStore(db()).get_setting("work.effort").value());
    for (const std::string v : {"2", "", "{\"a\": \"it's\"}", "4"}) {
        ASSERT_TRUE(SettingStore(db()).set_setting("work.effort", v));
        EXPECT_EQ(SettingStore(db()).get_setting("work.effort").value(), v);
    }
    reopen();
    EXPECT_EQ(SettingStore(db()).get_setting("work.effort").value(), "4");
    // A key with SQL in it is only ever a value.
    ASSERT_TRUE(SettingStore(db()).set_setting("x'); DROP TABLE photos; --", "1"));
    EXPECT_EQ(SettingStore(db()).get_setting("x'); DROP TABLE photos; --").value(), "1");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'photos'"), 1);
}

TEST_F(Settings, HidingCountsChangesAndDropsPicks) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(f, "b.jpg", 1'700'000'000);
    exec("INSERT INTO folders(path, kind) VALUES ('/src', 'source')");
    const auto s = photo(scalar("SELECT id FROM folders WHERE path = '/src'"), "s.jpg", 1'700'000'000);
    exec("INSERT INTO picks VALUES (" + std::to_string(a) + ", 1), (" + std::to_string(s) + ", 1)");

    // The result counts rows that changed, so an id given twice counts once.
    EXPECT_EQ(PhotoStore(db()).hide({a, a}).value(), 1);
    EXPECT_EQ(PhotoStore(db()).hide({s}).value(), 0);  // source items are not the user's to hide
    EXPECT_EQ(scalar("SELECT hidden FROM photos WHERE id = " + std::to_string(s)), 2);
    // The source item loses its pick too, although its hidden mark stayed at 2 and the call
    // counted 0.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM picks"), 0);
    EXPECT_EQ(PhotoStore(db()).unhide({b}).value(), 0);
    EXPECT_EQ(PhotoStore(db()).hidden_count().value(), 1);

    ASSERT_TRUE(PhotoStore(db()).mark_removed(a));
    EXPECT_EQ(PhotoStore(db()).hidden_count().value(), 0);
    // A removed photo leaves hidden_count but keeps its mark, so it is still listed here and can
    // still be unhidden. The visible b and the unknown 999 are left out.
    EXPECT_EQ(PhotoStore(db()).hidden_among({b, a, 999}).value(), std::vector<std::int64_t>{a});
    EXPECT_EQ(PhotoStore(db()).unhide({a, s}).value(), 1);
    EXPECT_TRUE(PhotoStore(db()).hidden_among({a}).value().empty());
}

TEST_F(Settings, HidingRefreshesThePickedSwitch) {
    const auto f = folder();
    const auto a = photo(f, "a.jpg", 1'700'000'000);
    const auto b = photo(f, "b.jpg", 1'700'000'000);
    exec("INSERT INTO picks VALUES (" + std::to_string(a) + ", 1), (" + std::to_string(b) +
         ", 1);"
         "INSERT INTO filter_state(name, value) VALUES ('utag', 'picked')");
    // Hiding drops the pick of a, so the hits of the active 'picked' filter must be rebuilt in the
    // same call or a would stay listed.
    ASSERT_TRUE(PhotoStore(db()).hide({a}));
    EXPECT_EQ(scalar("SELECT group_concat(photo_id) FROM search_hits"), b);
}

TEST_F(Settings, ShowHiddenIsAProcessFlag) {
    EXPECT_FALSE(BrowseStore(db()).show_hidden());
    BrowseStore(db()).set_show_hidden(true);
    EXPECT_TRUE(BrowseStore(db()).show_hidden());
    reopen();
    EXPECT_FALSE(BrowseStore(db()).show_hidden());
}

}  // namespace
}  // namespace vexlo::index
