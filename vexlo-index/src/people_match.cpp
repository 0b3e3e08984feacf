/*
 * Turns the stored face vectors into one set of anchors per person and scores other faces against
 * them. anchors_of reads and trims the sets, anchor_refs wraps them in pointers, rank_people gives
 * every usable person a score, and confident_match accepts the leader or nobody. Nothing is kept
 * between calls, so the caller owns the anchors and decides when to read them again.
 */
#include "people_match.hpp"

#include <algorithm>
#include <cmath>

#include "links.hpp"
#include "vexlo/index/vector_blob.hpp"

namespace vexlo::index::people {

namespace {

// Sums in double and scales the result to length 1, so a person with many faces gets no longer a
// centroid than one with few. A shorter vector counts as zero in the places it lacks, and a zero
// sum stays a zero vector instead of dividing by zero.
std::vector<float> centroid(const std::vector<std::vector<float>>& vectors) {
    std::vector<double> sum;
    for (const auto& v : vectors) {
        if (sum.size() < v.size()) sum.resize(v.size(), 0.0);
        for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
    }
    double norm = 0;
    for (double x : sum) norm += x * x;
    norm = std::sqrt(norm);
    std::vector<float> out(sum.size());
    for (std::size_t i = 0; i < sum.size(); ++i) out[i] = norm > 0 ? float(sum[i] / norm) : 0.0f;
    return out;
}

// The faces nearest the centroid speak for the person; outliers (a wrong
// confirmation) do not.
void trim(std::vector<std::vector<float>>& vectors) {
    const std::size_t n = vectors.size();
    if (n > 9) {
        const auto c = centroid(vectors);
        std::vector<std::pair<float, std::size_t>> order;
        for (std::size_t i = 0; i < n; ++i) order.emplace_back(similarity(vectors[i], c), i);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Rounds up: of 10 faces 0.85 * 10 = 8.5 keeps 9. Sets of 9 or fewer never get here.
        const std::size_t keep = std::max<std::size_t>(1, std::size_t(std::ceil(0.85 * double(n))));
        order.resize(keep);
        // Back to the order the faces came in, since sorting by similarity was only for choosing
        // them and the sampling below should spread over that order.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        std::vector<std::vector<float>> kept;
        for (const auto& [sim, i] : order) kept.push_back(std::move(vectors[i]));
        vectors = std::move(kept);
    }
    const std::size_t m = vectors.size();
    if (m > 200) {
        // Takes evenly spaced faces: 300 faces are first trimmed to 255, the step is 1.275, and
        // the indices run 0, 1, 2, 3, 5 up to 253.
        const float step = float(m) / 200.0f;
        std::vector<std::vector<float>> sampled;
        for (std::size_t i = 0; i < 200; ++i) sampled.push_back(vectors[std::size_t(float(i) * step)]);
        vectors = std::move(sampled);
    }
}

}  // namespace

// A plain dot product, which equals the cosine only when both vectors have length 1; nothing here
// scales them. Vectors of different lengths are compared over the shorter one.
float similarity(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

core::Result<Anchors> anchors_of(sql::Connection& conn, bool named_only) {
    auto st = conn.cached(named_only ? "SELECT f.person_id, f.embedding FROM faces f JOIN people p ON p.id = f.person_id "
                                       "WHERE p.confirmed = 1 AND f.confirmed = 1 AND p.name IS NOT NULL "
                                       "AND p.hidden = 0 ORDER BY f.person_id, f.id"
                                     : "SELECT f.person_id, f.embedding FROM faces f JOIN people p ON p.id = f.person_id "
                                       "WHERE p.confirmed = 1 AND f.confirmed = 1 ORDER BY f.person_id, f.id");
    if (!st) return core::fail(st.error());
    Anchors out;
    auto s = each_row(*st, [&] {
        const std::int64_t person = st->int64(0);
        // Comparing with the last person alone is enough because both queries order by person_id;
        // without that order a person would appear several times.
        if (out.empty() || out.back().first != person) out.emplace_back(person, std::vector<std::vector<float>>{});
        out.back().second.push_back(blob_vector(st->blob(1)));
    });
    if (!s) return core::fail(s.error());
    for (auto& [person, vectors] : out) trim(vectors);
    return out;
}

// The result points into `anchors`, which must outlive it and stay unchanged; passing a temporary
// would leave dangling pointers.
std::vector<Anchor> anchor_refs(const Anchors& anchors) {
    std::vector<Anchor> out;
    out.reserve(anchors.size());
    for (const auto& [person, vectors] : anchors) out.push_back(Anchor{person, &vectors});
    return out;
}

core::Result<std::unordered_map<std::int64_t, std::vector<std::int64_t>>> rejections_of(sql::Connection& conn) {
    auto st = conn.cached("SELECT face_id, person_id FROM face_rejections");
    if (!st) return core::fail(st.error());
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> out;
    auto s = each_row(*st, [&] { out[st->int64(0)].push_back(st->int64(1)); });
    if (!s) return core::fail(s.error());
    return out;
}

// k must be at least 1, as the mean divides by the number taken. People in `skip` or without
// vectors are left out, so the result can be empty.
std::vector<std::pair<std::int64_t, float>> rank_people(std::span<const float> v, const std::vector<Anchor>& anchors,
                                                        const std::vector<std::int64_t>& skip, std::size_t k) {
    std::vector<std::pair<std::int64_t, float>> out;
    std::vector<float> sims;
    for (const auto& a : anchors) {
        if (!a.vectors || a.vectors->empty()) continue;
        if (std::find(skip.begin(), skip.end(), a.person) != skip.end()) continue;
        sims.clear();
        for (const auto& u : *a.vectors) sims.push_back(similarity(v, u));
        std::sort(sims.begin(), sims.end(), std::greater<>());
        // A person with fewer than k anchors is averaged over those there are: with k 3,
        // similarities 0.6 and 0.4 score 0.5.
        const std::size_t top = std::min(k, sims.size());
        float sum = 0;
        for (std::size_t i = 0; i < top; ++i) sum += sims[i];
        out.emplace_back(a.person, sum / float(top));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::optional<std::int64_t> confident_match(std::span<const float> v, const std::vector<Anchor>& anchors,
                                            const std::vector<std::int64_t>& skip) {
    const auto ranked = rank_people(v, anchors, skip, 3);
    if (ranked.empty()) return std::nullopt;
    const float best = ranked[0].second;
    // With a single candidate the margin is the score itself, so only the 0.50 limit decides. With
    // two, 0.62 against 0.58 is refused and 0.62 against 0.55 accepted.
    const float margin = ranked.size() > 1 ? best - ranked[1].second : best;
    if (best >= 0.50f && margin >= 0.05f) return ranked[0].first;
    return std::nullopt;
}

}  // namespace vexlo::index::people
