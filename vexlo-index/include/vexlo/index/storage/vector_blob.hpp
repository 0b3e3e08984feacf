// Vectors of 32-bit floats as stored in the library: little-endian, 4 bytes
// per value, no header. Pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vexlo::index {

static_assert(std::endian::native == std::endian::little, "vector BLOBs are written in the machine's byte order");

inline std::vector<unsigned char> vector_blob(std::span<const float> v) {
    std::vector<unsigned char> out(v.size() * 4);
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// Whole 4-byte groups only; a shorter remainder is ignored.
inline std::vector<float> blob_vector(std::span<const unsigned char> b) {
    std::vector<float> out(b.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

}  // namespace vexlo::index
