// The model interfaces the analysis pipeline works through. A model service
// loads a model and hands one shared object to the pipeline (and to search);
// the pipeline calls it from several worker threads at once, so every
// implementation must be safe for concurrent calls.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/analysis/result.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::analysis {

// The image-text model.
class Embedder {
public:
    virtual ~Embedder() = default;
    // Unit-length image vector of a decoded picture.
    virtual Result<std::vector<float>> embed_image(const image::Picture& picture) const = 0;
    // Unit-length text vector.
    virtual Result<std::vector<float>> embed_text(const std::string& text) const = 0;
    // The version under which vectors are stored ("clip-b32-q8-1").
    virtual std::string version() const = 0;
    // Let up to n image embeddings run at once.
    virtual void grow(std::size_t n) const = 0;
    // Fall back to one image-encoder session.
    virtual void shrink() const = 0;
};

// One detected face: five landmarks (x, y pairs), then the box (x, y, w, h),
// then the score; positions as fractions of the picture's width and height.
struct Face {
    std::array<float, 10> landmarks{};
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float score = 0;
};

// The face detector and recogniser.
class FaceEngine {
public:
    virtual ~FaceEngine() = default;
    // The faces of a decoded picture, best first.
    virtual Result<std::vector<Face>> detect(const image::Picture& picture) const = 0;
    // Unit-length recognition vector of one detected face of that picture.
    virtual Result<std::vector<float>> embed(const image::Picture& picture, const Face& face) const = 0;
    // The version under which faces are stored ("yunet2023mar-sface2021dec-1").
    virtual std::string version() const = 0;
    // How many detector sessions exist now.
    virtual std::size_t parallelism() const = 0;
    virtual void grow(std::size_t n) const = 0;
    virtual void shrink() const = 0;
};

// Machine tags of an image vector, built for one embedder.
class TagIndex {
public:
    virtual ~TagIndex() = default;
    virtual std::vector<std::pair<std::string, float>> tags_for(std::span<const float> vector) const = 0;
};

// The artwork check (painting, statue, print) of a face box on a picture.
class ArtIndex {
public:
    virtual ~ArtIndex() = default;
    virtual Result<bool> is_artwork(const Embedder& embedder, const image::Picture& picture,
                                    const std::array<float, 4>& box) const = 0;
};

// Built for the current embedder before each round of work; an error or no
// index leaves the round without tags or without the artwork check.
Result<std::shared_ptr<const TagIndex>> build_tag_index(const Embedder& embedder,
                                                        const std::vector<std::string>& labels);
Result<std::shared_ptr<const ArtIndex>> build_art_index(const Embedder& embedder);

}  // namespace vexlo::analysis
