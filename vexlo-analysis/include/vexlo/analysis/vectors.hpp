// Vectors of the image-text model: unit-length normalising, dot products over
// the shorter length, and the ranking of a whole library's stored vectors
// against one query (`top_k`).
//
// VectorList keeps every vector in one block of floats, so a search is one
// linear pass over memory. It is read-only once built and may be shared by
// any number of searches at once.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vexlo::analysis::vectors {

// Divides by the length when it is above 0 (an all-zero vector stays so).
void normalize(std::vector<float>& v);
// Over the shorter of the two lengths.
float dot(std::span<const float> a, std::span<const float> b);

struct Hit {
    std::int64_t id = 0;
    float score = 0;
    bool operator==(const Hit&) const = default;
};

class VectorList {
public:
    VectorList() = default;
    // Takes the pairs apart as it copies them, so the two forms are never
    // both whole in memory.
    static VectorList from_pairs(std::vector<std::pair<std::int64_t, std::vector<float>>> pairs);

    void reserve(std::size_t vectors, std::size_t floats);
    void add(std::int64_t id, std::span<const float> vector);

    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    std::int64_t id(std::size_t i) const { return ids_[i]; }
    std::span<const float> vector(std::size_t i) const {
        return {data_.data() + offsets_[i], data_.data() + offsets_[i + 1]};
    }

private:
    std::vector<std::int64_t> ids_;
    std::vector<std::size_t> offsets_{0};
    std::vector<float> data_;
};

// Hits scoring at least `minimum`, best first, at most k; equal scores keep
// the list's order. `threads` above 1 splits the pass over that many threads,
// each joined before the answer.
std::vector<Hit> top_k(std::span<const float> query, const VectorList& list, std::size_t k, float minimum,
                       unsigned threads = 1);

// Best first, equal scores in their given order, under the total order of
// floats (so a NaN cannot upset the sort).
void sort_best_first(std::vector<Hit>& hits);

}  // namespace vexlo::analysis::vectors
