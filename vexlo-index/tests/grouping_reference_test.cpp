// The blocked, side-by-side grouping against its plain form: gathering under
// leaders pass by pass with one similarity at a time, the full matrix with
// the plain nearest-neighbour chain, a fresh clustering for every threshold,
// and the plan made from those. On random faces (people, strangers, exact
// copies, vectors of other lengths and NaN) every result must be the same,
// bit for bit where it is a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include "people/similarity_block.hpp"
#include "vexlo/index/people/people.hpp"
#include "vexlo/index/people/regroup.hpp"

namespace vexlo::index {
namespace {

using regroup::Cluster;
using regroup::Clustering;
using regroup::Vectors;
using regroup::VectorView;

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// The largest size_t: it marks that no index was found, and as a limit in plain_gather it is a
// count no list of units reaches.
constexpr std::size_t kNone = std::size_t(-1);

// ---- the plain forms ----

struct Unit {
    // Indexes into the vectors being grouped, in the order they joined; the first one founded the
    // unit.
    std::vector<std::size_t> members;
    // The plain sum of the members, not scaled to length one, so plain_tree can get a mean from it
    // by dividing by the counts.
    std::vector<float> sum;
};

// Vectors may differ in length: extra elements of v are dropped, and a shorter v leaves the tail
// of sum as it was.
void add_into(std::vector<float>& sum, VectorView v) {
    for (std::size_t i = 0; i < std::min(sum.size(), v.size()); ++i) sum[i] += v[i];
}

std::vector<float> unit_length(const std::vector<float>& v) {
    float s = 0;
    for (const float x : v) s += x * x;
    const float len = std::sqrt(s);
    // Written as a negation so that a NaN length is caught as well as zero; both give the vector
    // back unchanged instead of dividing.
    if (!(len > 0)) return v;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / len;
    return out;
}

// One pass in input order. Each vector joins its most similar leader or founds a unit, and leaders
// move as members join, so another input order can give other units. Empty means that more than
// limit units were needed.
std::optional<std::vector<Unit>> plain_gather(const Vectors& vectors, float threshold, std::size_t limit) {
    std::vector<Unit> units;
    std::vector<std::vector<float>> leaders;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        std::size_t best = kNone;
        float best_sim = 0;
        for (std::size_t l = 0; l < leaders.size(); ++l) {
            const float s = regroup::similarity(vectors[i], leaders[l]);
            // With >=, the last of equal leaders wins: similarities 0.7, 0.9, 0.9 pick index 2. A
            // NaN at index 0 stays the best, since no comparison with it holds; a later NaN is
            // passed over.
            if (best == kNone || s >= best_sim) {
                best = l;
                best_sim = s;
            }
        }
        // A NaN best fails this test too, so such a vector founds a unit of its own.
        if (best != kNone && best_sim >= threshold) {
            units[best].members.push_back(i);
            add_into(units[best].sum, vectors[i]);
            // The leader is made anew from the sum at once, so the next vector already meets the
            // moved leader. A founding leader is the raw vector, unscaled until a second member
            // joins.
            leaders[best] = unit_length(units[best].sum);
            continue;
        }
        // Checked before adding: with a limit of 5, the vector that would found the sixth unit
        // ends the pass.
        if (units.size() == limit) return std::nullopt;
        units.push_back(Unit{{i}, std::vector<float>(vectors[i].begin(), vectors[i].end())});
        leaders.emplace_back(vectors[i].begin(), vectors[i].end());
    }
    return units;
}

// Reduces the input to units small enough for a full matrix. Up to cap vectors, each is its own
// unit; beyond that, passes with ever looser thresholds are tried until one fits.
std::vector<Unit> plain_units(const Vectors& vectors, std::size_t cap) {
    if (vectors.size() <= cap) {
        std::vector<Unit> units;
        for (std::size_t i = 0; i < vectors.size(); ++i) units.push_back({{i}, {vectors[i].begin(), vectors[i].end()}});
        return units;
    }
    // Thresholds run 0.90, 0.85 and so on by repeated float subtraction, so they carry its
    // rounding; writing them as decimals could change a comparison. The first at or below 0.45 has
    // no limit, which ends the loop but may leave more than cap units.
    for (float threshold = 0.90f;; threshold -= 0.05f) {
        const bool last = threshold <= 0.45f;
        // A pass that gave up leaves nothing behind: the next one starts again from all the
        // vectors.
        if (auto units = plain_gather(vectors, threshold, last ? kNone : cap)) return std::move(*units);
    }
}

// x is the slot that lives on and y the one taken into it; sim is their mean similarity at that
// moment.
struct Merge {
    float sim;
    std::size_t x, y;
};

// Average linkage by nearest-neighbour chain: follow each slot to its nearest one until two are
// nearest to each other, merge them, and go on from what is left of the chain. Merges come out in
// chain order, not by similarity, so plain_upgma sorts them. n units give n - 1 merges.
std::vector<Merge> plain_tree(const std::vector<Unit>& units) {
    const std::size_t n = units.size();
    std::vector<float> s(n * n, kNegInf);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            // Divided by the number of member pairs: units of 2 and 3 faces divide by 6.
            const float v = regroup::similarity(units[a].sum, units[b].sum) /
                            (float(units[a].members.size()) * float(units[b].members.size()));
            s[a * n + b] = s[b * n + a] = v;
        }
    }
    std::vector<char> active(n, 1), in_chain(n, 0);
    std::vector<std::size_t> size(n), chain;
    for (std::size_t i = 0; i < n; ++i) size[i] = units[i].members.size();
    std::vector<Merge> merges;
    // lowest only moves forward, because a slot that was merged away never becomes active again.
    std::size_t left = n, lowest = 0;
    while (left > 1) {
        if (chain.empty()) {
            while (!active[lowest]) ++lowest;
            chain.push_back(lowest);
            in_chain[lowest] = 1;
        }
        const std::size_t a = chain.back();
        std::size_t b = kNone;
        float bv = kNegInf;
        for (std::size_t j = 0; j < n; ++j) {
            if (!active[j] || j == a) continue;
            // Ties go to the highest index. The b == kNone case takes the first active slot
            // whatever its value, so b is a real slot even when a whole row is NaN; with left
            // above 1 there is another active one.
            if (b == kNone || s[a * n + j] >= bv) {
                b = j;
                bv = s[a * n + j];
            }
        }
        // The nearest slot of a is the one that led to a, so the two are each other's nearest and
        // can merge. Both leave the chain, whose earlier part stays usable.
        if (chain.size() >= 2 && b == chain[chain.size() - 2]) {
            chain.resize(chain.size() - 2);
            in_chain[a] = in_chain[b] = 0;
            // The similarity must be read before row a is wiped below.
            merges.push_back({s[b * n + a], b, a});
            const float sb = float(size[b]), sa = float(size[a]);
            for (std::size_t c = 0; c < n; ++c) {
                if (!active[c] || c == a || c == b) continue;
                // A mean weighted by face counts: with 3 faces in b at 0.8 and 1 in a at 0.4, the
                // new value is (2.4 + 0.4) / 4 = 0.7. The sizes must still be those from before
                // the merge, so size[b] grows only afterwards.
                s[b * n + c] = s[c * n + b] = (sb * s[b * n + c] + sa * s[a * n + c]) / (sb + sa);
            }
            for (std::size_t c = 0; c < n; ++c) s[a * n + c] = s[c * n + a] = kNegInf;
            size[b] += size[a];
            active[a] = 0;
            --left;
        } else if (in_chain[b]) {
            // b stands further back in the chain, which ties or NaN can cause. The chain is cut
            // back to b, since pushing it again would put one slot in it twice.
            while (chain.back() != b) {
                in_chain[chain.back()] = 0;
                chain.pop_back();
            }
        } else {
            chain.push_back(b);
            in_chain[b] = 1;
        }
    }
    return merges;
}

Clustering plain_upgma(const Vectors& vectors, std::size_t cap, float threshold) {
    if (vectors.empty()) return {};
    // A cap of 0 or 1 counts as 2.
    const auto units = plain_units(vectors, std::max<std::size_t>(cap, 2));
    auto merges = plain_tree(units);
    // Sorted by total_key because > on raw floats is no valid ordering once NaN occurs. The stable
    // sort keeps equal merges in chain order, which decides who becomes root below.
    std::stable_sort(merges.begin(), merges.end(), [](const Merge& a, const Merge& b) {
        return regroup::total_key(a.sim) > regroup::total_key(b.sim);
    });
    std::vector<std::size_t> parent(units.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto find = [&](std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& m : merges) {
        // Sorted from the highest, so the first merge below the threshold ends the work; the
        // negated form stops at NaN as well.
        if (!(m.sim >= threshold)) break;
        const std::size_t rx = find(m.x), ry = find(m.y);
        // The root on the x side wins. This fixes the order of the clusters returned, so swapping
        // the two would change results that are compared in order.
        if (rx != ry) parent[ry] = rx;
    }
    // Clusters in ascending order of their root.
    std::vector<Cluster> by_root(units.size());
    for (std::size_t u = 0; u < units.size(); ++u) {
        auto& c = by_root[find(u)];
        c.insert(c.end(), units[u].members.begin(), units[u].members.end());
    }
    Clustering out;
    for (auto& c : by_root) {
        if (c.empty()) continue;
        // Units gathered in passes hold interleaved indexes, so joining them gives no order.
        // plain_order and plain_settle rely on front() being the smallest member.
        std::sort(c.begin(), c.end());
        out.push_back(std::move(c));
    }
    return out;
}

Vectors pick(const Vectors& v, const Cluster& members) {
    Vectors out;
    for (const auto i : members) out.push_back(v[i]);
    return out;
}

// Lines up the vectors so that similar ones stand together: clusters from large to small, and
// inside each a walk from the member nearest the centroid to the nearest one not yet taken.
std::vector<std::size_t> plain_order(const Vectors& vectors, std::size_t cap, float threshold) {
    auto clusters = plain_upgma(vectors, cap, threshold);
    std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) {
        return a.size() != b.size() ? a.size() > b.size() : a.front() < b.front();
    });
    std::vector<std::size_t> out;
    for (auto& members : clusters) {
        const auto c = regroup::centroid(pick(vectors, members));
        std::size_t best = 0;
        float best_sim = kNegInf;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const float s = regroup::similarity(vectors[members[i]], c);
            // i == 0 starts each scan afresh, so best_sim left over from an earlier cluster or
            // step does not count.
            if (i == 0 || s >= best_sim) best = i, best_sim = s;
        }
        std::size_t last = members[best];
        out.push_back(last);
        members.erase(members.begin() + std::ptrdiff_t(best));
        while (!members.empty()) {
            best = 0;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const float s = regroup::similarity(vectors[members[i]], vectors[last]);
                if (i == 0 || s >= best_sim) best = i, best_sim = s;
            }
            last = members[best];
            out.push_back(last);
            // Taking 7 out of {4, 7, 9, 12} this way leaves {4, 12, 9}. The next scan gives ties
            // to the later position, so using erase here could change the order returned.
            members[best] = members.back();
            members.pop_back();
        }
    }
    return out;
}

// Splits clusters that look mixed, and then their parts again, with a stack in place of recursion.
// Clusters start at depth 0 and those at depth 3 are kept as they are, so a face goes through at
// most three splits.
Clustering plain_settle(const Vectors& vectors, Clustering clustering) {
    std::vector<std::pair<Cluster, int>> stack;
    for (auto& c : clustering) stack.emplace_back(std::move(c), 0);
    Clustering out;
    while (!stack.empty()) {
        auto [cluster, depth] = std::move(stack.back());
        stack.pop_back();
        const auto members = pick(vectors, cluster);
        if (cluster.size() < 6 || depth > 2 || regroup::mixed_fraction(members) < 0.06f) {
            out.push_back(std::move(cluster));
            continue;
        }
        bool replaced = false;
        for (const float t : {0.50f, 0.55f, 0.60f, 0.65f, 0.70f, 0.75f}) {
            auto parts = plain_upgma(members, 6000, t);
            // A split counts only if at least two parts have three faces or more: 5, 4 and 1 is
            // taken, 8 and 2 is not, and the next stricter threshold is tried. Small parts of an
            // accepted split are kept as clusters too.
            if (std::count_if(parts.begin(), parts.end(), [](const Cluster& p) { return p.size() >= 3; }) < 2) continue;
            for (auto& p : parts) {
                // Parts index into members, not into vectors: in cluster {4, 9, 15}, position 2
                // becomes 15.
                for (auto& i : p) i = cluster[i];
                stack.emplace_back(std::move(p), depth + 1);
            }
            replaced = true;
            break;
        }
        if (!replaced) out.push_back(std::move(cluster));
    }
    // No index is in two clusters, so the first members differ and this order is the same whatever
    // order the stack was emptied in.
    std::stable_sort(out.begin(), out.end(), [](const Cluster& a, const Cluster& b) { return a.front() < b.front(); });
    return out;
}

// The whole plan in plain steps: match faces to confirmed people, group the rest in two passes,
// and line up what remains for review. A face goes to an assignment, to the passes or to the art
// list, so it is handled once.
people::Plan plain_plan(const people::Snapshot& snap) {
    people::Plan out;
    const auto refs = people::anchor_refs(*snap.anchors);
    const auto rejected = [&](std::int64_t face) {
        const auto it = snap.rejections.find(face);
        return it == snap.rejections.end() ? std::vector<std::int64_t>{} : it->second;
    };
    std::vector<const people::OpenFace*> to_group;
    std::vector<std::int64_t> art;
    for (const auto& f : snap.faces) {
        // Artwork is asked about first, so it is neither matched to a person nor grouped; it only
        // joins the end of take_out.
        if (f.art) {
            art.push_back(f.id);
        } else if (auto p = regroup::confident_match(f.vector, refs, rejected(f.id))) {
            out.assignments.emplace_back(f.id, *p);
        } else {
            to_group.push_back(&f);
        }
    }
    // Declared outside pass so that both passes hand the same set to make_groups.
    std::set<std::int64_t> reused;
    const auto pass = [&](const std::vector<const people::OpenFace*>& faces, float t, std::size_t a, std::size_t b) {
        Vectors v;
        std::vector<people::GroupFace> g;
        for (const auto* f : faces) {
            v.emplace_back(f->vector);
            g.push_back({f->id, f->person, f->photo_id});
        }
        // v and g are filled in the same loop, so a cluster's index means the same face in both.
        return people::make_groups(snap.rejections, g, plain_settle(v, plain_upgma(v, 6000, t)), a, b, reused);
    };
    // Keeps the order of ids. An id must belong to a face in the snapshot, because the search
    // result is dereferenced unchecked.
    const auto by_id = [&](const std::vector<std::int64_t>& ids) {
        std::vector<const people::OpenFace*> faces;
        for (const auto id : ids)
            faces.push_back(
                &*std::find_if(snap.faces.begin(), snap.faces.end(), [&](const auto& f) { return f.id == id; }));
        return faces;
    };
    auto first = pass(to_group, 0.45f, 3, 3);
    out.groups = std::move(first.groups);
    auto leftovers = std::move(first.leftovers);
    if (!leftovers.empty()) {
        // Only the faces left by the first pass come here, with a looser threshold and 2 instead
        // of 3 for both numbers.
        auto second = pass(by_id(leftovers), 0.40f, 2, 2);
        for (auto& g : second.groups) out.groups.push_back(std::move(g));
        leftovers = std::move(second.leftovers);
    }
    Vectors v;
    for (const auto* f : by_id(leftovers)) v.emplace_back(f->vector);
    // plain_order returns positions in v, which by_id built in the order of leftovers, so the same
    // position gives the id. This must come before leftovers is moved into take_out.
    for (const auto i : plain_order(v, 6000, 0.33f)) out.review.push_back(leftovers[i]);
    out.take_out = std::move(leftovers);
    out.take_out.insert(out.take_out.end(), art.begin(), art.end());
    return out;
}

// ---- random faces ----

std::vector<float> unit(std::vector<float> v) {
    float s = 0;
    for (float x : v) s += x * x;
    s = std::sqrt(s);
    if (s > 0)
        for (float& x : v) x /= s;
    return v;
}

// People of a few faces around a centre each, strangers, exact copies of
// earlier faces; `odd` of them of another length, `nan` of them with a NaN.
std::vector<std::vector<float>> random_faces(std::mt19937& rng, std::size_t n, std::size_t dims, float spread,
                                             std::size_t odd = 0, std::size_t nan = 0) {
    std::normal_distribution<float> g;
    // About one centre for six faces; at least one, so the modulo below never divides by zero.
    std::vector<std::vector<float>> centres(std::max<std::size_t>(1, n / 6), std::vector<float>(dims));
    for (auto& c : centres)
        for (auto& x : c) x = g(rng);
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v(dims);
        // Indexes 3, 10, 17 and so on are strangers. This is asked before the copy rule, so 38,
        // which fits both, is a stranger.
        if (i % 7 == 3) {
            for (auto& x : v) x = g(rng);
        } else if (i % 11 == 5 && !out.empty()) {
            v = out[rng() % out.size()];
        } else {
            const auto& c = centres[rng() % centres.size()];
            for (std::size_t d = 0; d < dims; ++d) v[d] = c[d] + spread * g(rng);
        }
        out.push_back(unit(v));
    }
    // Done after scaling, so these faces no longer have length one. From length dims a face grows
    // by 1 to 5 elements of 0.25. The same face can be drawn twice, so fewer than odd may change.
    for (std::size_t k = 0; k < odd; ++k) out[rng() % n].resize(dims + 1 + rng() % 5, 0.25f);
    for (std::size_t k = 0; k < nan; ++k) out[rng() % n][0] = std::numeric_limits<float>::quiet_NaN();
    return out;
}

// Faces made of two or three of a few axes: many similarities are exactly
// equal, so every tie rule is taken.
std::vector<std::vector<float>> axis_faces(std::mt19937& rng, std::size_t n, std::size_t dims) {
    std::vector<std::vector<float>> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v(dims, 0.0f);
        // Two or three draws from the first six axes, so dims must be at least 6. Draws may
        // coincide: 1 and 1 give a single axis, 1 and 4 give two elements of about 0.707.
        for (std::size_t k = 0, m = 2 + rng() % 2; k < m; ++k) v[rng() % 6] = 1.0f;
        out.push_back(unit(v));
    }
    return out;
}

Vectors views(const std::vector<std::vector<float>>& v) { return Vectors(v.begin(), v.end()); }

// ---- the comparisons ----

TEST(Grouping, BlockSimilaritiesAreThePairSumsBitForBit) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g;
    // Lengths just below, at and just above multiples of 8, besides none and one, so full blocks
    // and every kind of remainder near them are met.
    for (const std::size_t dims : {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 33, 128, 130}) {
        std::vector<std::vector<float>> targets(37, std::vector<float>(dims)), queries(9, std::vector<float>(dims));
        for (auto* set : {&targets, &queries})
            for (auto& v : *set)
                for (auto& x : v) x = g(rng);
        // Infinities of both signs in one sum give NaN, so this query brings in values that
        // ordinary numbers would not.
        if (dims > 0) queries[4][0] = std::numeric_limits<float>::infinity();
        queries.push_back(std::vector<float>(dims + 3, 0.5f));  // a query of another length
        regroup::Targets t;
        for (const auto& v : targets) t.push(v);
        // Replaces a target already pushed; the plain copy is changed alike so that both sides
        // hold the same vectors.
        t.set(5, queries[0]);
        targets[5] = queries[0];
        // Half-open ranges: all targets, one that starts and ends off a multiple of 8, one exactly
        // on it, and the last target alone.
        for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, 37}, {3, 21}, {8, 16}, {36, 37}}) {
            const Vectors q = views(queries);
            // Filled with 7 beforehand, so a cell that sims leaves unwritten shows up as a
            // difference.
            std::vector<float> out(q.size() * (to - from), 7.0f);
            t.sims(q, from, to, out.data(), to - from);
            for (std::size_t i = 0; i < q.size(); ++i)
                for (std::size_t j = from; j < to; ++j) {
                    const float want = regroup::similarity(q[i], targets[j]);
                    // Rows are as wide as the range and begin at from: for 3 to 21, query 2 and
                    // target 5 are at 2 * 18 + 2 = 38.
                    const float got = out[i * (to - from) + j - from];
                    // memcmp also tells -0 from 0, which == would not. Any two NaN count as equal,
                    // whatever their bits.
                    EXPECT_TRUE(std::memcmp(&want, &got, sizeof want) == 0 || (std::isnan(want) && std::isnan(got)))
                        << dims << " dims, query " << i << ", target " << j;
                }
        }
    }
}

TEST(Grouping, BestOfScansAsThePlainLoop) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        const std::size_t n = rng() % 40;
        std::vector<float> row(n);
        std::vector<std::int32_t> only(n);
        const float pool[] = {0.5f, 0.25f, -0.0f, 0.0f, -inf, inf, nan, 0.5f, -1.0f};
        for (std::size_t i = 0; i < n; ++i) {
            // Every third round uses whole numbers from 0 to 4, which tie often in rows of up to
            // 39; the others mix in NaN, infinities and both zeros.
            row[i] = round % 3 ? pool[rng() % 9] : float(rng() % 5);
            only[i] = rng() % 4 ? -1 : 0;
        }
        for (const bool masked : {false, true}) {
            std::optional<std::pair<std::size_t, float>> want;
            for (std::size_t j = 0; j < n; ++j) {
                if (masked && !only[j]) continue;
                // The rule in numbers: {0.5, NaN, 0.5} gives index 2, {NaN, 1} gives index 0. An
                // empty or fully masked row gives no result.
                if (!want || row[j] >= want->second) want = std::pair{j, row[j]};
            }
            const auto got = regroup::best_of(row.data(), n, masked ? only.data() : nullptr);
            ASSERT_EQ(got.has_value(), want.has_value()) << round;
            if (want) {
                EXPECT_EQ(got->first, want->first) << round << (masked ? " masked" : "");
            }
        }
    }
}

TEST(Grouping, RankingInBlocksRanksEachFaceAsAlone) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        // Axis faces for equal scores; people with fewer vectors than k, none, or one shared.
        const auto pool = seed % 2 ? axis_faces(rng, 700, 12) : random_faces(rng, 700, 24, 0.1f);
        std::vector<std::vector<std::vector<float>>> kept;
        std::vector<regroup::Anchor> anchors;
        for (std::int64_t p = 0; p < 9; ++p) kept.emplace_back();
        // The person at index 4 has no vectors and the others 0 to 5, so some have fewer than the
        // 3 asked for.
        for (std::size_t p = 0; p < kept.size(); ++p)
            for (std::size_t k = 0, m = p == 4 ? 0 : rng() % 6; k < m; ++k) kept[p].push_back(pool[rng() % 300]);
        for (std::size_t p = 0; p < kept.size(); ++p) anchors.push_back({std::int64_t(10 + p), kept[p]});
        // The first 300 of the pool supply the people's vectors; the other 400 are the faces to
        // rank.
        const Vectors faces(pool.begin() + 300, pool.end());
        std::vector<std::vector<std::int64_t>> skip_lists(faces.size());
        for (auto& l : skip_lists)
            if (rng() % 5 == 0) l = {std::int64_t(10 + rng() % 9), 99};
        // The list is 50 shorter than the faces, and those last faces must rank as if nothing were
        // skipped. People have ids 10 to 18, so 99 in a skip list matches no one.
        const std::vector<std::span<const std::int64_t>> skips(skip_lists.begin(), skip_lists.end() - 50);
        // The last argument takes the values 1 to 3 over the seeds, and the result must not depend
        // on it.
        const auto got = regroup::rank_top_two(faces, anchors, skips, 3, 1 + seed % 3);
        ASSERT_EQ(got.size(), faces.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            const auto want = regroup::rank_people(faces[i], anchors,
                                                   i < skips.size() ? skips[i] : std::span<const std::int64_t>{}, 3);
            EXPECT_EQ(got[i].first, want.size() > 0 ? std::optional(want[0]) : std::nullopt) << seed << " face " << i;
            EXPECT_EQ(got[i].second, want.size() > 1 ? std::optional(want[1]) : std::nullopt) << seed << " face " << i;
        }
    }
}

// A person's score is the mean of its k highest similarities, highest first,
// whichever way they are picked (few by insertion, many by a partial sort).
TEST(Grouping, APersonScoresTheMeanOfItsHighestSimilarities) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        const auto pool = seed % 2 ? axis_faces(rng, 120, 12) : random_faces(rng, 120, 24, 0.1f);
        const std::vector<std::vector<float>> kept(pool.begin(), pool.begin() + 20);
        const std::vector<regroup::Anchor> anchors = {{7, kept}};
        // 30 is more than the 20 vectors kept, so the mean is then taken over all 20.
        for (const std::size_t k : {1u, 3u, 8u, 9u, 30u}) {
            for (std::size_t i = 20; i < pool.size(); ++i) {
                std::vector<float> sims;
                for (const auto& u : kept) sims.push_back(regroup::similarity(pool[i], u));
                std::sort(sims.begin(), sims.end(),
                          [](float x, float y) { return regroup::total_key(x) > regroup::total_key(y); });
                float sum = 0;
                // Added from the highest down, because float addition gives other last bits in
                // another order and the result is compared bit for bit.
                for (std::size_t j = 0; j < std::min(k, sims.size()); ++j) sum += sims[j];
                const float want = sum / float(std::min(k, sims.size()));
                const auto got = regroup::rank_people(pool[i], anchors, {}, k);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got[0].second), std::bit_cast<std::uint32_t>(want))
                    << seed << " k " << k << " face " << i;
            }
        }
    }
}

TEST(Grouping, UpgmaUnderSmallCapsGathersAsThePlainPasses) {
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 rng(seed);
        const std::size_t n = 40 + seed * 29;
        const float spread = 0.04f + 0.02f * float(seed % 6);
        const auto faces = seed % 3 == 0
                               ? axis_faces(rng, n, 9 + seed % 9)
                               : random_faces(rng, n, seed % 4 ? 16 : 19, spread, seed % 5 == 0 ? 3 : 0, seed % 7 == 0);
        // The product is taken first, so cap is 3 to 62, while there are at least 69 faces: each
        // seed goes through the gathering passes. Seed 1 has cap 10, seed 24 has 51.
        const std::size_t cap = 3 + seed * 7 % 60;
        for (const float t : {0.45f, 0.62f, 0.81f}) {
            EXPECT_EQ(regroup::upgma(views(faces), cap, t), plain_upgma(views(faces), cap, t))
                << "seed " << seed << ", " << n << " faces, cap " << cap << ", threshold " << t;
        }
        EXPECT_EQ(regroup::similarity_order(views(faces), cap, 0.33f), plain_order(views(faces), cap, 0.33f)) << seed;
    }
}

// A library of n open faces: confirmed people made of some faces' near
// copies (so that faces match them), earlier groups, rejections, artwork.
people::Snapshot random_library(unsigned seed, std::size_t n, std::size_t odd, std::size_t nan) {
    std::mt19937 rng(seed * 101);
    const auto vectors = random_faces(rng, n, 32, 0.05f + 0.03f * float(seed % 3), odd, nan);
    people::Snapshot snap;
    auto anchors = std::make_shared<people::Anchors>();
    for (std::int64_t p = 1; p <= 3; ++p) {
        people::PersonAnchors a{1000 + p, {}};
        // Person p gets four neighbouring faces of the library itself, for example indexes 37 to
        // 40 for p = 1, so at least these faces have an exact match to find.
        for (int k = 0; k < 4; ++k) a.vectors.push_back(vectors[std::size_t(p * 37 + k) % n]);
        anchors->push_back(std::move(a));
    }
    snap.anchors = anchors;
    for (std::size_t i = 0; i < n; ++i) {
        // Photo ids are drawn from half as many values as there are faces, so many faces share a
        // photo.
        people::OpenFace f{std::int64_t(i + 1), vectors[i], std::nullopt, std::int64_t(1 + rng() % (n / 2)),
                           rng() % 40 == 0};
        if (rng() % 3 == 0) f.person = std::int64_t(2000 + rng() % 20);  // earlier groups
        snap.faces.push_back(std::move(f));
        // Each list can name a confirmed person and names 2000, one of the earlier group ids, so
        // rejections touch both matching and grouping.
        if (rng() % 25 == 0) snap.rejections[std::int64_t(i + 1)] = {1000 + std::int64_t(rng() % 3), 2000};
    }
    return snap;
}

void expect_same_plan(const people::Snapshot& snap, unsigned seed) {
    const auto got = people::plan(snap), want = plain_plan(snap);
    EXPECT_EQ(got.assignments, want.assignments) << "seed " << seed;
    EXPECT_TRUE(got.groups == want.groups) << "seed " << seed;
    EXPECT_EQ(got.take_out, want.take_out) << "seed " << seed;
    EXPECT_EQ(got.review, want.review) << "seed " << seed;
}

TEST(Grouping, PlanEqualsThePlainPlanOnRandomLibraries) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const auto snap = random_library(seed, 300 + seed * 250, seed == 4 ? 2 : 0, seed == 5);
        expect_same_plan(snap, seed);
        // A NaN face poisons every mean it enters: that library forms no group at all.
        EXPECT_EQ(people::plan(snap).groups.size() > 3, seed != 5) << "seed " << seed;
    }
}

// Puts clusters in an order that depends on their contents alone, so results that list them
// differently can be compared. Members must already be ascending and no cluster empty.
Clustering by_first(Clustering c) {
    std::sort(c.begin(), c.end(), [](const Cluster& a, const Cluster& b) { return a.front() < b.front(); });
    return c;
}

// Past a few thousand units the tree keeps only the pairs that reach its
// floor: the same clusters at the floor and above it, and the same plans.
TEST(Grouping, ManyUnitsGiveTheClustersOfTheFullMatrix) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed * 7);
        const auto faces = random_faces(rng, 900 + seed * 300, 24, 0.04f + 0.03f * float(seed), seed == 2 ? 3 : 0);
        // With 1200 to 1800 faces, 6000 leaves each face its own unit and 400 forces gathering
        // first.
        for (const std::size_t cap : {std::size_t(6000), std::size_t(400)}) {
            const regroup::MergeTree low(views(faces), cap, 0.33f, 0), high(views(faces), cap, 0.45f, 0);
            for (const float t : {0.33f, 0.40f, 0.45f, 0.6f}) {
                const auto want = by_first(plain_upgma(views(faces), cap, t));
                EXPECT_EQ(by_first(low.cut(t)), want) << "seed " << seed << ", cap " << cap << ", threshold " << t;
                // The second tree was built with the floor 0.45, so it is asked only for cuts from
                // there up.
                if (t >= 0.45f) {
                    EXPECT_EQ(by_first(high.cut(t)), want) << "seed " << seed << ", cap " << cap << ", " << t;
                }
            }
        }
    }
    // Whole plans on larger libraries, 2300 and 2500 faces.
    for (unsigned seed = 7; seed <= 8; ++seed) expect_same_plan(random_library(seed, 900 + seed * 200, 0, 0), seed);
}

}  // namespace
}  // namespace vexlo::index
