/*
 * Ranks stored vectors against a query by dot product and returns the best k. The vectors lie end
 * to end in one float array with offsets marking where each ends, so a pass over them reads memory
 * in order. top_k splits that pass across threads, gathers the scores that reach the minimum and
 * sorts only as far as k. Scores equal cosine similarity only when both sides have been through
 * normalize first, which top_k does not do itself.
 */
#include "vexlo/analysis/vectors.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "vexlo/core/threads.hpp"

namespace vexlo::analysis::vectors {

namespace {

// The dot product's kernel: four independent 8-wide accumulators, so the
// pass is bound by memory rather than by the adder's latency. Built for the
// processor at hand where the platform can choose at run time. Not under
// ThreadSanitizer: it instruments the clones' resolver, which the loader runs
// before the sanitizer's runtime has started.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VEXLO_DOT_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VEXLO_DOT_CLONES
#endif

typedef float v8 __attribute__((vector_size(32)));

// Takes 32 floats a round and finishes the rest one at a time: for n = 70, two rounds cover 64 and
// the last loop adds 6. Regrouping the sums can change the low bits of a score.
VEXLO_DOT_CLONES
float dot_kernel(const float* a, const float* b, std::size_t n) {
    v8 s0{}, s1{}, s2{}, s3{};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        v8 a0, a1, a2, a3, b0, b1, b2, b3;
        // memcpy because a and b need not be 32-byte aligned, which dereferencing a v8 pointer
        // would require.
        std::memcpy(&a0, a + i, 32);
        std::memcpy(&a1, a + i + 8, 32);
        std::memcpy(&a2, a + i + 16, 32);
        std::memcpy(&a3, a + i + 24, 32);
        std::memcpy(&b0, b + i, 32);
        std::memcpy(&b1, b + i + 8, 32);
        std::memcpy(&b2, b + i + 16, 32);
        std::memcpy(&b3, b + i + 24, 32);
        s0 += a0 * b0;
        s1 += a1 * b1;
        s2 += a2 * b2;
        s3 += a3 * b3;
    }
    const v8 s = (s0 + s1) + (s2 + s3);
    float sum = 0;
    for (int j = 0; j < 8; ++j) sum += s[j];
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Higher floats give higher keys, NaNs at the two ends.
std::int32_t order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    // For a negative float the shift yields a mask of 0x7fffffff, which flips all bits but the
    // sign, so a larger magnitude gives a lower key: -1 maps above -2. Positive floats keep their
    // bits, and -0 gets key -1, just below +0.
    return bits ^ std::int32_t(std::uint32_t(bits >> 31) >> 1);
}

struct Scored {
    std::size_t index;
    float score;
};

void score_range(std::span<const float> query, const VectorList& list, std::size_t from, std::size_t to, float minimum,
                 std::vector<Scored>& out) {
    for (std::size_t i = from; i < to; ++i) {
        const auto v = list.vector(i);
        const float s = dot_kernel(query.data(), v.data(), std::min(query.size(), v.size()));
        // A NaN score fails this test and is dropped. The position is kept rather than the id
        // because better breaks ties on it.
        if (s >= minimum) out.push_back({i, s});
    }
}

// Best first; equal scores by position, which makes the cut at k the same as
// a stable sort's.
bool better(const Scored& a, const Scored& b) {
    const auto ka = order_key(a.score), kb = order_key(b.score);
    return ka != kb ? ka > kb : a.index < b.index;
}

}  // namespace

void normalize(std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * double(x);
    // Leaves an all-zero or NaN vector as it is instead of dividing by zero. Otherwise {3, 4} has
    // sum 25 and length 5 and becomes {0.6, 0.8}.
    if (!(sum > 0)) return;
    const auto length = float(std::sqrt(sum));
    for (float& x : v) x /= length;
}

float dot(std::span<const float> a, std::span<const float> b) {
    return dot_kernel(a.data(), b.data(), std::min(a.size(), b.size()));
}

VectorList VectorList::from_pairs(std::vector<std::pair<std::int64_t, std::vector<float>>> pairs) {
    VectorList list;
    std::size_t floats = 0;
    for (const auto& p : pairs) floats += p.second.size();
    list.reserve(pairs.size(), floats);
    for (auto& p : pairs) {
        list.add(p.first, p.second);
        // Frees each source vector once copied; clear() would hold on to its capacity until the
        // whole list is done.
        std::vector<float>().swap(p.second);
    }
    return list;
}

void VectorList::reserve(std::size_t vectors, std::size_t floats) {
    ids_.reserve(vectors);
    offsets_.reserve(vectors + 1);
    data_.reserve(floats);
}

void VectorList::add(std::int64_t id, std::span<const float> vector) {
    ids_.push_back(id);
    data_.insert(data_.end(), vector.begin(), vector.end());
    // The new vector's end, so it must be read after the insert.
    offsets_.push_back(data_.size());
}

std::vector<Hit> top_k(std::span<const float> query, const VectorList& list, std::size_t k, float minimum,
                       unsigned threads) {
    const std::size_t n = list.size();
    // At least 4096 vectors per thread: with n = 10000, a request for 8 becomes 2, and a request
    // for 0 becomes 1.
    threads = unsigned(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(n / 4096, 1)));
    std::vector<std::vector<Scored>> parts(threads);
    if (threads == 1) {
        score_range(query, list, 0, n, minimum, parts[0]);
    } else {
        core::side_by_side(threads, "vexlo-rank", [&](std::size_t t) {
            // Neighbouring ranges share their bound, so no vector is missed or scored twice. Each
            // t writes only to parts[t], which needs no lock.
            score_range(query, list, n * t / threads, n * (t + 1) / threads, minimum, parts[t]);
        });
    }
    std::vector<Scored> all;
    if (threads == 1) {
        all = std::move(parts[0]);
    } else {
        std::size_t total = 0;
        for (const auto& p : parts) total += p.size();
        all.reserve(total);
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    }
    const std::size_t keep = std::min(k, all.size());
    // better never ties two different positions, so the result does not depend on the number of
    // threads.
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(keep), all.end(), better);
    std::vector<Hit> hits;
    hits.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) hits.push_back({list.id(all[i].index), all[i].score});
    return hits;
}

// Comparing keys rather than floats keeps the order consistent even with NaNs, which would break a
// plain float comparison. Equal scores stay in their given order.
void sort_best_first(std::vector<Hit>& hits) {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Hit& a, const Hit& b) { return order_key(a.score) > order_key(b.score); });
}

}  // namespace vexlo::analysis::vectors
