/*
 * Picks machine tags by comparing a vector with the vectors of short phrases. build_tag_index
 * embeds the labels followed by the distractors, and the resulting Index is constant. tags_for
 * scores a vector against those terms, select turns the scores into probabilities and drops weak
 * ones, and the distractors are left out at the end. They take part so that a photo of something
 * without a label can spend its probability on them rather than on a poor label.
 */
#include "vexlo/analysis/tags.hpp"

#include <algorithm>
#include <cmath>

#include "vexlo/analysis/vectors.hpp"

namespace vexlo::analysis {

namespace tags {

namespace {

constexpr std::string_view kDistractors[] = {
    "ring",
    "jewellery",
    "watch",
    "necklace",
    "hands",
    "feet",
    "face",
    "hair",
    "tattoo",
    "shoes",
    "bag",
    "clothes",
    "furniture",
    "plant",
    "tools",
    "machine",
    "toy animal",
    "insect close-up",
    "reptile",
    "spider",
    "pet",
    "wild animal",
    "sculpture",
    "pattern",
    "texture",
    "logo",
    "poster",
    "box",
    "bottle",
    "plate",
    "cup",
    "window",
    "door",
    "wall",
    "floor",
    "ceiling",
    "bed",
    "chair",
    "table",
    "lamp",
    "mirror",
    "shelf",
    "cables",
    "pavement",
    "an object on a table",
    "an abstract image",
    "a dark photo",
    "an empty room",
};

}  // namespace

std::span<const std::string_view> distractors() { return kDistractors; }

// Gives exp(100 * value) as shares of their sum. Taking the largest value off first keeps exp from
// overflowing and leaves the shares unchanged: 0.30 and 0.28 become 1 and 0.135, so the shares are
// 0.88 and 0.12. One NaN input makes the sum, and with it every share, NaN.
std::vector<float> softmax(std::span<const float> values) {
    std::vector<float> out(values.size());
    if (values.empty()) return out;
    double largest = -INFINITY;
    for (float v : values)
        if (!std::isnan(v)) largest = std::max(largest, double(v));
    double sum = 0;
    std::vector<double> e(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        e[i] = std::exp(100.0 * (double(values[i]) - largest));
        sum += e[i];
    }
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = float(e[i] / sum);
    return out;
}

std::vector<std::pair<std::size_t, float>> select(std::span<const float> similarities, std::size_t limit,
                                                  float min_similarity, float min_probability) {
    std::vector<std::pair<std::size_t, float>> kept;
    if (similarities.empty()) return kept;
    const std::vector<float> p = softmax(similarities);
    std::size_t best = 0;
    // A tie goes to the later index, and a NaN gives way to whatever follows it.
    for (std::size_t i = 1; i < similarities.size(); ++i)
        if (similarities[i] >= similarities[best] || std::isnan(similarities[best])) best = i;
    // The best entry needs to pass the similarity bound alone, so a photo whose probability is
    // spread thinly over many terms can still keep one.
    for (std::size_t i = 0; i < similarities.size(); ++i) {
        if (similarities[i] >= min_similarity && (p[i] >= min_probability || i == best)) kept.emplace_back(i, p[i]);
    }
    // A probability that is not a number sorts last.
    const auto key = [](float v) { return std::isnan(v) ? -INFINITY : v; };
    std::stable_sort(kept.begin(), kept.end(),
                     [&](const auto& a, const auto& b) { return key(a.second) > key(b.second); });
    if (kept.size() > limit) kept.resize(limit);
    return kept;
}

// terms_ and vectors_ run in parallel, and the first label_count_ entries are the labels; with 3
// labels, index 3 is the first distractor.
Index::Index(std::vector<std::string> terms, std::vector<std::vector<float>> vectors, std::size_t label_count)
    : terms_(std::move(terms)), vectors_(std::move(vectors)), label_count_(label_count) {}

Result<std::shared_ptr<const Index>> Index::build_with(const Embedder& embedder, const std::vector<std::string>& labels,
                                                       std::span<const std::string_view> more) {
    std::vector<std::string> terms(labels.begin(), labels.end());
    for (std::string_view d : more) terms.emplace_back(d);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(terms.size());
    for (const std::string& term : terms) {
        auto v = embedder.embed_text("a photo of " + term);
        // One term that cannot be embedded fails the whole build, as a gap would put the vectors
        // out of step with the terms.
        if (!v) return failed("cannot embed \"" + term + "\": " + v.error().log_form());
        vectors.push_back(std::move(*v));
    }
    return std::make_shared<const Index>(std::move(terms), std::move(vectors), labels.size());
}

std::vector<std::pair<std::string, float>> Index::tags_for(std::span<const float> vector) const {
    std::vector<float> similarities(vectors_.size());
    for (std::size_t i = 0; i < vectors_.size(); ++i) similarities[i] = vectors::dot(vector, vectors_[i]);
    std::vector<std::pair<std::string, float>> out;
    // No limit is passed on, because distractors take places in this list; kMostTags counts labels
    // alone.
    for (const auto& [i, p] : select(similarities, kNoLimit, kMinSimilarity, kMinProbability)) {
        if (i >= label_count_) continue;
        out.emplace_back(terms_[i], p);
        if (out.size() == kMostTags) break;
    }
    return out;
}

}  // namespace tags

Result<std::shared_ptr<const TagIndex>> build_tag_index(const Embedder& embedder,
                                                        const std::vector<std::string>& labels) {
    auto built = tags::Index::build_with(embedder, labels, tags::distractors());
    if (!built) return core::fail(built.error());
    return std::shared_ptr<const TagIndex>(std::move(*built));
}

}  // namespace vexlo::analysis
