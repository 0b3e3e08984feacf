// The clustering toolkit of people grouping: similarity of face vectors,
// centroids and the mixed measure, average-linkage clustering under a size
// cap, the split of one set into parts, the review order of loose faces, the
// choice of representative faces, and the ranking of known people for one
// vector. Pure functions over vectors held in memory (borrowed, never
// copied); every tie is broken by a fixed rule, so the same input in the
// same order always gives the same answer. Safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vexlo::index::regroup {

using VectorView = std::span<const float>;
using Vectors = std::vector<VectorView>;
// Indices into the vectors given, ascending.
using Cluster = std::vector<std::size_t>;
using Clustering = std::vector<Cluster>;

// Dot product over the shorter length, summed in 32-bit floats (eight lanes,
// then the lanes in order, then the tail).
float similarity(VectorView a, VectorView b);

// The normalised sum (of the length of the first vector); a zero sum as it is.
std::vector<float> centroid(const Vectors& vectors);

// The share of pairs below 0.363 among at most 300 vectors spread evenly
// over the list; 0 for fewer than two.
float mixed_fraction(const Vectors& vectors);

// The full average-linkage merge tree of the vectors, so that clusterings at
// several thresholds cost one tree. Above max(cap, 2) vectors, faces are
// first gathered under leaders (thresholds 0.90 down to about 0.45) until the
// leaders fit under the cap. Copies share the tree. Above `dense_units`
// units only the merges at or above `floor` are kept, worked out over the
// unit pairs that reach it, so that memory follows those pairs rather than
// the square of the units: a cut below the floor cuts at the floor.
class MergeTree {
public:
    static constexpr std::size_t kDenseUnits = 2048;
    MergeTree(const Vectors& vectors, std::size_t cap, float floor = -std::numeric_limits<float>::infinity(),
              std::size_t dense_units = kDenseUnits);
    // The clusters whose merges are at least `threshold`, listed by their lowest unit.
    Clustering cut(float threshold) const;

private:
    struct Tree;
    std::shared_ptr<const Tree> tree_;
};

// MergeTree(vectors, cap).cut(threshold).
Clustering upgma(const Vectors& vectors, std::size_t cap, float threshold);

// The first threshold whose clustering has at least two parts of
// `min_size` or more gives all its parts; none when no threshold does.
std::optional<Clustering> split(const Vectors& vectors, std::span<const float> thresholds, std::size_t min_size,
                                std::size_t cap);

// Every index once: clusters largest first, each from its most typical
// member onward, always to the nearest remaining one.
std::vector<std::size_t> similarity_order(const Vectors& vectors, std::size_t cap, float threshold);

// At most k indices: among the `pool` heaviest, the one most like the
// centroid of all, then each time the one least like those already chosen.
std::vector<std::size_t> spread(const Vectors& vectors, std::span<const float> weights, std::size_t k,
                                std::size_t pool);

// A known person for ranking: its id and its anchor vectors (borrowed).
struct Anchor {
    std::int64_t person = 0;
    std::span<const std::vector<float>> vectors;
};
// (person, score), best first.
using Ranking = std::vector<std::pair<std::int64_t, float>>;

// Each person not skipped and with vectors scores the mean of its k highest
// similarities to `v`; best first, equal scores in anchor order.
Ranking rank_people(VectorView v, std::span<const Anchor> anchors, std::span<const std::int64_t> skip, std::size_t k);

// The first two of a ranking.
struct TopTwo {
    std::optional<std::pair<std::int64_t, float>> first, second;
};
// For every vector i, the first two of rank_people(vectors[i], anchors,
// skips[i] (none past its end), k), worked out in blocks on up to `threads`
// threads.
std::vector<TopTwo> rank_top_two(const Vectors& vectors, std::span<const Anchor> anchors,
                                 std::span<const std::span<const std::int64_t>> skips, std::size_t k,
                                 std::size_t threads);

// The best-ranked person (k = 3) when it scores at least 0.50 and leads the
// next by at least 0.05 (a lone person leads by its own score).
bool confident(const TopTwo& ranked);
std::optional<std::int64_t> confident_match(VectorView v, std::span<const Anchor> anchors,
                                            std::span<const std::int64_t> skip);

// An integer whose order is the total order of floats (-NaN < -inf < ... <
// -0 < +0 < ... < +inf < +NaN), for sorts that must not meet a NaN unarmed.
std::int32_t total_key(float f);

}  // namespace vexlo::index::regroup
