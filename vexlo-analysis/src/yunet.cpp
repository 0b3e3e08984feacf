/*
 * Prepares a picture for a face detector and turns the detector's raw outputs into faces.
 * letterbox scales the picture into a square input, decode turns the outputs into boxes in that
 * square's pixels, nms drops boxes that overlap a better one, and to_faces converts the rest to
 * fractions of the picture. to_faces needs the width and height that letterbox reports, not the
 * original picture's, because detections are measured in the scaled size.
 */
#include "vexlo/analysis/yunet.hpp"

#include <algorithm>
#include <cmath>

#include "vexlo/image/resample.hpp"

namespace vexlo::analysis::yunet {

namespace {

constexpr std::size_t kPlane = std::size_t(kSide) * kSide;

std::uint32_t scaled_side(std::uint32_t side, double scale) {
    // The lower bound of 1 keeps a very thin picture from rounding to a side of zero.
    return std::uint32_t(std::clamp(std::round(scale * double(side)), 1.0, double(kSide)));
}

// NaN needs its own case, since std::clamp would pass it through.
float clamp01(float v) { return std::isnan(v) ? 0.f : std::clamp(v, 0.f, 1.f); }

}  // namespace

Letterbox letterbox(const image::Picture& picture) {
    Letterbox out;
    out.planes.assign(3 * kPlane, 0.f);
    if (picture.width == 0 || picture.height == 0 || !picture.valid()) {
        // A size of 1 by 1 with blank planes stands for an unusable picture.
        out.width = out.height = 1;
        return out;
    }
    const double scale = double(kSide) / double(std::max(picture.width, picture.height));
    out.width = scaled_side(picture.width, scale);
    out.height = scaled_side(picture.height, scale);
    image::Picture scaled = image::resample::resize(picture, out.width, out.height, image::resample::Filter::Triangle);
    if (scaled.layout != image::PixelLayout::Rgb8) scaled = image::to_rgb8(std::move(scaled));
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t* row = scaled.pixels.data() + std::size_t(y) * scaled.row_bytes();
        const std::size_t at = std::size_t(y) * kSide;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // Planes are filled blue, green, red from RGB bytes, with values left at 0 to 255. The
            // picture sits at the top left, and the area to its right and below stays zero.
            out.planes[at + x] = float(row[3 * x + 2]);
            out.planes[kPlane + at + x] = float(row[3 * x + 1]);
            out.planes[2 * kPlane + at + x] = float(row[3 * x]);
        }
    }
    return out;
}

std::size_t anchors(std::uint32_t stride) {
    const std::size_t cols = kSide / stride;
    return cols * cols;
}

// Needs, for each stride with n anchors, n values in cls and obj, 4n in bbox and 10n in kps.
std::vector<Detection> decode(const Outputs& outputs, float threshold) {
    std::vector<Detection> out;
    for (std::size_t i = 0; i < kStrides.size(); ++i) {
        const float s = float(kStrides[i]);
        const std::uint32_t cols = kSide / kStrides[i];
        const std::size_t n = anchors(kStrides[i]);
        const auto& cls = outputs.cls[i];
        const auto& obj = outputs.obj[i];
        const auto& box = outputs.bbox[i];
        const auto& kps = outputs.kps[i];
        for (std::size_t k = 0; k < n; ++k) {
            // The geometric mean of the two scores: 0.9 and 0.4 give 0.6.
            const float score = std::sqrt(clamp01(cls[k]) * clamp01(obj[k]));
            if (!(score >= threshold)) continue;
            const float col = float(k % cols);
            const float row = float(k / cols);
            Detection d;
            d.w = std::exp(box[4 * k + 2]) * s;
            d.h = std::exp(box[4 * k + 3]) * s;
            // The box output is a centre offset in grid cells, turned into a left edge. With
            // stride 8, column 3, offset 0.5 and a width output of 0, the width is 8, the centre
            // 28 and the left edge 24.
            d.x = (box[4 * k] + col) * s - d.w / 2;
            d.y = (box[4 * k + 1] + row) * s - d.h / 2;
            for (std::size_t j = 0; j < 5; ++j) {
                d.landmarks[2 * j] = (kps[10 * k + 2 * j] + col) * s;
                d.landmarks[2 * j + 1] = (kps[10 * k + 2 * j + 1] + row) * s;
            }
            d.score = score;
            out.push_back(d);
        }
    }
    return out;
}

// Intersection over union: two 10 by 10 boxes shifted by 5 in one direction share 50 of 150, about
// 0.33. Boxes without area give 0 rather than a division by zero.
float overlap(const Detection& a, const Detection& b) {
    const float w = std::max(0.f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
    const float h = std::max(0.f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
    const float inter = w * h;
    const float united = a.w * a.h + b.w * b.h - inter;
    return united > 0 ? inter / united : 0.f;
}

std::vector<Detection> nms(std::vector<Detection> detections, float limit) {
    // Best first, so a box can only be dropped in favour of one scoring at least as high.
    std::stable_sort(detections.begin(), detections.end(),
                     [](const Detection& a, const Detection& b) { return a.score > b.score; });
    std::vector<Detection> kept;
    for (const Detection& d : detections) {
        const bool covered =
            std::any_of(kept.begin(), kept.end(), [&](const Detection& k) { return overlap(d, k) >= limit; });
        if (!covered) kept.push_back(d);
    }
    return kept;
}

std::vector<Face> to_faces(const std::vector<Detection>& detections, std::uint32_t width, std::uint32_t height) {
    const float fw = float(std::max(width, 1u));
    const float fh = float(std::max(height, 1u));
    std::vector<Face> out;
    for (const Detection& d : detections) {
        // The size test is in input pixels, so it must come before the division, and the longer
        // side alone has to pass.
        if (!(d.score >= kFaceScore) || !(std::max(d.w, d.h) >= kFaceSide)) continue;
        Face f;
        for (std::size_t j = 0; j < 5; ++j) {
            f.landmarks[2 * j] = clamp01(d.landmarks[2 * j] / fw);
            f.landmarks[2 * j + 1] = clamp01(d.landmarks[2 * j + 1] / fh);
        }
        f.x = clamp01(d.x / fw);
        f.y = clamp01(d.y / fh);
        // Width is taken between clamped edges so that the face stays inside the picture: with fw
        // = 100, x = -10 and w = 50 give f.x = 0 and f.w = 0.4, not 0.5.
        f.w = clamp01((d.x + d.w) / fw) - f.x;
        f.h = clamp01((d.y + d.h) / fh) - f.y;
        f.score = d.score;
        out.push_back(f);
    }
    std::stable_sort(out.begin(), out.end(), [](const Face& a, const Face& b) { return a.score > b.score; });
    return out;
}

}  // namespace vexlo::analysis::yunet
