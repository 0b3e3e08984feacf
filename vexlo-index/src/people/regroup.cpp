#include "vexlo/index/people/regroup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vexlo::index::regroup {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Eight float lanes; on machines without 256-bit registers the compiler uses
// two 128-bit halves with the same per-lane arithmetic, so the sum is the same.
typedef float Lanes __attribute__((vector_size(32)));

// Taken by reference, not returned: a vector return changes the ABI without AVX.
void load(Lanes& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// A clustering unit: its member indices and the sum of their vectors.
struct Unit {
    std::vector<std::size_t> members;
    std::vector<float> sum;
};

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

// Faces gathered under leaders at one threshold; none as soon as the leaders
// outnumber `limit` (such a pass is thrown away, so it need not be finished).
std::optional<std::vector<Unit>> gather(const Vectors& vectors, float threshold, std::size_t limit) {
    std::vector<Unit> units;
    std::vector<std::vector<float>> leaders;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        std::size_t best = kNone;
        float best_sim = 0;
        for (std::size_t l = 0; l < leaders.size(); ++l) {
            const float s = similarity(vectors[i], leaders[l]);
            // Equal similarity: the later-founded leader.
            if (best == kNone || s >= best_sim) {
                best = l;
                best_sim = s;
            }
        }
        if (best != kNone && best_sim >= threshold) {
            units[best].members.push_back(i);
            add_into(units[best].sum, vectors[i]);
            leaders[best] = unit_length(units[best].sum);
            continue;
        }
        if (units.size() == limit) return std::nullopt;
        units.push_back(Unit{{i}, std::vector<float>(vectors[i].begin(), vectors[i].end())});
        leaders.emplace_back(vectors[i].begin(), vectors[i].end());
    }
    return units;
}

std::vector<Unit> units_under_cap(const Vectors& vectors, std::size_t cap) {
    if (vectors.size() <= cap) return units_of(vectors);
    // Repeated subtraction in 32-bit floats: 0.90, 0.85, ... and a last pass
    // just below 0.45, which is used however many leaders it makes.
    for (float threshold = 0.90f;; threshold -= 0.05f) {
        const bool last = threshold <= 0.45f;
        if (auto units = gather(vectors, threshold, last ? kNone : cap)) return std::move(*units);
    }
}

struct Merge {
    float sim;
    std::size_t x;
    std::size_t y;
};

// The full merge tree by the nearest-neighbour chain over the unit
// similarity matrix (mean similarity over the member pairs).
std::vector<Merge> merge_tree(const std::vector<Unit>& units) {
    const std::size_t n = units.size();
    std::vector<float> s(n * n, kNegInf);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = a + 1; b < n; ++b) {
            const float v = similarity(units[a].sum, units[b].sum) /
                            (float(units[a].members.size()) * float(units[b].members.size()));
            s[a * n + b] = v;
            s[b * n + a] = v;
        }
    }
    std::vector<char> active(n, 1), in_chain(n, 0);
    std::vector<std::size_t> size(n);
    for (std::size_t i = 0; i < n; ++i) size[i] = units[i].members.size();
    std::vector<std::size_t> chain;
    std::vector<Merge> merges;
    merges.reserve(n ? n - 1 : 0);
    std::size_t left = n, lowest = 0;
    while (left > 1) {
        if (chain.empty()) {
            while (!active[lowest]) ++lowest;
            chain.push_back(lowest);
            in_chain[lowest] = 1;
        }
        const std::size_t a = chain.back();
        const float* row = &s[a * n];
        std::size_t b = kNone;
        float bv = kNegInf;
        for (std::size_t j = 0; j < n; ++j) {
            if (!active[j] || j == a) continue;
            // Equal values: the higher index.
            if (b == kNone || row[j] >= bv) {
                b = j;
                bv = row[j];
            }
        }
        if (chain.size() >= 2 && b == chain[chain.size() - 2]) {
            chain.resize(chain.size() - 2);
            in_chain[a] = in_chain[b] = 0;
            merges.push_back({s[b * n + a], b, a});
            const float sb = float(size[b]), sa = float(size[a]);
            for (std::size_t c = 0; c < n; ++c) {
                if (!active[c] || c == a || c == b) continue;
                const float v = (sb * s[b * n + c] + sa * s[a * n + c]) / (sb + sa);
                s[b * n + c] = v;
                s[c * n + b] = v;
            }
            for (std::size_t c = 0; c < n; ++c) {
                s[a * n + c] = kNegInf;
                s[c * n + a] = kNegInf;
            }
            size[b] += size[a];
            active[a] = 0;
            --left;
        } else if (in_chain[b]) {
            // Only rounding can lead back into the chain: go on from there.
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

std::int32_t total_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // Negative floats order backwards as integers: flip all but the sign.
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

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

std::vector<float> centroid(const Vectors& vectors) {
    if (vectors.empty()) return {};
    std::vector<float> sum(vectors.front().size(), 0.0f);
    for (const auto& v : vectors) add_into(sum, v);
    return unit_length(sum);
}

float mixed_fraction(const Vectors& vectors) {
    const std::size_t n = vectors.size();
    if (n < 2) return 0;
    const std::size_t m = std::min<std::size_t>(n, 300);
    Vectors sample;
    sample.reserve(m);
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

Clustering upgma(const Vectors& vectors, std::size_t cap, float threshold) {
    if (vectors.empty()) return {};
    const auto units = units_under_cap(vectors, std::max<std::size_t>(cap, 2));
    auto merges = merge_tree(units);
    std::stable_sort(merges.begin(), merges.end(),
                     [](const Merge& a, const Merge& b) { return total_key(a.sim) > total_key(b.sim); });
    std::vector<std::size_t> parent(units.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    for (const auto& m : merges) {
        if (!(m.sim >= threshold)) break;
        const std::size_t rx = find(parent, m.x), ry = find(parent, m.y);
        if (rx != ry) parent[ry] = rx;
    }
    std::vector<std::size_t> slot(units.size(), kNone);
    Clustering out;
    std::vector<std::size_t> roots;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const std::size_t r = find(parent, u);
        if (slot[r] == kNone) {
            slot[r] = out.size();
            out.emplace_back();
            roots.push_back(r);
        }
        auto& c = out[slot[r]];
        c.insert(c.end(), units[u].members.begin(), units[u].members.end());
    }
    for (auto& c : out) std::sort(c.begin(), c.end());
    // By ascending root index.
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return roots[a] < roots[b]; });
    Clustering sorted;
    sorted.reserve(out.size());
    for (const auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::optional<Clustering> split(const Vectors& vectors, std::span<const float> thresholds, std::size_t min_size,
                                std::size_t cap) {
    for (const float t : thresholds) {
        auto parts = upgma(vectors, cap, t);
        const auto big = std::count_if(parts.begin(), parts.end(), [&](const Cluster& c) { return c.size() >= min_size; });
        if (big >= 2) return parts;
    }
    return std::nullopt;
}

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
            members[best] = members.back();
            members.pop_back();
        }
    }
    return out;
}

std::vector<std::size_t> spread(const Vectors& vectors, std::span<const float> weights, std::size_t k,
                                std::size_t pool_size) {
    const std::size_t n = vectors.size();
    if (n == 0 || k == 0) return {};
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    auto weight = [&](std::size_t i) { return i < weights.size() ? weights[i] : 0.0f; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return total_key(weight(a)) > total_key(weight(b)); });
    order.resize(std::min(std::max(k, pool_size), n));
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
            const float s = similarity(vectors[order[p]], vectors[order[last]]);
            if (s > nearest[p]) nearest[p] = s;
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

Ranking rank_people(VectorView v, std::span<const Anchor> anchors, std::span<const std::int64_t> skip,
                    std::size_t k) {
    Ranking out;
    std::vector<float> sims;
    for (const auto& a : anchors) {
        if (a.vectors.empty() || k == 0) continue;
        if (std::find(skip.begin(), skip.end(), a.person) != skip.end()) continue;
        sims.clear();
        for (const auto& u : a.vectors) sims.push_back(similarity(v, u));
        const std::size_t top = std::min(k, sims.size());
        std::partial_sort(sims.begin(), sims.begin() + std::ptrdiff_t(top), sims.end(),
                          [](float x, float y) { return total_key(x) > total_key(y); });
        float sum = 0;
        for (std::size_t i = 0; i < top; ++i) sum += sims[i];
        out.emplace_back(a.person, sum / float(top));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return total_key(x.second) > total_key(y.second); });
    return out;
}

std::optional<std::int64_t> confident_match(VectorView v, std::span<const Anchor> anchors,
                                            std::span<const std::int64_t> skip) {
    const auto ranked = rank_people(v, anchors, skip, 3);
    if (ranked.empty()) return std::nullopt;
    const float best = ranked[0].second;
    const float margin = ranked.size() > 1 ? best - ranked[1].second : best;
    if (best >= 0.50f && margin >= 0.05f) return ranked[0].first;
    return std::nullopt;
}

}  // namespace vexlo::index::regroup
