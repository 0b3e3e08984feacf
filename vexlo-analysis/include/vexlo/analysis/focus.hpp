// Look-closely scoring: whether a phrase names something small inside a
// picture. Several crops of the picture are scored against the phrase and
// against a background of the ordinary vocabulary labels; the score is how
// many standard deviations the phrase stands above that background in the
// crop where it stands out most.
//
// Plain functions over a shared embedder; safe from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::analysis::focus {

inline constexpr std::uint32_t kLargestSide = 896;

// Text vectors of "a photo of {label}" for every vocabulary label but the
// phrase itself (ASCII letter case ignored).
struct Background {
    std::vector<std::vector<float>> vectors;
    static Result<Background> build(const Embedder& embedder, std::string_view phrase);
};

// "a photo of {}", "a picture of {}" and the phrase itself, summed and
// normalised.
Result<std::vector<float>> phrase_vector(const Embedder& embedder, std::string_view phrase);

// 0, span / 2 and span, without repeats.
std::vector<std::uint32_t> starts(std::uint32_t span);

// The whole picture padded to a square, the largest squares along its longer
// side, then the half-size squares; at most 896 pixels on a side.
std::vector<image::Picture> views(const image::Picture& picture);

// The best score over the views: standard deviations above the background's
// mean when the background has 8 or more vectors, else the plain similarity.
Result<float> closest_look(const Embedder& embedder, std::span<const float> phrase, const Background& background,
                           const image::Picture& picture);

}  // namespace vexlo::analysis::focus
