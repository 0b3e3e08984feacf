// Text search over the library's stored image vectors: a description's text
// vector ranked against every vector, the best hits stored as the library's
// "text" hits; and the cuts that the search plans apply to ranked hits.
//
// Plain functions; each is safe to run on several threads at once (hits are
// written through the library's writer, the last search to finish wins).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/analysis/vectors.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::analysis::search {

inline constexpr std::size_t kHits = 500;
inline constexpr float kMinimum = 0.20f;
inline constexpr std::size_t kKeptAtMost = 300;
inline constexpr float kStandout = 4.0f;

// A blank text (after trimming) clears the text hits and answers 0; otherwise
// the trimmed text is embedded as it stands, ranked with top_k(k, minimum),
// and the hit ids stored as the text hits. The number of hits, or the
// embedding's or the library's error text (the stored hits then unchanged).
Result<std::size_t> run_with(const index::Db& db, const Embedder& embedder, const std::string& text, std::size_t k,
                             const vectors::VectorList& list, float minimum);

struct Kept {
    std::vector<vectors::Hit> hits;  // best first, at most 300
    std::size_t before = 0;          // hits given
    float bound = 0;
};
Kept keep_above(std::vector<vectors::Hit> hits, float bound);
// keep_above with the look-closely bound of 4 standard deviations.
Kept keep_standouts(std::vector<vectors::Hit> hits);

}  // namespace vexlo::analysis::search
