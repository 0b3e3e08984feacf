#include "people/similarity_block.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace vexlo::index::regroup {

// The kernels' multiplies and adds stay apart even where the target has a
// fused multiply-add, which rounds once instead of twice.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

constexpr std::size_t kLanes = 8;  // of the pair sum's accumulators, and of a 256-bit register

typedef float Wide __attribute__((vector_size(32)));
typedef int WideMask __attribute__((vector_size(32)));
typedef float Wider __attribute__((vector_size(64)));  // sixteen targets at once where registers hold them

template <class V>
[[gnu::always_inline]] inline void load_wide(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store_wide(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}
template <class V>
constexpr std::size_t kTargetsIn = sizeof(V) / sizeof(float);

// Targets per block: sixteen where the processor has 512-bit registers.
std::size_t block_width() {
    static const std::size_t width = __builtin_cpu_supports("avx512f") ? kTargetsIn<Wider> : kTargetsIn<Wide>;
    return width;
}

// Q queries against one block of W targets (dimension-major, W the lanes of
// V). Lane j of every step is the one-pair sum of target j: the chain of
// lane l of the pair sum's first accumulator (dimensions 16c + l, then the
// half chunk), the chain of its second (16c + 8 + l), the two added, the
// eight added in lane order, then the dimensions past the last eight one by
// one.
template <int Q, class V>
[[gnu::always_inline]] inline void one_block(const float* const* x, std::size_t dims, const float* block,
                                             float (*out)[kTargetsIn<V>]) {
    constexpr std::size_t W = kTargetsIn<V>;
    const std::size_t chunks = dims / 16;
    const bool half = dims % 16 >= 8;
    V acc[Q][kLanes];
    for (std::size_t l = 0; l < kLanes; ++l) {
        V r0[Q], r1[Q];
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q) r0[q] = r1[q] = V{};
        for (std::size_t c = 0; c < chunks; ++c) {
            V t0, t1;
            load_wide(t0, block + (16 * c + l) * W);
            load_wide(t1, block + (16 * c + 8 + l) * W);
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) {
                r0[q] += x[q][16 * c + l] * t0;
                r1[q] += x[q][16 * c + 8 + l] * t1;
            }
        }
        if (half) {
            V t0;
            load_wide(t0, block + (16 * chunks + l) * W);
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q) r0[q] += x[q][16 * chunks + l] * t0;
        }
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q) acc[q][l] = r0[q] + r1[q];
    }
    const std::size_t rest = 16 * chunks + (half ? 8 : 0);
    for (int q = 0; q < Q; ++q) {
        V s{};
        for (std::size_t l = 0; l < kLanes; ++l) s += acc[q][l];
        for (std::size_t i = rest; i < dims; ++i) {
            V t;
            load_wide(t, block + i * W);
            s += x[q][i] * t;
        }
        store_wide(out[q], s);
    }
}

struct BlockJob {
    const float* const* queries;  // nq rows of dims floats
    std::size_t nq, dims;
    const float* packed;
    std::size_t from, to;  // targets
    float* out;
    std::size_t stride;
};

template <int Q, class V>
[[gnu::always_inline]] inline void run_group(const BlockJob& j, std::size_t q0) {
    constexpr std::size_t W = kTargetsIn<V>;
    float tmp[Q][W];
    for (std::size_t k = j.from / W; k * W < j.to; ++k) {
        one_block<Q, V>(j.queries + q0, j.dims, j.packed + k * j.dims * W, tmp);
        const std::size_t lo = std::max(j.from, k * W), hi = std::min(j.to, (k + 1) * W);
        for (int q = 0; q < Q; ++q) {
            float* row = j.out + (q0 + std::size_t(q)) * j.stride - j.from;
            for (std::size_t t = lo; t < hi; ++t) row[t] = tmp[q][t - k * W];
        }
    }
}

template <class V>
[[gnu::always_inline]] inline void run_blocks(const BlockJob& j) {
    std::size_t q = 0;
    for (; q + 4 <= j.nq; q += 4) run_group<4, V>(j, q);
    for (; q < j.nq; ++q) run_group<1, V>(j, q);
}

// The same arithmetic with 256-bit or 512-bit registers where the processor has them.
__attribute__((target("avx512f"))) void run_blocks_avx512(const BlockJob& j) { run_blocks<Wider>(j); }
__attribute__((target("avx2"))) void run_blocks_avx2(const BlockJob& j) { run_blocks<Wide>(j); }
void run_blocks_plain(const BlockJob& j) { run_blocks<Wide>(j); }

void run(const BlockJob& j) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (block_width() == kTargetsIn<Wider>)
        run_blocks_avx512(j);
    else if (avx2)
        run_blocks_avx2(j);
    else
        run_blocks_plain(j);
}

}  // namespace

#if !defined(__clang__)
#pragma GCC pop_options
#endif

Targets::Targets(std::size_t reserve) {
    starts_.reserve(reserve);
    lengths_.reserve(reserve);
}

void Targets::clear() {
    values_.clear();
    starts_.clear();
    lengths_.clear();
    packed_.clear();
    dims_ = 0;
    uniform_ = true;
}

void Targets::pack(std::size_t t) {
    // Empty vectors have nothing to pack (and no block to point into).
    if (!uniform_ || dims_ == 0) return;
    const std::size_t w = block_width();
    const std::size_t need = (t / w + 1) * dims_ * w;
    if (packed_.size() < need) packed_.resize(need, 0.0f);
    float* block = packed_.data() + (t / w) * dims_ * w + t % w;
    const float* v = values_.data() + starts_[t];
    for (std::size_t i = 0; i < dims_; ++i) block[i * w] = v[i];
}

void Targets::push(VectorView v) {
    if (starts_.empty()) dims_ = v.size();
    if (v.size() != dims_) uniform_ = false;
    starts_.push_back(values_.size());
    lengths_.push_back(v.size());
    values_.insert(values_.end(), v.begin(), v.end());
    pack(starts_.size() - 1);
}

void Targets::set(std::size_t t, VectorView v) {
    std::copy_n(v.begin(), std::min(v.size(), lengths_[t]), values_.begin() + std::ptrdiff_t(starts_[t]));
    pack(t);
}

void Targets::sims(std::span<const VectorView> queries, std::size_t from, std::size_t to, float* out,
                   std::size_t stride) const {
    if (from >= to) return;
    std::vector<const float*> run_of;
    for (std::size_t q = 0; q < queries.size();) {
        if (!packs(queries[q]) || dims_ == 0) {
            float* row = out + q * stride;
            for (std::size_t t = from; t < to; ++t) row[t - from] = similarity(queries[q], at(t));
            ++q;
            continue;
        }
        // The packable queries from q on, in one go.
        std::size_t end = q;
        run_of.clear();
        while (end < queries.size() && packs(queries[end])) run_of.push_back(queries[end++].data());
        // Targets a tile at a time, so that each tile stays in cache across the queries.
        constexpr std::size_t kTile = 512;
        for (std::size_t t0 = from; t0 < to; t0 = (t0 / kTile + 1) * kTile) {
            const std::size_t t1 = std::min(to, (t0 / kTile + 1) * kTile);
            run({run_of.data(), run_of.size(), dims_, packed_.data(), t0, t1, out + q * stride + (t0 - from), stride});
        }
        q = end;
    }
}

namespace {

struct Highest {
    float value;
    bool nan;
};

// The highest value of row[0, n) (masked entries aside) and whether any is NaN.
[[gnu::always_inline]] inline Highest highest(const float* row, std::size_t n, const std::int32_t* only) {
    constexpr float kLow = -std::numeric_limits<float>::infinity();
    const Wide low = {kLow, kLow, kLow, kLow, kLow, kLow, kLow, kLow};
    Wide top = low;
    WideMask nan{};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        Wide v;
        load_wide(v, row + i);
        if (only) {
            WideMask keep;
            std::memcpy(&keep, only + i, sizeof keep);
            v = keep ? v : low;
        }
        nan |= v != v;
        top = top > v ? top : v;
    }
    Highest h{kLow, false};
    for (std::size_t l = 0; l < kLanes; ++l) {
        h.nan |= nan[l] != 0;
        h.value = std::max(h.value, top[l]);
    }
    for (; i < n; ++i) {
        if (only && !only[i]) continue;
        h.nan |= std::isnan(row[i]);
        h.value = std::max(h.value, row[i]);
    }
    return h;
}

__attribute__((target("avx2"))) Highest highest_avx2(const float* row, std::size_t n, const std::int32_t* only) {
    return highest(row, n, only);
}
Highest highest_plain(const float* row, std::size_t n, const std::int32_t* only) { return highest(row, n, only); }

}  // namespace

std::optional<std::pair<std::size_t, float>> best_of(const float* row, std::size_t n, const std::int32_t* only) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const Highest h = avx2 ? highest_avx2(row, n, only) : highest_plain(row, n, only);
    if (!h.nan && h.value > -std::numeric_limits<float>::infinity()) {
        // The scan ends on the last index holding the highest value.
        std::size_t j = n;
        while (row[--j] != h.value || (only && !only[j])) {
        }
        return std::pair{j, row[j]};
    }
    std::optional<std::pair<std::size_t, float>> best;
    for (std::size_t j = 0; j < n; ++j) {
        if (only && !only[j]) continue;
        if (!best || row[j] >= best->second) best = std::pair{j, row[j]};
    }
    return best;
}

SquareMatrix::SquareMatrix(std::size_t n) : n_(n) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    bytes_ = std::max<std::size_t>(kHuge, (n * n * sizeof(float) + kHuge - 1) / kHuge * kHuge);
    data_ = static_cast<float*>(std::aligned_alloc(kHuge, bytes_));
    if (!data_) throw std::bad_alloc();
    (void)::madvise(data_, bytes_, MADV_HUGEPAGE);  // a hint: without huge pages it is only slower
}

SquareMatrix::~SquareMatrix() { std::free(data_); }

}  // namespace vexlo::index::regroup
