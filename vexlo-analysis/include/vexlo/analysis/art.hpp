// The artwork check: whether a face is on a painting, a statue, a drawing or
// the like rather than on a real person, judged by the image-text model from
// a square crop around the face against twelve artwork prompts and four
// photograph prompts.
//
// An Index is built once per loaded image-text model and read-only after:
// safe to share between any number of threads.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vexlo/analysis/engines.hpp"

namespace vexlo::analysis::art {

inline constexpr float kArtShare = 0.6f;
inline constexpr std::uint32_t kCropSide = 224;

std::span<const std::string_view> artwork_prompts();     // 12, in order
std::span<const std::string_view> photograph_prompts();  // 4, in order

class Index : public ArtIndex {
public:
    // The artwork prompts, then the photograph prompts, embedded as written;
    // the first failure stops with the embedder's text.
    static Result<std::shared_ptr<const Index>> build(const Embedder& embedder);

    Index(std::vector<std::vector<float>> artwork, std::vector<std::vector<float>> photograph);

    // The share of probability (softmax of 100 x the dot products) that
    // falls on the artwork prompts.
    float art_share(std::span<const float> vector) const;

    Result<bool> is_artwork(const Embedder& embedder, const image::Picture& picture,
                            const std::array<float, 4>& box) const override;

private:
    std::vector<std::vector<float>> artwork_;
    std::vector<std::vector<float>> photograph_;
};

// The face box (x, y, w, h as fractions) cut square with a 0.35 margin,
// scaled to 224 x 224 and embedded: artwork when its art share is 0.6 or
// more. The embedder's error text otherwise.
Result<bool> face_is_art(const Embedder& embedder, const Index& index, const image::Picture& picture,
                         const std::array<float, 4>& box);

}  // namespace vexlo::analysis::art
