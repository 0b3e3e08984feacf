// Hiding, privacy and share counts through the real dispatcher.
#include "library_fixture.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

class PrivacyCommandsTest : public LibraryCommandTest {};

TEST_F(PrivacyCommandsTest, CountsAndCodes) {
    const auto a = photo("a", 1);
    const auto b = photo("b", 2);
    const auto gone = photo("gone", 3);
    const auto twin = photo("twin", 4);
    exec("UPDATE photos SET missing = 1 WHERE id = " + std::to_string(gone));
    exec("UPDATE photos SET dup = 1 WHERE id = " + std::to_string(twin));
    ASSERT_TRUE(db().hide({b, gone}));

    EXPECT_EQ(ok("hidden_count"), 1);  // the missing one is left out
    EXPECT_EQ(ok("hidden_among", {{"ids", {gone, a, b, 999}}}), json({b, gone}));
    EXPECT_EQ(ok("photo_share", {{"id", 999}}), 0);

    ASSERT_TRUE(db().make_private({a, gone, twin}));
    EXPECT_EQ(ok("photo_share", {{"id", a}}), 3);
    EXPECT_EQ(call("share_counts").text, R"({"unsynced":0,"private":1})");

    // Unsynced counts only while a sync folder is set, in folders that feed it.
    exec("UPDATE folders SET feeds_master = 1");
    EXPECT_EQ(ok("share_counts"), json({{"unsynced", 0}, {"private", 1}}));
    ASSERT_TRUE(db().set_setting("master_folder", "/sync"));
    EXPECT_EQ(ok("share_counts"), json({{"unsynced", 1}, {"private", 1}}));
}

}  // namespace
}  // namespace vexlo::app::testing
