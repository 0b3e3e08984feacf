#include "dot_floor.hpp"

#include <algorithm>
#include <thread>

namespace vexlo::bench {

void dot_floor(const float* data, std::size_t dim, std::size_t from, std::size_t to, const float* query, float minimum,
               std::vector<std::uint32_t>& out) {
    for (std::size_t i = from; i < to; ++i) {
        const float* v = data + i * dim;
        float s = 0;
#pragma omp simd reduction(+ : s)
        for (std::size_t j = 0; j < dim; ++j) s += v[j] * query[j];
        if (s >= minimum) out.push_back(std::uint32_t(i));
    }
}

namespace {

constexpr std::size_t kTile = 64;
constexpr std::size_t kPanel = 16;

// The rows j of tile `tj` packed dimension-major in panels of sixteen rows
// (missing rows as zeros), so that sixteen similarities grow side by side.
void pack(const float* data, std::size_t dim, std::size_t n, std::size_t tj, std::vector<float>& out) {
    const std::size_t j0 = tj * kTile;
    out.assign(kTile * dim, 0.0f);
    for (std::size_t k = 0; k < kTile && j0 + k < n; ++k)
        for (std::size_t d = 0; d < dim; ++d)
            out[(k / kPanel) * dim * kPanel + d * kPanel + k % kPanel] = data[(j0 + k) * dim + d];
}

// The similarities of the rows of tile `ti` with the packed rows, four rows
// by sixteen at a time (the diagonal tiles whole: a few pairs twice).
double tile_pairs(const float* data, std::size_t dim, std::size_t n, std::size_t ti, const std::vector<float>& packed) {
    const std::size_t i0 = ti * kTile, i1 = std::min(n, i0 + kTile);
    double sum = 0;
    for (std::size_t p = 0; p < kTile / kPanel; ++p) {
        const float* b = packed.data() + p * dim * kPanel;
        for (std::size_t i = i0; i < i1; i += 4) {
            const float* a0 = data + i * dim;
            const float* a1 = data + std::min(i + 1, i1 - 1) * dim;
            const float* a2 = data + std::min(i + 2, i1 - 1) * dim;
            const float* a3 = data + std::min(i + 3, i1 - 1) * dim;
            float s0[kPanel] = {}, s1[kPanel] = {}, s2[kPanel] = {}, s3[kPanel] = {};
            for (std::size_t d = 0; d < dim; ++d) {
                const float* bd = b + d * kPanel;
#pragma omp simd
                for (std::size_t k = 0; k < kPanel; ++k) {
                    s0[k] += a0[d] * bd[k];
                    s1[k] += a1[d] * bd[k];
                    s2[k] += a2[d] * bd[k];
                    s3[k] += a3[d] * bd[k];
                }
            }
            for (std::size_t k = 0; k < kPanel; ++k) sum += double(s0[k] + s1[k] + s2[k] + s3[k]);
        }
    }
    return sum;
}

}  // namespace

double pair_floor(const float* data, std::size_t dim, std::size_t n, unsigned threads) {
    threads = std::max(threads, 1u);
    const std::size_t tiles = (n + kTile - 1) / kTile;
    std::vector<double> sums(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Row tiles dealt out in turn, so that every thread gets long and short rows of the triangle.
            std::vector<float> packed;
            for (std::size_t ti = t; ti < tiles; ti += threads) {
                for (std::size_t tj = ti; tj < tiles; ++tj) {
                    pack(data, dim, n, tj, packed);
                    sums[t] += tile_pairs(data, dim, n, ti, packed);
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    double total = 0;
    for (const double s : sums) total += s;
    return total;
}

}  // namespace vexlo::bench
