/*
 * Merges per-frame vectors, tags and faces into a single result for a video. The three functions
 * are independent of each other and share no state. Each gives a repeatable order or value for the
 * same input, with ties settled by label or by input position.
 */
#include "video_sum.hpp"

#include <algorithm>
#include <cmath>

namespace vexlo::analysis::video_sum {

namespace {

float dot(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

}  // namespace

// The first vector sets the length, and vectors of another length are skipped. The sum is scaled
// straight to unit length, since dividing by the count first would not change its direction: {1,
// 0} and {0, 1} sum to {1, 1} and give about {0.707, 0.707}. Nothing is returned for empty input
// or a sum of zero.
std::optional<std::vector<float>> mean_unit(const std::vector<std::vector<float>>& vectors) {
    if (vectors.empty() || vectors.front().empty()) return std::nullopt;
    const std::size_t d = vectors.front().size();
    std::vector<double> sum(d, 0.0);
    for (const auto& v : vectors) {
        if (v.size() != d) continue;
        for (std::size_t i = 0; i < d; ++i) sum[i] += v[i];
    }
    double norm = 0;
    for (double x : sum) norm += x * x;
    if (norm == 0) return std::nullopt;
    norm = std::sqrt(norm);
    std::vector<float> out(d);
    for (std::size_t i = 0; i < d; ++i) out[i] = float(sum[i] / norm);
    return out;
}

std::vector<std::pair<std::string, float>> merge_tags(
    const std::vector<std::vector<std::pair<std::string, float>>>& lists) {
    std::vector<std::pair<std::string, float>> out;
    for (const auto& list : lists) {
        for (const auto& [label, p] : list) {
            auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == label; });
            if (it == out.end()) {
                out.emplace_back(label, p);
            } else {
                // A label's scores are not added up: 0.4 in one frame and 0.9 in another give 0.9.
                it->second = std::max(it->second, p);
            }
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    return out;
}

std::vector<std::pair<std::size_t, core::NewFace>> one_face_per_person(
    const std::vector<std::pair<std::size_t, core::NewFace>>& faces) {
    std::vector<std::size_t> order(faces.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Score times area, so a 0.8 face of 0.3 by 0.3 (0.072) goes ahead of a 0.9 face of 0.2 by 0.2
    // (0.036).
    auto prominence = [&](std::size_t i) { return faces[i].second.score * faces[i].second.w * faces[i].second.h; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return prominence(a) > prominence(b); });
    std::vector<std::size_t> kept;
    for (const std::size_t i : order) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](std::size_t k) {
            // Faces are compared only with those already kept, which are at least as prominent, so
            // the first of a group stands for it. The frame number plays no part. An empty
            // embedding gives 0 and never matches.
            return dot(faces[i].second.embedding, faces[k].second.embedding) >= 0.45f;
        });
        if (!seen) kept.push_back(i);
    }
    // Sorting the indices brings back input order after the pass by prominence.
    std::sort(kept.begin(), kept.end());
    std::vector<std::pair<std::size_t, core::NewFace>> out;
    for (const std::size_t i : kept) out.push_back(faces[i]);
    return out;
}

}  // namespace vexlo::analysis::video_sum
