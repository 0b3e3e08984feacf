// The average-linkage merge tree of clustering units, in two forms: over the
// full matrix of unit similarities, and over only the unit pairs that reach
// a floor, for many units. Both follow the nearest-neighbour chain; merges
// below the floor cannot change a cut at or above it, and a mean of values
// below the floor stays below it, so the second form records exactly the
// merges at or above the floor (up to the rounding of the means it works
// out from the units' sums where the first has the value at hand).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "vexlo/index/people/regroup.hpp"

namespace vexlo::index::regroup {

// A clustering unit: its member indices and the sum of their vectors.
struct Unit {
    std::vector<std::size_t> members;
    std::vector<float> sum;
};

// Unit y joins unit x at mean similarity `sim`.
struct Merge {
    float sim;
    std::size_t x;
    std::size_t y;
};

// A step of the nearest-neighbour chain when b, the nearest unit of its top,
// is not the unit below the top: back to b when the chain holds it (only
// rounding leads there), else b goes on top.
inline void chain_to(std::vector<std::size_t>& chain, std::vector<char>& in_chain, std::size_t b) {
    if (in_chain[b]) {
        while (chain.back() != b) {
            in_chain[chain.back()] = 0;
            chain.pop_back();
        }
    } else {
        chain.push_back(b);
        in_chain[b] = 1;
    }
}

// Every merge of the tree, in the order the chain made them.
std::vector<Merge> dense_merges(const std::vector<Unit>& units);

// The merges at or above `floor`, in the order the chain made them; none
// when the pairs at or above it would take more room than the full matrix.
std::optional<std::vector<Merge>> sparse_merges(const std::vector<Unit>& units, float floor);

}  // namespace vexlo::index::regroup
