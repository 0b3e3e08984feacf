/*
 * Clusters face vectors by average linkage and ranks known people against a vector. Too many
 * inputs are first gathered into units under leaders; the merges between units are then computed
 * once, sorted from the highest similarity down, and replayed to a threshold for each cut, so one
 * tree answers many thresholds. Splitting and ordering build on those cuts, while ranking averages
 * a person's best few similarities. Inputs are views whose floats must stay alive during the call,
 * and clusters, orders and picks are returned as indices into them. Ties are settled by fixed
 * rules, so the order of the input can matter.
 */
#include "vexlo/index/people/regroup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "people/linkage.hpp"
#include "people/similarity_block.hpp"
#include "vexlo/core/effort.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index::regroup {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// As a limit it means no limit; as a slot or a pick it means none yet.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Eight float lanes; on machines without 256-bit registers the compiler uses
// two 128-bit halves with the same per-lane arithmetic, so the sum is the same.
typedef float Lanes __attribute__((vector_size(32)));

// Taken by reference, not returned: a vector return changes the ABI without AVX.
void load(Lanes& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// Adds only the common prefix when the lengths differ, so a short or empty vector cannot run past
// the end of either.
void add_into(std::vector<float>& sum, VectorView v) {
    const std::size_t n = std::min(sum.size(), v.size());
    for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
}

float length_of(const std::vector<float>& v) {
    float s = 0;
    for (const float x : v) s += x * x;
    return std::sqrt(s);
}

std::vector<float> unit_length(const std::vector<float>& v) {
    const float len = length_of(v);
    // A zero vector has no direction and is returned as it is instead of being divided by zero;
    // the negated test also catches a NaN length.
    if (!(len > 0)) return v;
    std::vector<float> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / len;
    return out;
}

std::vector<Unit> units_of(const Vectors& vectors) {
    std::vector<Unit> units(vectors.size());
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        units[i].members = {i};
        units[i].sum.assign(vectors[i].begin(), vectors[i].end());
    }
    return units;
}

// Shares of `n` items side by side, each a range aligned to `align`: fn(from, to).
template <class F>
void in_shares(std::size_t n, std::size_t align, std::size_t threads, const F& fn) {
    // Shares are dealt in whole blocks, so each start is a multiple of the alignment. With n = 20,
    // align = 8 and 2 threads there are 3 blocks: the shares are 0 to 8 and 8 to 20. With n = 0
    // the function is still called once, with an empty range.
    const std::size_t blocks = (n + align - 1) / align;
    const std::size_t shares = std::max<std::size_t>(1, std::min(threads, blocks));
    if (shares == 1) {
        fn(std::size_t{0}, n);
        return;
    }
    core::side_by_side(shares, "vexlo-regroup", [&](std::size_t k) {
        // The order of operations matters: dividing before multiplying by the alignment is what
        // rounds each border to a whole block.
        const std::size_t from = std::min(n, blocks * k / shares * align);
        const std::size_t to = std::min(n, blocks * (k + 1) / shares * align);
        fn(from, to);
    });
}

// Threads for the similarity blocks: as many as the effort level gives work.
std::size_t threads_for(std::size_t pairs) {
    // One thread for each full 65536 pairs: 200000 pairs ask for 3, and anything below 131072
    // stays on the calling thread.
    constexpr std::size_t kPairsPerThread = 1 << 16;
    return std::clamp<std::size_t>(pairs / kPairsPerThread, 1, core::effort::workers());
}

// What the gathering passes saw before their first join: up to there every
// face founds a leader whatever the threshold, so the leaders are the faces
// themselves and each face's best leader is the same in every pass. Face i's
// entry: its best leader (a face index) and their similarity; face 0 has none.
struct EarlyBest {
    std::vector<std::optional<std::pair<std::size_t, float>>> of;
};

constexpr std::size_t kBlock = 256;  // faces per block of the gathering pass

// Faces gathered under leaders at one threshold; none as soon as the leaders
// outnumber `limit` (such a pass is thrown away, so it need not be finished).
// The faces go in blocks: their similarities to the block's earlier leaders
// in one go, side by side, then face by face as the plain pass does, with
// the leaders made or changed inside the block measured as they come.
std::optional<std::vector<Unit>> gather(const Vectors& vectors, float threshold, std::size_t limit, EarlyBest& early) {
    const std::size_t n = vectors.size();
    // Index 0 gets an empty entry so that entry i belongs to face i. The list is shared by the
    // passes of one run and must be used with the same vectors throughout.
    if (early.of.empty()) early.of.emplace_back();
    // Every face before the first the earlier passes saw join at this threshold founds a leader.
    std::size_t start = 1;
    while (start < early.of.size() && !(early.of[start] && early.of[start]->second >= threshold)) ++start;
    start = std::min(start, n);
    // The known founders alone already exceed the limit, so the pass ends before any vector is
    // copied or compared.
    if (limit != kNone && limit < start) return std::nullopt;

    std::vector<Unit> units;
    Targets leaders(std::min(n, limit == kNone ? n : limit + 1));
    // Units and leaders grow in step: leader l is the direction of unit l, and both are addressed
    // by the same index.
    for (std::size_t i = 0; i < start; ++i) {
        units.push_back(Unit{{i}, std::vector<float>(vectors[i].begin(), vectors[i].end())});
        leaders.push(vectors[i]);
    }
    // Once a face has joined, a leader is no longer a plain face and depends on the threshold, so
    // nothing more may be recorded for later passes.
    bool joined = false;
    Targets block_faces(kBlock);
    std::vector<float> sims;
    std::vector<std::pair<std::size_t, std::size_t>> founders;  // (leader, its column)
    std::vector<float> fresh(kBlock);
    for (std::size_t b0 = start; b0 < n; b0 += kBlock) {
        const std::size_t b1 = std::min(n, b0 + kBlock), nb = b1 - b0;
        const std::size_t before = leaders.size();
        // Each row of the table holds one face of the block: first its similarities to the leaders
        // that existed before the block, then, from the next multiple of 8, those to the block's
        // own faces. With 13 earlier leaders the own faces start at column 16, and the block's
        // third face has column 18.
        const std::size_t faces_at = (before + 7) / 8 * 8;  // the block's own faces' columns start here
        const std::size_t stride = faces_at + nb;
        sims.resize(nb * stride);
        const std::span<const VectorView> queries(vectors.data() + b0, nb);
        block_faces.clear();
        for (std::size_t i = b0; i < b1; ++i) block_faces.push(vectors[i]);
        in_shares(before, 8, threads_for(nb * before), [&](std::size_t from, std::size_t to) {
            leaders.sims(queries, from, to, sims.data() + from, stride);
        });
        // A face that founds a leader inside the block is that leader's vector, so its
        // similarities to the later faces are already known from here.
        block_faces.sims(queries, 0, nb, sims.data() + faces_at, stride);
        founders.clear();
        for (std::size_t i = b0; i < b1; ++i) {
            const float* row = sims.data() + (i - b0) * stride;
            // The plain scan over the leaders in founding order (equal: the later).
            auto best = best_of(row, before);
            // Leaders founded in this block come after all earlier ones, so taking equal values
            // here keeps the rule that the later leader wins.
            for (const auto& [l, col] : founders) {
                if (!best || row[col] >= best->second) best = std::pair{l, row[col]};
            }
            // Recorded before the join is decided, so the first joining face is included too.
            // Entries an earlier pass left are not added again.
            if (!joined && i == early.of.size()) early.of.push_back(best);
            if (best && best->second >= threshold) {
                joined = true;
                const std::size_t l = best->first;
                units[l].members.push_back(i);
                add_into(units[l].sum, vectors[i]);
                // The leader moves to the normalised sum of its members. The sum itself stays
                // unnormalised, so every member keeps the same weight however late it joined.
                const auto leader = unit_length(units[l].sum);
                leaders.set(l, leader);
                // The moved leader makes its column stale for the faces still to come in this
                // block, so those values are measured again. Rows already handled are not read any
                // more, and later blocks measure against the updated leader anyway.
                if (i + 1 < b1) {
                    std::size_t col = l;
                    // A leader founded in this block is read through its founding face's column,
                    // not through column l.
                    for (const auto& f : founders)
                        if (f.first == l) col = f.second;
                    const VectorView q(leader);
                    block_faces.sims(std::span(&q, 1), i + 1 - b0, nb, fresh.data(), 0);
                    for (std::size_t j = i + 1; j < b1; ++j) sims[(j - b0) * stride + col] = fresh[j - i - 1];
                }
                continue;
            }
            // One more leader would exceed the limit. With no limit this never matches.
            if (units.size() == limit) return std::nullopt;
            units.push_back(Unit{{i}, std::vector<float>(vectors[i].begin(), vectors[i].end())});
            leaders.push(vectors[i]);
            founders.emplace_back(leaders.size() - 1, faces_at + (i - b0));
        }
    }
    return units;
}

// Each vector stays its own unit when they fit under the cap. Otherwise the threshold is loosened
// until a pass makes few enough leaders; the last pass has no limit and so cannot fail, which ends
// the loop but may return more units than the cap.
std::vector<Unit> units_under_cap(const Vectors& vectors, std::size_t cap) {
    if (vectors.size() <= cap) return units_of(vectors);
    // Repeated subtraction in 32-bit floats: 0.90, 0.85, ... and a last pass
    // just below 0.45, which is used however many leaders it makes.
    EarlyBest early;
    for (float threshold = 0.90f;; threshold -= 0.05f) {
        const bool last = threshold <= 0.45f;
        if (auto units = gather(vectors, threshold, last ? kNone : cap, early)) return std::move(*units);
    }
}

// The nearest other active unit in the row of unit a (equal values: the higher index).
std::size_t nearest(const float* row, std::vector<std::int32_t>& active, std::size_t a) {
    // The unit is masked out of its own scan and put back afterwards. At least one other unit must
    // be active, since the result is read without a check; the caller only asks while more than
    // one is left.
    active[a] = 0;
    const auto best = best_of(row, active.size(), active.data());
    active[a] = -1;
    return best->first;
}

}  // namespace

// The full merge tree by the nearest-neighbour chain over the unit
// similarity matrix (mean similarity over the member pairs).
std::vector<Merge> dense_merges(const std::vector<Unit>& units) {
    // The result holds n - 1 merges in the order the chain finds them, which is not the order of
    // similarity, so the caller has to sort them. Time and memory grow with the square of n.
    const std::size_t n = units.size();
    SquareMatrix s(n);
    {
        Targets sums(n);
        for (const auto& u : units) sums.push(u.sum);
        Vectors rows;
        rows.reserve(n);
        for (const auto& u : units) rows.emplace_back(u.sum);
        in_shares(n, 4, threads_for(n * n), [&](std::size_t from, std::size_t to) {
            sums.sims(std::span(rows.data() + from, to - from), 0, n, s.row(from), n);
            for (std::size_t a = from; a < to; ++a) {
                float* row = s.row(a);
                const float na = float(units[a].members.size());
                // The dot product of two sums equals the sum over all member pairs, so dividing by
                // the number of pairs gives their mean. For units of 2 and 3 members the product
                // is divided by 6.
                for (std::size_t b = 0; b < n; ++b) row[b] /= na * float(units[b].members.size());
                // Keeps a unit from looking like its own best neighbour.
                row[a] = kNegInf;
            }
        });
    }
    // Inactive units keep their values: every scan passes over them.
    std::vector<std::int32_t> active(n, -1);
    std::vector<char> in_chain(n, 0);
    std::vector<std::size_t> size(n);
    for (std::size_t i = 0; i < n; ++i) size[i] = units[i].members.size();
    std::vector<std::size_t> chain;
    std::vector<Merge> merges;
    merges.reserve(n ? n - 1 : 0);
    // The lowest active index only moves forward, because a unit merged away never becomes active
    // again.
    std::size_t left = n, lowest = 0;
    // The active units ascending, with some merged away since its last tidy.
    std::vector<std::size_t> live(n);
    for (std::size_t i = 0; i < n; ++i) live[i] = i;
    while (left > 1) {
        if (chain.empty()) {
            while (!active[lowest]) ++lowest;
            chain.push_back(lowest);
            in_chain[lowest] = 1;
        }
        const std::size_t a = chain.back();
        const std::size_t b = nearest(s.row(a), active, a);
        // The last two of the chain are each other's nearest neighbours, so they can merge now.
        // With average linkage a merge never brings the result closer to a third unit than the
        // nearer of its halves was, so the rest of the chain stays valid and is kept.
        if (chain.size() >= 2 && b == chain[chain.size() - 2]) {
            chain.resize(chain.size() - 2);
            in_chain[a] = in_chain[b] = 0;
            // Unit b lives on as the merged unit and a is retired, so later merges name the merged
            // unit by b.
            merges.push_back({s.at(b, a), b, a});
            const float sb = float(size[b]), sa = float(size[a]);
            float* rb = s.row(b);
            const float* ra = s.row(a);
            // Column b is written a row apart at each step: asked for ahead, so
            // that many of those writes wait for memory at once.
            constexpr std::size_t kAhead = 32;
            const std::size_t m = live.size();
            for (std::size_t k = 0; k < m; ++k) {
                if (k + kAhead < m) __builtin_prefetch(&s.at(live[k + kAhead], b), 1, 1);
                const std::size_t c = live[k];
                if (!active[c] || c == a || c == b) continue;
                // Weighting by member counts keeps the value a mean over all member pairs: with 2
                // members at 0.6 and 1 at 0.3 the merged unit has (1.2 + 0.3) / 3 = 0.5.
                const float v = (sb * rb[c] + sa * ra[c]) / (sb + sa);
                rb[c] = v;
                // The matrix must stay symmetric, because later scans read the row of whichever
                // unit is at the end of the chain.
                s.at(c, b) = v;
            }
            size[b] += size[a];
            active[a] = 0;
            --left;
            // Retired units are removed only when they exceed an eighth of those left, so the cost
            // is spread over many merges: with 80 left the list is tidied once it holds more than
            // 90. The order stays ascending.
            if (live.size() > left + left / 8) std::erase_if(live, [&](std::size_t c) { return !active[c]; });
        } else {
            chain_to(chain, in_chain, b);
        }
    }
    return merges;
}

namespace {

// Follows the parents to the root, which is its own parent, and shortens the path on the way by
// linking each visited entry to its grandparent.
std::size_t find(std::vector<std::size_t>& parent, std::size_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

Vectors pick(const Vectors& vectors, const Cluster& members) {
    Vectors out;
    out.reserve(members.size());
    for (const auto i : members) out.push_back(vectors[i]);
    return out;
}

}  // namespace

// Maps a float to an integer whose order is a total one, so sorting stays well defined even with
// NaN among the values. Negative zero becomes -1 and ranks just below positive zero, which is 0.
std::int32_t total_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative floats order backwards as integers: flip all but the sign.
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// The plain dot product over the common length, which is the cosine only for vectors of unit
// length. The lanes fix the order of summation: 29 values take one round of 16, one of 8 and a
// tail of 5. Changing that order can change the last bits and with them which of two close values
// wins.
float similarity(VectorView a, VectorView b) {
    const std::size_t n = std::min(a.size(), b.size());
    const float* x = a.data();
    const float* y = b.data();
    Lanes acc0 = {}, acc1 = {};
    std::size_t i = 0;
    Lanes u, v, w, z;
    for (; i + 16 <= n; i += 16) {
        load(u, x + i);
        load(v, y + i);
        load(w, x + i + 8);
        load(z, y + i + 8);
        acc0 += u * v;
        acc1 += w * z;
    }
    if (i + 8 <= n) {
        load(u, x + i);
        load(v, y + i);
        acc0 += u * v;
        i += 8;
    }
    const Lanes acc = acc0 + acc1;
    float sum = 0;
    for (int l = 0; l < 8; ++l) sum += acc[l];
    for (; i < n; ++i) sum += x[i] * y[i];
    return sum;
}

// The first vector sets the length of the result; no vectors give an empty one.
std::vector<float> centroid(const Vectors& vectors) {
    if (vectors.empty()) return {};
    std::vector<float> sum(vectors.front().size(), 0.0f);
    for (const auto& v : vectors) add_into(sum, v);
    return unit_length(sum);
}

// The share of pairs that look unlike each other, from 0 to 1: with 4 faces and 3 of their 6 pairs
// below the limit it is 0.5. Fewer than two faces have no pairs and count as 0.
float mixed_fraction(const Vectors& vectors) {
    const std::size_t n = vectors.size();
    if (n < 2) return 0;
    const std::size_t m = std::min<std::size_t>(n, 300);
    Vectors sample;
    sample.reserve(m);
    // Sampled evenly over the whole list, since all pairs are compared: 900 faces give indices 0,
    // 3, 6 and so on, and 300 faces make 44850 pairs at most.
    for (std::size_t i = 0; i < m; ++i) sample.push_back(vectors[i * n / m]);
    std::size_t below = 0, pairs = 0;
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = i + 1; j < m; ++j) {
            ++pairs;
            if (similarity(sample[i], sample[j]) < 0.363f) ++below;
        }
    }
    return float(below) / float(pairs);
}

// The merges name units by their index in the member lists, so the two belong together and neither
// may be reordered alone in a way that renumbers units.
struct MergeTree::Tree {
    std::vector<Cluster> members;  // of each unit
    std::vector<Merge> merges;     // highest similarity first
};

MergeTree::MergeTree(const Vectors& vectors, std::size_t cap, float floor, std::size_t dense_units) {
    auto tree = std::make_shared<Tree>();
    if (!vectors.empty()) {
        auto units = units_under_cap(vectors, std::max<std::size_t>(cap, 2));
        std::optional<std::vector<Merge>> merges;
        // The sparse way needs a real floor and can decline, in which case the full tree is built.
        // The floor has to be no higher than the lowest threshold the tree will be cut at, as the
        // callers here see to.
        if (units.size() > dense_units && floor > kNegInf) merges = sparse_merges(units, floor);
        tree->merges = merges ? std::move(*merges) : dense_merges(units);
        // Cutting stops at the first merge below its threshold, so it relies on this descending
        // order. Equal similarities keep the order in which they were found.
        std::stable_sort(tree->merges.begin(), tree->merges.end(),
                         [](const Merge& a, const Merge& b) { return total_key(a.sim) > total_key(b.sim); });
        tree->members.reserve(units.size());
        // The member lists are moved out last, because both ways of merging read them from the
        // units.
        for (auto& u : units) tree->members.push_back(std::move(u.members));
    }
    tree_ = std::move(tree);
}

// Replays the merges down to the threshold with a union-find over the units, then collects the
// members by root. The tree is only read, so it can be cut again at any other threshold at or
// above its floor.
Clustering MergeTree::cut(float threshold) const {
    const auto& members = tree_->members;
    std::vector<std::size_t> parent(members.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    for (const auto& m : tree_->merges) {
        // The negated test also stops at a NaN similarity.
        if (!(m.sim >= threshold)) break;
        const std::size_t rx = find(parent, m.x), ry = find(parent, m.y);
        if (rx != ry) parent[ry] = rx;
    }
    std::vector<std::size_t> slot(members.size(), kNone);
    Clustering out;
    std::vector<std::size_t> roots;
    for (std::size_t u = 0; u < members.size(); ++u) {
        const std::size_t r = find(parent, u);
        if (slot[r] == kNone) {
            slot[r] = out.size();
            out.emplace_back();
            roots.push_back(r);
        }
        auto& c = out[slot[r]];
        c.insert(c.end(), members[u].begin(), members[u].end());
    }
    // Members were appended unit by unit, and a gathered unit can hold indices beyond those of the
    // next one, so each cluster is sorted on its own.
    for (auto& c : out) std::sort(c.begin(), c.end());
    // By ascending root index.
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Clusters were created in the order of their lowest unit, which need not be the root. If unit
    // 5 absorbed unit 0 and unit 1 stayed alone, the cluster of unit 1 comes first.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return roots[a] < roots[b]; });
    Clustering sorted;
    sorted.reserve(out.size());
    for (const auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

Clustering upgma(const Vectors& vectors, std::size_t cap, float threshold) {
    return MergeTree(vectors, cap, threshold).cut(threshold);
}

std::optional<Clustering> split(const Vectors& vectors, std::span<const float> thresholds, std::size_t min_size,
                                std::size_t cap) {
    // The lowest threshold serves as the tree's floor, so one tree covers every cut below.
    const float lowest = thresholds.empty() ? kNegInf : *std::min_element(thresholds.begin(), thresholds.end());
    const MergeTree tree(vectors, cap, lowest);
    for (const float t : thresholds) {
        auto parts = tree.cut(t);
        const auto big =
            std::count_if(parts.begin(), parts.end(), [&](const Cluster& c) { return c.size() >= min_size; });
        // The thresholds are tried in the order given and the first that separates two large parts
        // wins. All parts of that cut are returned, the small ones included, so the caller must
        // deal with those.
        if (big >= 2) return parts;
    }
    return std::nullopt;
}

// Returns every index once, cluster by cluster from the largest. Within a cluster it starts at the
// most typical member and then steps each time to the remaining one most similar to the last.
std::vector<std::size_t> similarity_order(const Vectors& vectors, std::size_t cap, float threshold) {
    auto clusters = upgma(vectors, cap, threshold);
    std::stable_sort(clusters.begin(), clusters.end(), [](const Cluster& a, const Cluster& b) {
        if (a.size() != b.size()) return a.size() > b.size();
        return a.front() < b.front();
    });
    std::vector<std::size_t> out;
    out.reserve(vectors.size());
    for (auto& members : clusters) {
        const auto c = centroid(pick(vectors, members));
        std::size_t best = 0;
        float best_sim = kNegInf;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const float s = similarity(vectors[members[i]], c);
            if (i == 0 || s >= best_sim) {
                best = i;
                best_sim = s;
            }
        }
        std::size_t last = members[best];
        out.push_back(last);
        members.erase(members.begin() + std::ptrdiff_t(best));
        while (!members.empty()) {
            best = 0;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const float s = similarity(vectors[members[i]], vectors[last]);
                if (i == 0 || s >= best_sim) {
                    best = i;
                    best_sim = s;
                }
            }
            last = members[best];
            out.push_back(last);
            // Filling the gap with the last member is cheap but changes the scan order, and with
            // it which of several equal similarities is the later one and wins.
            members[best] = members.back();
            members.pop_back();
        }
    }
    return out;
}

// Picks up to k varied vectors: the most typical of the heaviest ones first, then each time the
// one least like everything picked so far. The picks come in that order, and fewer are returned
// when there are fewer vectors.
std::vector<std::size_t> spread(const Vectors& vectors, std::span<const float> weights, std::size_t k,
                                std::size_t pool_size) {
    const std::size_t n = vectors.size();
    if (n == 0 || k == 0) return {};
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Vectors beyond the end of the weights count as weight 0.
    auto weight = [&](std::size_t i) { return i < weights.size() ? weights[i] : 0.0f; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return total_key(weight(a)) > total_key(weight(b)); });
    // The pool is never smaller than k while there are vectors enough: k = 10 with a pool size of
    // 50 and 30 vectors gives 30.
    order.resize(std::min(std::max(k, pool_size), n));
    // Taken over all vectors and not only the pool, so the first pick is typical of the whole set.
    const auto c = centroid(vectors);

    std::size_t first = 0;
    float best_sim = kNegInf;
    for (std::size_t p = 0; p < order.size(); ++p) {
        const float s = similarity(vectors[order[p]], c);
        if (p == 0 || s >= best_sim) {
            first = p;
            best_sim = s;
        }
    }
    const std::size_t want = std::min(k, order.size());
    std::vector<std::size_t> picks{order[first]};
    std::vector<char> picked(order.size(), 0);
    picked[first] = 1;
    // Each pool member's highest similarity to any pick so far.
    std::vector<float> nearest(order.size(), kNegInf);
    std::size_t last = first;
    while (picks.size() < want) {
        std::size_t next = kNone;
        float lowest = 0;
        for (std::size_t p = 0; p < order.size(); ++p) {
            if (picked[p]) continue;
            // Comparing with the latest pick is enough, because the earlier ones are already
            // contained in the stored maximum.
            const float s = similarity(vectors[order[p]], vectors[order[last]]);
            if (s > nearest[p]) nearest[p] = s;
            // A candidate is judged by its closest pick: with maxima of 0.8 and 0.3 the second is
            // taken. On equal values the earlier in the pool, which is no lighter, stays chosen.
            if (next == kNone || nearest[p] < lowest) {
                next = p;
                lowest = nearest[p];
            }
        }
        picked[next] = 1;
        picks.push_back(order[next]);
        last = next;
    }
    return picks;
}

namespace {

// The mean of the k highest similarities, highest first (the order they are summed in).
float mean_of_top(std::span<float> sims, std::size_t k) {
    // With fewer similarities than k the mean is over those there are. Neither may be zero, or the
    // division is 0 by 0; the callers leave such people out beforehand.
    const std::size_t top = std::min(k, sims.size());
    constexpr std::size_t kFew = 8;
    if (top > 0 && top <= kFew) {
        // The highest few kept in order in one pass: the values a partial
        // sort puts first (equal keys are equal floats), in its order.
        std::int32_t keys[kFew];
        float best[kFew];
        std::size_t have = 0;
        for (const float x : sims) {
            const std::int32_t key = total_key(x);
            if (have == top) {
                if (key <= keys[top - 1]) continue;
                // The lowest kept value gives up its place. For the top 2 of 0.4, 0.7 and 0.5, the
                // 0.4 is pushed out by the 0.5 and the mean is 0.6.
                --have;
            }
            std::size_t j = have++;
            for (; j > 0 && keys[j - 1] < key; --j) {
                keys[j] = keys[j - 1];
                best[j] = best[j - 1];
            }
            keys[j] = key;
            best[j] = x;
        }
        float sum = 0;
        for (std::size_t i = 0; i < top; ++i) sum += best[i];
        return sum / float(top);
    }
    // Reorders the caller's values in place, so they no longer line up with the anchor vectors
    // afterwards.
    std::partial_sort(sims.begin(), sims.begin() + std::ptrdiff_t(top), sims.end(),
                      [](float x, float y) { return total_key(x) > total_key(y); });
    float sum = 0;
    for (std::size_t i = 0; i < top; ++i) sum += sims[i];
    return sum / float(top);
}

bool skipped(const Anchor& a, std::span<const std::int64_t> skip, std::size_t k) {
    return a.vectors.empty() || k == 0 || std::find(skip.begin(), skip.end(), a.person) != skip.end();
}

}  // namespace

// Scores each person by the mean of the k anchor vectors most similar to v, so one odd anchor
// counts for little. Everyone not skipped is returned, best first, and equal scores stay in anchor
// order.
Ranking rank_people(VectorView v, std::span<const Anchor> anchors, std::span<const std::int64_t> skip, std::size_t k) {
    Ranking out;
    std::vector<float> sims;
    for (const auto& a : anchors) {
        if (skipped(a, skip, k)) continue;
        sims.clear();
        for (const auto& u : a.vectors) sims.push_back(similarity(v, u));
        out.emplace_back(a.person, mean_of_top(sims, k));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return total_key(x.second) > total_key(y.second); });
    return out;
}

// Scores many vectors at once and keeps only the best two people for each. The anchors' vectors
// are laid side by side as columns, and a person's slice of a row is found through the index of
// their first column.
std::vector<TopTwo> rank_top_two(const Vectors& vectors, std::span<const Anchor> anchors,
                                 std::span<const std::span<const std::int64_t>> skips, std::size_t k,
                                 std::size_t threads) {
    std::vector<TopTwo> out(vectors.size());
    Targets all;
    std::vector<std::size_t> first;  // each person's first target
    for (const auto& a : anchors) {
        first.push_back(all.size());
        for (const auto& u : a.vectors) all.push(u);
    }
    if (all.size() == 0) return out;
    const std::size_t blocks = (vectors.size() + kBlock - 1) / kBlock;
    // The product is shifted as a whole: 1000 vectors against 500 targets make 500000 pairs and 7
    // shares, if that many threads are allowed.
    const std::size_t shares = std::clamp<std::size_t>(vectors.size() * all.size() >> 16, 1, threads);
    const auto rank_blocks = [&](std::size_t share) {
        std::vector<float> sims;
        // The shares cover separate blocks and so write separate entries of the result, which is
        // why no lock is needed. With 3 blocks and 2 shares the first takes block 0 and the second
        // blocks 1 and 2.
        for (std::size_t b = blocks * share / shares; b < blocks * (share + 1) / shares; ++b) {
            const std::size_t from = b * kBlock, to = std::min(vectors.size(), from + kBlock);
            sims.resize((to - from) * all.size());
            all.sims(std::span(vectors.data() + from, to - from), 0, all.size(), sims.data(), all.size());
            for (std::size_t i = from; i < to; ++i) {
                float* row = sims.data() + (i - from) * all.size();
                auto& top = out[i];
                // As the stable sort by score ranks them: equal scores in anchor order.
                for (std::size_t p = 0; p < anchors.size(); ++p) {
                    // Vectors beyond the end of the skip lists have nobody skipped.
                    if (skipped(anchors[p], i < skips.size() ? skips[i] : std::span<const std::int64_t>{}, k)) continue;
                    const float score = mean_of_top(std::span(row + first[p], anchors[p].vectors.size()), k);
                    const std::pair ranked{anchors[p].person, score};
                    // Only a strictly higher score displaces an earlier person; the former best
                    // then moves down to second instead of being lost.
                    if (!top.first || total_key(score) > total_key(top.first->second)) {
                        top.second = top.first;
                        top.first = ranked;
                    } else if (!top.second || total_key(score) > total_key(top.second->second)) {
                        top.second = ranked;
                    }
                }
            }
        }
    };
    if (shares == 1)
        rank_blocks(0);
    else
        core::side_by_side(shares, "vexlo-rank", rank_blocks);
    return out;
}

// Asks for a good score and a clear lead: 0.58 against 0.50 passes, 0.58 against 0.55 does not. A
// lone candidate has its own score as the lead.
bool confident(const TopTwo& ranked) {
    if (!ranked.first) return false;
    const float best = ranked.first->second;
    const float margin = ranked.second ? best - ranked.second->second : best;
    return best >= 0.50f && margin >= 0.05f;
}

std::optional<std::int64_t> confident_match(VectorView v, std::span<const Anchor> anchors,
                                            std::span<const std::int64_t> skip) {
    const auto ranked = rank_people(v, anchors, skip, 3);
    TopTwo top;
    if (!ranked.empty()) top.first = ranked[0];
    if (ranked.size() > 1) top.second = ranked[1];
    if (confident(top)) return ranked[0].first;
    return std::nullopt;
}

}  // namespace vexlo::index::regroup
