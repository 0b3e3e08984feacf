// The supervisor regroups people only once enough new faces wait, or when forced.
#include "analysis_fixture.hpp"
#include "shared.hpp"

namespace vexlo::analysis {
namespace {

class RegroupTriggerTest : public testing::AnalysisTest {};

TEST_F(RegroupTriggerTest, ThreeHundredPendingFacesRegroupAndFewerWait) {
    Shared shared(PipelineConfig::create(db(), thumbs_dir(), {}));
    // A group with no faces left: any regrouping deletes it.
    const auto stale = [&] {
        exec("INSERT INTO people(centroid) VALUES (x'')");
        return scalar("SELECT COUNT(*) FROM people");
    };
    ASSERT_EQ(stale(), 1);
    shared.pending_faces = 299;
    shared.tidy_faces(false);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 1);
    EXPECT_EQ(shared.pending_faces.load(), 299);

    shared.pending_faces = 300;
    shared.tidy_faces(false);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 0);
    EXPECT_EQ(shared.pending_faces.load(), 0);

    // When idle, any pending face is enough; none is not.
    ASSERT_EQ(stale(), 1);
    shared.tidy_faces(true);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 1);
    shared.pending_faces = 1;
    shared.tidy_faces(true);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM people"), 0);
}

}  // namespace
}  // namespace vexlo::analysis
