// Automatic tags: an image vector compared with the text vectors of the tag
// vocabulary ("a photo of {label}") and of 48 distractor terms that only take
// probability away; at most five labels with their probabilities.
//
// An Index is built once per loaded image-text model and read-only after:
// safe to share between any number of threads.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/analysis/engines.hpp"

namespace vexlo::analysis::tags {

inline constexpr std::size_t kMostTags = 5;
inline constexpr float kMinSimilarity = 0.22f;
inline constexpr float kMinProbability = 0.15f;
inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The 48 terms that are never given as tags, in order.
std::span<const std::string_view> distractors();

// exp(100 (v - largest)) over its sum; the largest ignores NaN values.
std::vector<float> softmax(std::span<const float> values);

// Positions with similarity >= min_similarity and probability (the softmax
// of all similarities) >= min_probability, or that are the best similarity
// (the last of equals); most probable first, position order among equals;
// at most `limit`. (position, probability) pairs.
std::vector<std::pair<std::size_t, float>> select(std::span<const float> similarities, std::size_t limit,
                                                  float min_similarity, float min_probability);

class Index : public TagIndex {
public:
    // Embeds "a photo of {term}" for every label, then every distractor; the
    // first failure stops with "cannot embed "{term}": {error}".
    static Result<std::shared_ptr<const Index>> build_with(const Embedder& embedder,
                                                           const std::vector<std::string>& labels,
                                                           std::span<const std::string_view> distractors);

    // Terms are the labels, then the distractors; one vector per term.
    Index(std::vector<std::string> terms, std::vector<std::vector<float>> vectors, std::size_t label_count);

    // Up to five (label, probability) pairs, best first.
    std::vector<std::pair<std::string, float>> tags_for(std::span<const float> vector) const override;

private:
    std::vector<std::string> terms_;
    std::vector<std::vector<float>> vectors_;
    std::size_t label_count_;
};

}  // namespace vexlo::analysis::tags
