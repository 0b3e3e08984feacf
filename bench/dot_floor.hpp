// The floor the vector ranking is measured against: a plain scan of the same
// vectors, dot product and minimum only, built with -O3 -march=native so that
// it runs as fast as this machine's memory lets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexlo::bench {

// Indices of the rows from..to of `data` (rows of `dim` floats) scoring at
// least `minimum` against `query`.
void dot_floor(const float* data, std::size_t dim, std::size_t from, std::size_t to, const float* query, float minimum,
               std::vector<std::uint32_t>& out);

// Every pair similarity (dot product) of the n rows of `data`, each pair
// once, in tiles of rows side by side on `threads` threads: the floor of any
// method that compares every face with every other. Returns a checksum.
double pair_floor(const float* data, std::size_t dim, std::size_t n, unsigned threads);

}  // namespace vexlo::bench
