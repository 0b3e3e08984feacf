// The face detector's steps around its model run: the 640 x 640 letterboxed
// input, the decoding of its twelve outputs (class score, objectness, box and
// five landmarks per anchor, for strides 8, 16 and 32), non-maximum
// suppression, and the faces as fractions of the picture. Pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vexlo/analysis/engines.hpp"
#include "vexlo/image/picture.hpp"

namespace vexlo::analysis::yunet {

inline constexpr std::uint32_t kSide = 640;
inline constexpr std::array<std::uint32_t, 3> kStrides{8, 16, 32};
inline constexpr float kScoreThreshold = 0.6f;
inline constexpr float kOverlap = 0.3f;
inline constexpr float kFaceScore = 0.85f;
inline constexpr float kFaceSide = 26.f;

// The picture scaled to fit 640 x 640 (triangle filter) in the top-left
// corner of a black canvas, as planes blue, green, red of values 0 to 255,
// and the scaled size.
struct Letterbox {
    std::vector<float> planes;  // 3 x 640 x 640
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
Letterbox letterbox(const image::Picture& picture);

// A raw result in canvas pixels: landmarks (x, y of the left eye, right eye,
// nose tip, left and right mouth corner, as the picture shows them), box, score.
struct Detection {
    std::array<float, 10> landmarks{};
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    float score = 0;
};

// The four outputs of each stride, in stride order 8, 16, 32.
struct Outputs {
    std::array<std::span<const float>, 3> cls;
    std::array<std::span<const float>, 3> obj;
    std::array<std::span<const float>, 3> bbox;
    std::array<std::span<const float>, 3> kps;
};

// Values each output of a stride must hold at least: anchors x (1, 1, 4, 10).
std::size_t anchors(std::uint32_t stride);

// Every anchor scoring at least `threshold`, stride by stride, anchor by anchor.
// Outputs must hold the anchor grid (see `anchors`).
std::vector<Detection> decode(const Outputs& outputs, float threshold);

// Intersection over union; 0 when the union is not positive.
float overlap(const Detection& a, const Detection& b);

// Highest score first (decoding order among equals), each kept unless it
// overlaps a kept one by `limit` or more.
std::vector<Detection> nms(std::vector<Detection> detections, float limit);

// Detections scoring 0.85 or more whose larger side is 26 canvas pixels or
// more, as fractions of the scaled picture (`width` x `height`), clamped to
// [0, 1], best first.
std::vector<Face> to_faces(const std::vector<Detection>& detections, std::uint32_t width, std::uint32_t height);

}  // namespace vexlo::analysis::yunet
