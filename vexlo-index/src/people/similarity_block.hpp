// Face similarities in blocks: many queries against many targets at once,
// each value bit for bit what regroup::similarity gives for the pair. The
// targets are kept eight to a block with their dimensions interleaved, so
// that one pass computes a query against eight targets in the vector lanes,
// each lane adding its products in exactly the order of the one-pair sum.
// Sets whose vectors differ in length fall back to the one-pair sum.
//
// Not thread-safe for writing; any number of threads may read a Targets
// that nobody changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vexlo/index/people/regroup.hpp"

namespace vexlo::index::regroup {

class Targets {
public:
    // The targets' own copies; `reserve` is a hint of how many will come.
    explicit Targets(std::size_t reserve = 0);

    void clear();
    void push(VectorView v);
    // Target t becomes v, which has the length target t had.
    void set(std::size_t t, VectorView v);
    std::size_t size() const { return starts_.size(); }
    VectorView at(std::size_t t) const { return {values_.data() + starts_[t], lengths_[t]}; }

    // out[q * stride + (t - from)] = similarity(queries[q], target t) for
    // every query and every t in [from, to).
    void sims(std::span<const VectorView> queries, std::size_t from, std::size_t to, float* out,
              std::size_t stride) const;

private:
    bool packs(VectorView query) const { return uniform_ && query.size() == dims_; }
    void pack(std::size_t t);

    std::vector<float> values_;  // the targets one after the other
    std::vector<std::size_t> starts_, lengths_;
    std::size_t dims_ = 0;
    bool uniform_ = true;        // every target has dims_ floats
    std::vector<float> packed_;  // block k: dims_ x 8 floats, dimension-major
};

// The index the plain scan "first one, then each value at least as high as
// the best so far" ends on over row[0, n), with its value; none when there
// is nothing to scan. With `only`, the scan passes over the entries whose
// flag is 0. A NaN is treated exactly as that scan treats it.
std::optional<std::pair<std::size_t, float>> best_of(const float* row, std::size_t n,
                                                     const std::int32_t* only = nullptr);

// Rows of square matrices of floats in huge pages where the system has them:
// the clustering's matrix is walked by columns as well as by rows.
class SquareMatrix {
public:
    explicit SquareMatrix(std::size_t n);
    ~SquareMatrix();
    SquareMatrix(const SquareMatrix&) = delete;
    SquareMatrix& operator=(const SquareMatrix&) = delete;
    float* row(std::size_t r) { return data_ + r * n_; }
    float& at(std::size_t r, std::size_t c) { return data_[r * n_ + c]; }

private:
    std::size_t n_;
    float* data_;
    std::size_t bytes_;
};

}  // namespace vexlo::index::regroup
