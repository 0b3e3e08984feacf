// Ranking stored vectors against a query: the minimum, the cut at k, ties in
// list order, dot products over the shorter length, and the split over threads.
#include "vexlo/analysis/vectors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace vexlo::analysis::vectors {
namespace {

// A 2-long unit vector scoring `s` against {1, 0}.
std::vector<float> at(float s) { return {s, std::sqrt(1 - s * s)}; }

VectorList list_of(const std::vector<std::pair<std::int64_t, float>>& scores) {
    VectorList list;
    for (const auto& [id, s] : scores) list.add(id, at(s));
    return list;
}

std::vector<std::int64_t> ids(const std::vector<Hit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

TEST(TopK, BestFirstAboveTheMinimumTiesInListOrder) {
    const std::vector<float> query{1, 0};
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, float>> list;
        std::size_t k;
        std::vector<std::int64_t> expected;
    };
    const std::vector<Case> cases{
        {"ranked", {{1, 0.3f}, {2, 0.9f}, {3, 0.5f}}, 10, {2, 3, 1}},
        {"below the minimum", {{1, 0.1999f}, {2, 0.2f}, {3, 0.21f}}, 10, {3, 2}},
        {"ties keep list order", {{7, 0.5f}, {3, 0.5f}, {9, 0.6f}, {1, 0.5f}}, 10, {9, 7, 3, 1}},
        {"the cut keeps the earlier of equals", {{7, 0.5f}, {3, 0.5f}, {9, 0.6f}, {1, 0.5f}}, 2, {9, 7}},
        {"nothing", {}, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = list_of(c.list);
        EXPECT_EQ(ids(top_k(query, list, c.k, 0.2f)), c.expected);
        EXPECT_EQ(ids(top_k(query, list, c.k, 0.2f, 8)), c.expected);
    }
}

TEST(TopK, FiveHundredOfFiveHundredAndOne) {
    VectorList list;
    for (int i = 0; i < 501; ++i) list.add(i, at(0.25f + 0.001f * float(i % 300)));
    list.add(1000, at(0.1999f));
    const auto hits = top_k(std::vector<float>{1, 0}, list, 500, 0.2f);
    ASSERT_EQ(hits.size(), 500u);
    for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score);
    // The one dropped is the lowest scoring of the two tied at the bottom, the later one.
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.id == 300; }), 0);
    EXPECT_EQ(std::count_if(hits.begin(), hits.end(), [](const Hit& h) { return h.id == 0; }), 1);
}

TEST(TopK, ThreadsAnswerAsOneThreadDoes) {
    std::mt19937 rng(7);
    std::normal_distribution<float> d;
    VectorList list;
    std::vector<float> first;
    for (int i = 0; i < 40'000; ++i) {
        std::vector<float> v(40);
        for (auto& x : v) x = d(rng);
        normalize(v);
        if (i == 0) first = v;
        // Copies of the first vector spread over every thread's share: ties.
        list.add(i, i % 1000 == 999 ? first : v);
    }
    const std::vector<float> q = first;
    const auto one = top_k(q, list, 500, 0.05f, 1);
    ASSERT_GT(one.size(), 40u);
    EXPECT_EQ(one[1].id, 999);
    for (unsigned t : {2u, 3u, 8u}) EXPECT_EQ(top_k(q, list, 500, 0.05f, t), one) << t;
}

TEST(Vectors, DotOverTheShorterLengthAndNormalising) {
    const std::vector<float> a{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    std::vector<float> b(a.size() + 5, 1.0f);
    EXPECT_FLOAT_EQ(dot(a, b), 630.f);
    EXPECT_FLOAT_EQ(dot(b, std::vector<float>{2, 3}), 5.f);
    EXPECT_FLOAT_EQ(dot(a, {}), 0.f);

    std::vector<float> v{3, 4};
    normalize(v);
    EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
    std::vector<float> zero{0, 0, 0};
    normalize(zero);
    EXPECT_EQ(zero, (std::vector<float>{0, 0, 0}));

    // Vectors of different lengths keep their own lengths in a list.
    auto list = VectorList::from_pairs({{1, {1, 0, 0}}, {2, {0.5f}}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.vector(1).size(), 1u);
    EXPECT_EQ(ids(top_k(std::vector<float>{1, 0, 0}, list, 5, 0.2f)), (std::vector<std::int64_t>{1, 2}));
}

TEST(Vectors, SortingBestFirstIsStableAndTotal) {
    std::vector<Hit> hits{{1, 0.5f}, {2, std::numeric_limits<float>::quiet_NaN()}, {3, 0.9f}, {4, 0.5f}, {5, -1.f}};
    sort_best_first(hits);
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0].id, 2);  // a positive NaN above everything, in one place
    EXPECT_EQ((std::vector<std::int64_t>{hits[1].id, hits[2].id, hits[3].id, hits[4].id}),
              (std::vector<std::int64_t>{3, 1, 4, 5}));
}

}  // namespace
}  // namespace vexlo::analysis::vectors
