// The text search's steps on a real library file: what is embedded, which
// ids become the text hits, what a failure leaves; and the cuts of ranked hits.
#include "vexlo/analysis/search.hpp"
#include "vexlo/index/browse/switch_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "test_writer.hpp"

#include <cmath>

#include "analysis_fixture.hpp"

namespace vexlo::analysis {
namespace {

using vectors::Hit;
using vectors::VectorList;

// Answers {1, 0} for every text and notes what it was asked.
class RecordingEmbedder : public Embedder {
public:
    Result<std::vector<float>> embed_image(const image::Picture&) const override { return std::vector<float>{1, 0}; }
    Result<std::vector<float>> embed_text(const std::string& text) const override {
        // Noted before the failure switch is looked at, so a request that fails still counts as
        // asked.
        asked.push_back(text);
        if (fail) return failed("the text model broke");
        return std::vector<float>{1, 0};
    }
    std::string version() const override { return "test-model"; }
    void grow(std::size_t) const override {}
    void shrink() const override {}

    // Mutable because embed_text is const in the interface but has to record its argument.
    mutable std::vector<std::string> asked;
    bool fail = false;
};

class SearchTest : public testing::AnalysisTest {
protected:
    // Stores a row only, with a fixed size and mtime; no picture is written, since the search
    // works on ids and vectors.
    std::int64_t row(const std::string& name) {
        auto id = index::PhotoStore(db()).upsert_photo(folder(), (photos_dir() / name).string(), 100, 1000,
                                                       core::PhotoMeta{});
        EXPECT_TRUE(id);
        return *id;
    }
    // Sorted by photo id, so the tests compare which photos were stored and not their ranking.
    std::vector<std::int64_t> text_hits() {
        std::vector<std::int64_t> out;
        auto c = test_writer(db());
        auto st = c->prepare("SELECT photo_id FROM text_hits ORDER BY photo_id");
        EXPECT_TRUE(st);
        while (st && st->step().value_or(false)) out.push_back(st->int64(0));
        return out;
    }
    // Builds unit vectors whose dot product with the embedder's {1, 0} is exactly the wanted
    // score: 0.5 gives about {0.5, 0.866}. Scores must lie between -1 and 1, or the square root is
    // not a number.
    VectorList list(const std::vector<std::pair<std::int64_t, float>>& scores) {
        VectorList l;
        for (const auto& [id, s] : scores) l.add(id, std::vector<float>{s, std::sqrt(1 - s * s)});
        return l;
    }
    RecordingEmbedder embedder_;
};

TEST_F(SearchTest, TheTrimmedTextIsEmbeddedAndItsBestMatchesStored) {
    const auto a = row("a.jpg"), b = row("b.jpg"), c = row("c.jpg");
    const auto l = list({{a, 0.5f}, {b, 0.1f}, {c, 0.9f}});
    // The limit of 500 does not matter with three photos; the floor of 0.2 does, dropping b at 0.1
    // and keeping a at 0.5 and c at 0.9.
    auto n = search::run_with(db(), embedder_, "  red car by a lake \n", 500, l, 0.2f);
    ASSERT_TRUE(n) << n.error().log_form();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(embedder_.asked, std::vector<std::string>{"red car by a lake"});
    EXPECT_EQ(text_hits(), (std::vector<std::int64_t>{a, c}));
    EXPECT_TRUE(index::SwitchStore(db()).find_active().value());

    // k cuts the ranking.
    ASSERT_TRUE(search::run_with(db(), embedder_, "car", 1, l, 0.2f));
    EXPECT_EQ(text_hits(), std::vector<std::int64_t>{c});
}

TEST_F(SearchTest, BlankTextClearsTheHitsWithoutEmbedding) {
    const auto a = row("a.jpg");
    // An active search is set up first, so that the first blank text has something to clear; the
    // other two run on hits that are already cleared.
    ASSERT_TRUE(index::SwitchStore(db()).set_search_hits({a}));
    for (const char* text : {"", "   ", "\t\n "}) {
        SCOPED_TRACE(text);
        // The list holds a photo scoring 0.9, so an empty result can only come from the blank text
        // and not from a lack of matches.
        auto n = search::run_with(db(), embedder_, text, 500, list({{a, 0.9f}}), 0.2f);
        ASSERT_TRUE(n) << n.error().log_form();
        EXPECT_EQ(*n, 0u);
        EXPECT_FALSE(index::SwitchStore(db()).find_active().value());
    }
    EXPECT_TRUE(embedder_.asked.empty());
}

TEST_F(SearchTest, AFailedEmbeddingLeavesTheHitsAsTheyWere) {
    const auto a = row("a.jpg"), b = row("b.jpg");
    ASSERT_TRUE(index::SwitchStore(db()).set_search_hits({a}));
    embedder_.fail = true;
    // The list offers b while the stored hits hold a, so a search that carried on after the
    // failure would show up as b.
    auto n = search::run_with(db(), embedder_, "car", 500, list({{b, 0.9f}}), 0.2f);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().log_form(), "the text model broke");
    EXPECT_EQ(text_hits(), std::vector<std::int64_t>{a});
}

TEST(SearchCuts, KeepAboveTheBoundBestFirstAtMost300) {
    std::vector<Hit> many;
    // Scores run from 5.00 to 9.99 and each occurs twice, 500 ids apart: 499 and 999 share the
    // highest. All 1000 pass the bound of 4, so only the limit of 300 cuts.
    for (int i = 0; i < 1000; ++i) many.push_back({i, 5.0f + float(i % 500) * 0.01f});
    const auto kept = search::keep_above(many, 4.0f);
    EXPECT_EQ(kept.before, 1000u);
    EXPECT_EQ(kept.bound, 4.0f);
    ASSERT_EQ(kept.hits.size(), 300u);
    // Best first; of two equal scores the earlier comes first.
    EXPECT_EQ(kept.hits[0], (Hit{499, 5.0f + 499 * 0.01f}));
    EXPECT_EQ(kept.hits[1].id, 999);

    // No bound is passed here, and the result reports 4.0. A score equal to it is kept, 3.99 is
    // not, and the survivors are sorted: 7.5, 4.5, 4.0.
    const auto few = search::keep_standouts({{1, 3.99f}, {2, 4.0f}, {3, 7.5f}, {4, -2.f}, {5, 4.5f}});
    EXPECT_EQ(few.before, 5u);
    EXPECT_EQ(few.bound, 4.0f);
    EXPECT_EQ(few.hits, (std::vector<Hit>{{3, 7.5f}, {5, 4.5f}, {2, 4.0f}}));
}

}  // namespace
}  // namespace vexlo::analysis
