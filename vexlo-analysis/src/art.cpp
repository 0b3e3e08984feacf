/*
 * Decides whether a face in a picture belongs to an artwork or to a real person, by comparing the
 * face's image vector with text vectors of two prompt lists. Index::build embeds both lists once;
 * after that face_is_art crops the face, embeds the crop and asks art_share how much of the
 * probability falls on the artwork prompts. The prompts and the crop must go through the same
 * embedder, since their vectors are compared directly.
 */
#include "vexlo/analysis/art.hpp"

#include <algorithm>
#include <cmath>

#include "vexlo/analysis/face_crop.hpp"
#include "vexlo/analysis/vectors.hpp"

namespace vexlo::analysis {

namespace art {

namespace {

constexpr std::string_view kArtwork[] = {
    "a painting of a person",
    "an oil painting portrait",
    "an old master portrait painting in a museum",
    "a renaissance painting of a face",
    "a drawing of a face",
    "a statue of a person",
    "a sculpture of a head",
    "a cartoon illustration of a person",
    "a toy figure or doll face",
    "a carved mask or figurine",
    "a mural of a face",
    "a mosaic of a person",
};
constexpr std::string_view kPhotograph[] = {
    "a photo of a real person",
    "a selfie of a person",
    "a candid photograph of a person's face",
    "a close-up photo of a person smiling",
};

// Keeps the order of the prompts and stops at the first failure, so an index is built from
// complete lists or not at all.
Result<std::vector<std::vector<float>>> embed_all(const Embedder& embedder, std::span<const std::string_view> prompts) {
    std::vector<std::vector<float>> out;
    for (std::string_view prompt : prompts) {
        auto v = embedder.embed_text(std::string(prompt));
        if (!v) return core::fail(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

}  // namespace

std::span<const std::string_view> artwork_prompts() { return kArtwork; }
std::span<const std::string_view> photograph_prompts() { return kPhotograph; }

Index::Index(std::vector<std::vector<float>> artwork, std::vector<std::vector<float>> photograph)
    : artwork_(std::move(artwork)), photograph_(std::move(photograph)) {}

Result<std::shared_ptr<const Index>> Index::build(const Embedder& embedder) {
    auto artwork = embed_all(embedder, kArtwork);
    if (!artwork) return core::fail(artwork.error());
    auto photograph = embed_all(embedder, kPhotograph);
    if (!photograph) return core::fail(photograph.error());
    return std::make_shared<const Index>(std::move(*artwork), std::move(*photograph));
}

// Softmax over the similarities to all prompts, summed over the artwork ones. With the 12 artwork
// and 4 photograph prompts all equally similar, the share is 12/16 = 0.75.
float Index::art_share(std::span<const float> vector) const {
    std::vector<double> logits;
    for (const auto* list : {&artwork_, &photograph_})
        for (const auto& prompt : *list) logits.push_back(100.0 * double(vectors::dot(vector, prompt)));
    // Without any prompts there is no largest value to take.
    if (logits.empty()) return 0.f;
    const double largest = *std::max_element(logits.begin(), logits.end());
    double art = 0, all = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        // Subtracting the largest makes the best prompt's term 1 and the others smaller, so the
        // sum cannot overflow or vanish. A prompt 0.01 less similar than the best gets exp(-1),
        // about 0.37.
        const double e = std::exp(logits[i] - largest);
        all += e;
        // The artwork logits were pushed first, so an index below artwork_.size() is an artwork
        // prompt.
        if (i < artwork_.size()) art += e;
    }
    // A NaN in the vector makes the sum NaN, which fails this test and gives 0.
    return all > 0 ? float(art / all) : 0.f;
}

Result<bool> Index::is_artwork(const Embedder& embedder, const image::Picture& picture,
                               const std::array<float, 4>& box) const {
    return face_is_art(embedder, *this, picture, box);
}

Result<bool> face_is_art(const Embedder& embedder, const Index& index, const image::Picture& picture,
                         const std::array<float, 4>& box) {
    const image::Picture crop = people::crop_square(picture, kCropSide, box[0], box[1], box[2], box[3], 0.35f);
    auto v = embedder.embed_image(crop);
    if (!v) return core::fail(v.error());
    return index.art_share(*v) >= kArtShare;
}

}  // namespace art

Result<std::shared_ptr<const ArtIndex>> build_art_index(const Embedder& embedder) {
    auto built = art::Index::build(embedder);
    if (!built) return core::fail(built.error());
    // Rewrapped because the caller's result holds a pointer to the base class ArtIndex.
    return std::shared_ptr<const ArtIndex>(std::move(*built));
}

}  // namespace vexlo::analysis
