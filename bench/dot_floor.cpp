#include "dot_floor.hpp"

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

}  // namespace vexlo::bench
