// Folding a video's frames into one: the mean vector, the merged tags and
// one face per person.
#include <gtest/gtest.h>

#include <cmath>

#include "video_sum.hpp"

namespace vexlo::analysis {
namespace {

using Vectors = std::vector<std::vector<float>>;

TEST(VideoSum, MeanOfTheFrameVectorsOfTheFirstLength) {
    const float r = 1 / std::sqrt(2.f);
    // Opposite vectors add up to zero, which has no direction, so there is no mean. In the fourth
    // case the 3-long vector is left out and the sum (1, 1, 0, 0) is scaled to length 1, giving
    // 0.707 twice. An empty first vector sets the length to 0, so nothing usable remains.
    const struct {
        const char* what;
        Vectors in;
        std::optional<std::vector<float>> out;
    } cases[] = {
        {"none", {}, std::nullopt},
        {"three equal", {{0.6f, 0.8f}, {0.6f, 0.8f}, {0.6f, 0.8f}}, std::vector<float>{0.6f, 0.8f}},
        {"opposites", {{1, 0}, {-1, 0}}, std::nullopt},
        {"another length is skipped", {{1, 0, 0, 0}, {0, 1, 0}, {0, 1, 0, 0}}, std::vector<float>{r, r, 0, 0}},
        {"empty first", {{}, {1, 0}}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = video_sum::mean_unit(c.in);
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.what;
        if (!got) continue;
        ASSERT_EQ(got->size(), c.out->size()) << c.what;
        for (std::size_t i = 0; i < got->size(); ++i) EXPECT_NEAR((*got)[i], (*c.out)[i], 1e-6) << c.what;
    }
}

TEST(VideoSum, TagsOfAllFramesWithTheirBestProbability) {
    using Tags = std::vector<std::pair<std::string, float>>;
    // Beach is in both frames and keeps the higher 0.7, not a sum or a mean; the tie with sea is
    // then settled by label.
    EXPECT_EQ(video_sum::merge_tags({{{"beach", 0.4f}}, {{"beach", 0.7f}, {"sea", 0.7f}}}),
              (Tags{{"beach", 0.7f}, {"sea", 0.7f}}));
    EXPECT_EQ(video_sum::merge_tags({{{"sea", 0.5f}, {"dog", 0.9f}}, {{"se", 0.5f}}, {}}),
              (Tags{{"dog", 0.9f}, {"se", 0.5f}, {"sea", 0.5f}}))
        << "equal probabilities by label, a prefix first";
    EXPECT_TRUE(video_sum::merge_tags({}).empty());
}

// The tests vary only the score, the size and the vector, so the position is fixed and the box is
// square.
core::NewFace face(float score, float side, std::vector<float> vector) {
    return core::NewFace{0.1f, 0.1f, side, side, score, std::move(vector), std::nullopt};
}

TEST(VideoSum, OneFacePerPersonTheMostProminent) {
    // One person in four frames (vectors close together), once large and sharp.
    const std::vector<std::pair<std::size_t, core::NewFace>> person{
        {0, face(0.9f, 0.1f, {1, 0})},
        {1, face(0.95f, 0.3f, {0.99f, 0.141f})},
        {2, face(0.9f, 0.2f, {0.98f, 0.199f})},
        {3, face(0.86f, 0.1f, {1, 0})},
    };
    // The first number of each pair is the frame. Frame 1 has both the highest score and the
    // largest box, so it wins however the two are weighed.
    const auto kept = video_sum::one_face_per_person(person);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].first, 1u);

    // Two people in one frame (dot product 0.3), and a second look at the first: in input order.
    const std::vector<std::pair<std::size_t, core::NewFace>> two{
        {4, face(0.9f, 0.1f, {0.3f, 0.954f})},
        {4, face(0.9f, 0.2f, {1, 0})},
        {5, face(0.9f, 0.05f, {1, 0})},
    };
    // The last two faces have the dot product 1 and merge, keeping side 0.2 over 0.05. The result
    // follows input order, so 0.1 comes before the larger 0.2.
    const auto both = video_sum::one_face_per_person(two);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FLOAT_EQ(both[0].second.w, 0.1f);
    EXPECT_FLOAT_EQ(both[1].second.w, 0.2f);
    EXPECT_TRUE(video_sum::one_face_per_person({}).empty());
}

}  // namespace
}  // namespace vexlo::analysis
