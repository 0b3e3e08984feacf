// The two analysis switches as stored settings: read, written together, and
// a failed write that leaves both as they were.
#include "analysis_fixture.hpp"
#include "vexlo/analysis/service_status.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::analysis {
namespace {

class AnalysisOptionsTest : public testing::AnalysisTest {};

TEST_F(AnalysisOptionsTest, OnlyZeroSwitchesOff) {
    // No value means that the key has no row at all. The match is on the exact text "0": "false",
    // a zero after a space and the empty text all leave the switch on.
    const struct {
        std::optional<std::string> tags, faces;
        AnalysisOptions want;
    } cases[] = {
        {std::nullopt, std::nullopt, {true, true}},
        {"0", "1", {false, true}},
        {"false", "0", {true, false}},
        {" 0", "", {true, true}},
    };
    for (const auto& c : cases) {
        // Rows of the previous case would otherwise survive into one that expects a key to be
        // absent.
        exec("DELETE FROM settings WHERE key LIKE 'analysis.%'");
        if (c.tags) {
            ASSERT_TRUE(index::SettingStore(db()).set_setting("analysis.tags", *c.tags));
        }
        if (c.faces) {
            ASSERT_TRUE(index::SettingStore(db()).set_setting("analysis.faces", *c.faces));
        }
        EXPECT_EQ(read_analysis_options(db()), c.want)
            << c.tags.value_or("(none)") << " " << c.faces.value_or("(none)");
    }
    EXPECT_EQ(core::json::write(AnalysisOptions{true, false}), R"({"tags":true,"faces":false})");
}

TEST_F(AnalysisOptionsTest, BothAreWrittenOrNeither) {
    ASSERT_TRUE(store_analysis_options(db(), {false, true}));
    EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'analysis.tags'"), "0");
    EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'analysis.faces'"), "1");

    // The condition matches the faces key alone, so the tags key can still be written and the
    // refusal comes from the other half of the pair.
    exec(
        "CREATE TRIGGER refuse_faces BEFORE INSERT ON settings WHEN NEW.key = 'analysis.faces' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Both values are the opposite of those stored above, so a change to either key would show in
    // the final read.
    auto refused = store_analysis_options(db(), {true, false});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().log_form(), "database: refused");
    EXPECT_EQ(read_analysis_options(db()), (AnalysisOptions{false, true})) << "the first key was not kept either";
}

}  // namespace
}  // namespace vexlo::analysis
