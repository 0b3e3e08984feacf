// The analysis status counts come from the kept visible count and the to-do
// tables: after every kind of change they must equal a direct count.
#include <string>
#include <utility>

#include "test_library.hpp"
#include "vexlo/core/faces.hpp"
#include "vexlo/index/analysis/analysis_store.hpp"
#include "vexlo/index/analysis/work_item.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index {
namespace {

// Every query that appends this must name the photos table p. An item with hidden = 1 still
// counts, while hidden = 2 does not. Of the rows marked live, one with kind 0 stays in and one of
// any other kind drops out, so a live photo counts once, by its still.
constexpr const char* kVisibleRows = "p.missing = 0 AND p.dup = 0 AND p.hidden < 2 AND (p.kind = 0 OR p.live = 0)";

class StatusCountsTest : public testing::LibraryTest {
protected:
    using Counts = std::pair<std::int64_t, std::int64_t>;

    // The visibility condition is joined on as it stands, so done_sql has to end in "AND ". The
    // pair holds the rows done for one version and then all visible photos, in the order in which
    // the store returns its counts.
    Counts counted(const std::string& done_sql) {
        return {scalar(done_sql + kVisibleRows),
                scalar(std::string("SELECT COUNT(*) FROM photos p WHERE ") + kVisibleRows)};
    }
    Counts embeds_counted(const std::string& v) {
        return counted(
            "SELECT COUNT(*) FROM embeddings e JOIN photos p ON p.id = e.photo_id WHERE e.model_version = '" + v +
            "' AND ");
    }
    Counts faces_counted(const std::string& v) {
        return counted("SELECT COUNT(*) FROM face_scans s JOIN photos p ON p.id = s.photo_id WHERE s.version = '" + v +
                       "' AND ");
    }
    // Both versions are compared after each step, because the store may reach its answer for m1
    // and m2 by different ways and a change can upset one and not the other.
    void expect_exact(const std::string& step) {
        for (const std::string v : {"m1", "m2"}) {
            EXPECT_EQ(AnalysisStore(db()).embedding_counts(v).value(), embeds_counted(v))
                << step << ", embeddings of " << v;
            EXPECT_EQ(AnalysisStore(db()).face_counts(v).value(), faces_counted(v)) << step << ", face scans of " << v;
        }
    }
};

TEST_F(StatusCountsTest, MatchADirectCountAfterEveryKindOfChange) {
    const auto lib = folder();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(photo(lib, "p" + std::to_string(i) + ".jpg", 1'600'000'000 + i));
    const auto id = [&](int i) { return std::to_string(ids[std::size_t(i)]); };
    expect_exact("without a work basis");
    // The work query keeps the to-do tables for m1 from here on; m2 is counted.
    ASSERT_TRUE(AnalysisStore(db()).photos_needing_work_with(std::string("m1"), std::string("m1"), false, false, 10));
    ASSERT_TRUE(AnalysisStore(db()).put_embedding(ids[0], "m1", {1.0f}));
    ASSERT_TRUE(AnalysisStore(db()).put_embedding_failed(ids[1], "m1"));
    ASSERT_TRUE(AnalysisStore(db()).put_embedding(ids[2], "m2", {1.0f}));
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[0], "m1", {}));
    ASSERT_TRUE(AnalysisStore(db()).replace_faces(ids[3], "m2", {}));
    expect_exact("with work done");

    // The changes add up: each one runs on the state left by those before it. Their order
    // therefore matters, for instance "back again" undoes the three changes just above it but
    // leaves the first photo hidden.
    const std::pair<const char*, std::string> changes[] = {
        {"hidden by the user (still analysed)", "UPDATE photos SET hidden = 1 WHERE id = " + id(0)},
        {"an import-source item", "UPDATE photos SET hidden = 2 WHERE id = " + id(1)},
        {"a flagged copy", "UPDATE photos SET dup = 1 WHERE id = " + id(2)},
        {"missing", "UPDATE photos SET missing = 1 WHERE id = " + id(3)},
        {"back again",
         "UPDATE photos SET missing = 0, dup = 0, hidden = 0 WHERE id IN (" + id(1) + "," + id(2) + "," + id(3) + ")"},
        {"the clip of a live photo", "UPDATE photos SET kind = 1, live = 1 WHERE id = " + id(4)},
        {"a still marked live", "UPDATE photos SET live = 1 WHERE id = " + id(5)},
        {"a deleted row", "DELETE FROM photos WHERE id = " + id(0)},
        {"an embedding removed", "DELETE FROM embeddings WHERE photo_id = " + id(1)},
        {"a scan moved to another version", "UPDATE face_scans SET version = 'm2' WHERE photo_id = " + id(0)},
    };
    for (const auto& [what, sql] : changes) {
        exec(sql);
        expect_exact(what);
    }

    // Items added into an import source are hidden by their folder's trigger.
    const auto source = folder("/source");
    // The folder has to be an import source before the item goes in, since it is the insert that
    // hides the item.
    exec("UPDATE folders SET kind = 'source' WHERE id = " + std::to_string(source));
    ASSERT_TRUE(PhotoStore(db()).upsert_photo(source, "/source/s.jpg", 100, 1'600'000'000'000, core::PhotoMeta{}));
    expect_exact("an item of an import source");
    exec("DELETE FROM folders WHERE id = " + std::to_string(lib));
    expect_exact("a folder removed with its items");
}

// Two photos without any embedding must give {0, 2} after each kind of damage, once the library
// file has been opened again.
TEST_F(StatusCountsTest, AFileWhoseTriggersWereRemadeIsCountedAgain) {
    const auto lib = folder();
    photo(lib, "a.jpg", 1);
    photo(lib, "b.jpg", 2);
    // As an earlier build leaves a file: the count absent, or stale with its triggers gone.
    exec("DELETE FROM visible_count");
    reopen();
    EXPECT_EQ(AnalysisStore(db()).embedding_counts("m1").value(), (Counts{0, 2}));
    // The value 40 cannot come from the two rows present, so getting 2 back shows that opening the
    // file counted the rows again and did not keep the stored number.
    exec("DROP TRIGGER count_photo_added; UPDATE visible_count SET n = 40");
    reopen();
    EXPECT_EQ(AnalysisStore(db()).embedding_counts("m1").value(), (Counts{0, 2}));
}

}  // namespace
}  // namespace vexlo::index
