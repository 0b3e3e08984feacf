// The clustering toolkit of people grouping, against plain references and
// hand-made vectors whose similarities are known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "vexlo/index/people/people.hpp"
#include "vexlo/index/people/regroup.hpp"

namespace vexlo::index::regroup_tests {
namespace {

using regroup::Clustering;
using regroup::Vectors;

using Owned = std::vector<std::vector<float>>;

Vectors views(const Owned& v) { return Vectors(v.begin(), v.end()); }

std::vector<float> unit(std::vector<float> v) {
    float s = 0;
    for (float x : v) s += x * x;
    s = std::sqrt(s);
    for (float& x : v) x /= s;
    return v;
}

// (s, sqrt(1 - s^2), 0, ...) against (1, 0, 0, ...) has similarity s exactly.
std::vector<float> at(float s, std::size_t axis = 1, std::size_t dims = 4) {
    std::vector<float> v(dims, 0.0f);
    v[0] = s;
    v[axis] = std::sqrt(1.0f - s * s);
    return v;
}
std::vector<float> axis(std::size_t i, std::size_t dims = 4) {
    std::vector<float> v(dims, 0.0f);
    v[i] = 1.0f;
    return v;
}

Clustering normalised(Clustering c) {
    for (auto& x : c) std::sort(x.begin(), x.end());
    std::sort(c.begin(), c.end());
    return c;
}

// Plain average linkage: merge the pair of clusters with the highest mean
// pair similarity while that mean is at least t.
Clustering reference(const Owned& v, float t) {
    Clustering cl;
    for (std::size_t i = 0; i < v.size(); ++i) cl.push_back({i});
    for (;;) {
        double best = -1e9;
        std::size_t ba = 0, bb = 0;
        for (std::size_t a = 0; a < cl.size(); ++a) {
            for (std::size_t b = a + 1; b < cl.size(); ++b) {
                double sum = 0;
                for (auto i : cl[a])
                    for (auto j : cl[b]) sum += regroup::similarity(v[i], v[j]);
                const double mean = sum / double(cl[a].size() * cl[b].size());
                if (mean > best) best = mean, ba = a, bb = b;
            }
        }
        if (cl.size() < 2 || best < t) break;
        cl[ba].insert(cl[ba].end(), cl[bb].begin(), cl[bb].end());
        cl.erase(cl.begin() + std::ptrdiff_t(bb));
    }
    return normalised(cl);
}

// Faces around a few centres, so merges happen at every level.
Owned random_faces(std::mt19937& rng, std::size_t n, std::size_t dims) {
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> pick_centre(0, 3);
    std::uniform_real_distribution<float> spread(0.2f, 1.2f);
    Owned centres(4, std::vector<float>(dims));
    for (auto& c : centres)
        for (auto& x : c) x = g(rng);
    Owned out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& c = centres[pick_centre(rng)];
        const float s = spread(rng);
        std::vector<float> v(dims);
        for (std::size_t d = 0; d < dims; ++d) v[d] = c[d] + s * g(rng);
        out.push_back(unit(v));
    }
    return out;
}

TEST(Upgma, EqualsPlainAverageLinkageOnRandomFaces) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        const std::size_t n = 2 + seed % 37;
        const auto faces = random_faces(rng, n, 8);
        const float t = std::uniform_real_distribution<float>(0.05f, 0.7f)(rng);
        EXPECT_EQ(normalised(regroup::upgma(views(faces), 6000, t)), reference(faces, t))
            << "seed " << seed << ", " << n << " faces, threshold " << t;
    }
}

TEST(Upgma, EdgeCases) {
    const Owned three_same = {axis(0), axis(0), axis(0)};
    struct Case {
        const char* what;
        Owned faces;
        float threshold;
        Clustering want;
    };
    const std::vector<Case> cases = {
        {"no faces", {}, 0.5f, {}},
        {"one face", {axis(0)}, 0.5f, {{0}}},
        {"similarity equal to the threshold joins", {axis(0), at(0.5f)}, 0.5f, {{0, 1}}},
        {"just below it does not", {axis(0), at(0.4999f)}, 0.5f, {{0}, {1}}},
        {"identical faces form one cluster", three_same, 1.0f, {{0, 1, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(regroup::upgma(views(c.faces), 6000, c.threshold), c.want) << c.what;
}

TEST(Upgma, GathersUnderLeadersAboveTheCap) {
    // Three tight pairs: leaders at 0.90 fit a cap of 3 and the pairs stay whole.
    Owned pairs;
    for (std::size_t a = 1; a <= 3; ++a) {
        pairs.push_back(axis(a));
        auto near = axis(a);
        near[0] = 0.1f;
        pairs.push_back(unit(near));
    }
    EXPECT_EQ(normalised(regroup::upgma(views(pairs), 3, 0.45f)), (Clustering{{0, 1}, {2, 3}, {4, 5}}));
    // Three directions never fit under a cap of 2: the last pass is used anyway.
    const Owned apart = {axis(1), axis(2), axis(3)};
    EXPECT_EQ(normalised(regroup::upgma(views(apart), 2, 0.1f)), (Clustering{{0}, {1}, {2}}));
}

TEST(MixedFraction, CountsPairsBelowTheDissimilarLine) {
    EXPECT_EQ(regroup::mixed_fraction(views({axis(0), at(0.36f)})), 1.0f);
    EXPECT_EQ(regroup::mixed_fraction(views({axis(0), at(0.363f)})), 0.0f);
    EXPECT_EQ(regroup::mixed_fraction(views({axis(0)})), 0.0f);
    // Two of the three pairs are dissimilar.
    EXPECT_FLOAT_EQ(regroup::mixed_fraction(views({axis(0), axis(0), axis(1)})), 2.0f / 3.0f);
}

TEST(Settle, SplitsOnlyMixedClustersOfSixOrMore) {
    Owned five_mixed = {axis(1), axis(1), axis(1), axis(2), axis(2)};
    EXPECT_EQ(people::settle(views(five_mixed), {{0, 1, 2, 3, 4}}), (Clustering{{0, 1, 2, 3, 4}}));
    Owned six_alike(6, axis(1));
    EXPECT_EQ(people::settle(views(six_alike), {{0, 1, 2, 3, 4, 5}}), (Clustering{{0, 1, 2, 3, 4, 5}}));
    // Two people of three faces and one stray: split, the stray its own cluster.
    Owned mixed = {axis(1), axis(2), axis(1), axis(2), axis(1), axis(2), axis(3)};
    EXPECT_EQ(people::settle(views(mixed), {{0, 1, 2, 3, 4, 5, 6}}), (Clustering{{0, 2, 4}, {1, 3, 5}, {6}}));
}

TEST(MakeGroups, ContinuesTheEarlierGroupThatHoldsHalf) {
    using people::GroupFace;
    // Faces 10..13 on four photos; 10 and 11 were in group 7.
    std::vector<GroupFace> faces = {{10, 7, 1}, {11, 7, 2}, {12, {}, 3}, {13, {}, 4}};
    std::set<std::int64_t> reused;
    auto g = people::make_groups({}, faces, {{0, 1, 2, 3}}, 3, 3, reused);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].id, std::optional<std::int64_t>(7));
    EXPECT_EQ(g.groups[0].faces, (std::vector<std::int64_t>{10, 11, 12, 13}));
    EXPECT_EQ(reused, (std::set<std::int64_t>{7}));

    // One face of 7 in four is not enough; an id already reused is not taken twice.
    faces[1].person = std::nullopt;
    std::set<std::int64_t> none;
    EXPECT_EQ(people::make_groups({}, faces, {{0, 1, 2, 3}}, 3, 3, none).groups[0].id, std::nullopt);
    faces[1].person = 7;
    EXPECT_EQ(people::make_groups({}, faces, {{0, 1, 2, 3}}, 3, 3, reused).groups[0].id, std::nullopt);

    // Two clusters each holding two of group 7: the earlier wins; a face
    // rejected from 7 is left over; too few photos send a cluster away.
    std::vector<GroupFace> two = {{1, 7, 1}, {2, 7, 2},  {3, {}, 3}, {4, 7, 4},
                                  {5, 7, 5}, {6, {}, 6}, {8, {}, 9}, {9, {}, 9}};
    std::set<std::int64_t> fresh;
    const people::Rejections rejected = {{2, {7}}};
    auto both = people::make_groups(rejected, two, {{0, 1, 2}, {3, 4, 5}, {6, 7}}, 2, 2, fresh);
    ASSERT_EQ(both.groups.size(), 2u);
    EXPECT_EQ(both.groups[0].id, std::optional<std::int64_t>(7));
    EXPECT_EQ(both.groups[0].faces, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(both.groups[1].id, std::nullopt);
    EXPECT_EQ(both.leftovers, (std::vector<std::int64_t>{2, 8, 9}));
}

TEST(SimilarityOrder, LargestClusterFirstFromItsMostTypicalFace) {
    // A cluster of three around axis 1 (the middle one most typical) and a lone face.
    Owned v = {axis(2), unit({0, 1, 0.3f, 0}), axis(1), unit({0, 1, -0.3f, 0})};
    const auto order = regroup::similarity_order(views(v), 6000, 0.33f);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], 2u);
    EXPECT_EQ(order[3], 0u);
    EXPECT_EQ((std::set<std::size_t>{order[1], order[2]}), (std::set<std::size_t>{1, 3}));
}

TEST(Spread, PicksTheTypicalHeavyFaceThenTheLeastAlike) {
    Owned v = {axis(1), axis(1), axis(2), unit({0, 1, 0.1f, 0})};
    const std::vector<float> w = {1, 1, 1, 0.5f};
    // Pool of one (the first heaviest) when k is 1 and the pool is 1.
    EXPECT_EQ(regroup::spread(views(v), w, 1, 1), (std::vector<std::size_t>{0}));
    const auto picks = regroup::spread(views(v), w, 2, 150);
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[1], 2u);  // the face least like the first pick
    EXPECT_TRUE(regroup::spread(views(v), w, 0, 150).empty());
    EXPECT_TRUE(regroup::spread({}, {}, 3, 150).empty());
}

TEST(RankPeople, MeanOfTheTopThreeBestFirstTiesByAnchorOrder) {
    const auto face = axis(0);
    const Owned a = {at(0.1f), at(0.8f), at(0.8f), at(0.8f)};  // the top three: 0.8
    const Owned b = {at(0.6f, 2), at(0.6f, 2)};                // fewer than three: their mean
    const Owned c = {at(0.8f, 3), at(0.8f, 3), at(0.8f, 3)};   // equal to a: after a
    const std::vector<regroup::Anchor> anchors = {{1, a}, {2, b}, {3, c}};
    const auto ranked = regroup::rank_people(face, anchors, {}, 3);
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].first, 1);
    EXPECT_NEAR(ranked[0].second, 0.8f, 1e-6);
    EXPECT_EQ(ranked[1].first, 3);
    EXPECT_EQ(ranked[2].first, 2);
    const std::vector<std::int64_t> skip = {1};
    EXPECT_EQ(regroup::rank_people(face, anchors, skip, 3).front().first, 3);

    // A lone person at 0.50 leads by its own score; two equal people never match.
    const Owned half = {at(0.5f)}, under = {at(0.49f)};
    EXPECT_EQ(regroup::confident_match(face, std::vector<regroup::Anchor>{{5, half}}, {}), 5);
    EXPECT_EQ(regroup::confident_match(face, std::vector<regroup::Anchor>{{5, under}}, {}), std::nullopt);
    EXPECT_EQ(regroup::confident_match(face, std::vector<regroup::Anchor>{{1, c}, {3, c}}, {}), std::nullopt);
}

}  // namespace
}  // namespace vexlo::index::regroup_tests
