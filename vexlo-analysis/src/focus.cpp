/*
 * Scores how closely a picture, or some part of it, matches a phrase. Background::build embeds the
 * tag vocabulary and phrase_vector embeds the phrase; closest_look then embeds the square views
 * cut from the picture and compares their vectors with both. All vectors must come from the same
 * embedder, or their dot products mean nothing. The first failed embedding ends a call with its
 * error.
 */
#include "vexlo/analysis/focus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "vexlo/analysis/tag_vocabulary.hpp"
#include "vexlo/analysis/vectors.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::analysis::focus {

namespace {

// Folds A to Z alone, whatever the locale; other bytes, such as those of UTF-8 accented letters,
// must match exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The caller must pass a packed RGB picture and a square that lies inside it; the bounds are not
// checked here.
image::Picture cut(const image::Picture& p, std::uint32_t x, std::uint32_t y, std::uint32_t side) {
    image::Picture out;
    out.width = out.height = side;
    out.layout = image::PixelLayout::Rgb8;
    out.pixels.resize(std::size_t(side) * side * 3);
    for (std::uint32_t row = 0; row < side; ++row)
        std::copy_n(p.pixels.data() + (std::size_t(y + row) * p.width + x) * 3, std::size_t(side) * 3,
                    out.pixels.data() + std::size_t(row) * side * 3);
    return out;
}

// The side must not exceed the width or height, as the subtractions are unsigned and would wrap.
// For 300x200 with side 200, starts gives 0, 50, 100 across and 0 down: three squares.
void add_squares(const image::Picture& p, std::uint32_t side, std::vector<image::Picture>& out) {
    for (std::uint32_t x : starts(p.width - side))
        for (std::uint32_t y : starts(p.height - side)) out.push_back(cut(p, x, y, side));
}

}  // namespace

Result<Background> Background::build(const Embedder& embedder, std::string_view phrase) {
    const std::string_view trimmed = core::trim_white_space(phrase);
    Background b;
    for (const auto& category : tags::vocabulary()) {
        for (std::string_view label : category.labels) {
            // A label equal to the phrase would score about as high as the phrase itself and raise
            // the mean it is measured against.
            if (same_ignoring_ascii_case(label, trimmed)) continue;
            auto v = embedder.embed_text("a photo of " + std::string(label));
            if (!v) return core::fail(v.error());
            b.vectors.push_back(std::move(*v));
        }
    }
    return b;
}

Result<std::vector<float>> phrase_vector(const Embedder& embedder, std::string_view phrase) {
    const std::string t(core::trim_white_space(phrase));
    std::vector<float> sum;
    // Adding up three wordings makes the result depend less on any one of them; normalizing the
    // sum takes out the length the adding gave it.
    for (const std::string& text : {"a photo of " + t, "a picture of " + t, t}) {
        auto v = embedder.embed_text(text);
        if (!v) return core::fail(v.error());
        if (sum.empty()) {
            sum = std::move(*v);
        } else {
            for (std::size_t i = 0; i < sum.size() && i < v->size(); ++i) sum[i] += (*v)[i];
        }
    }
    vectors::normalize(sum);
    return sum;
}

// The positions never decrease, so comparing with the last one is enough to drop repeats: span 5
// gives 0, 2, 5, span 1 gives 0, 1, and span 0 gives just 0.
std::vector<std::uint32_t> starts(std::uint32_t span) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t s : {0u, span / 2, span})
        if (out.empty() || out.back() != s) out.push_back(s);
    return out;
}

// The order is the whole picture padded to a square, then squares of the short side, then squares
// of half that. A 300x200 picture that needs no shrinking gives 1 + 3 + 9 = 13 views. An empty or
// invalid picture gives none.
std::vector<image::Picture> views(const image::Picture& picture) {
    std::vector<image::Picture> out;
    if (picture.width == 0 || picture.height == 0 || !picture.valid()) return out;
    image::Picture p = image::to_rgb8(picture);
    if (std::max(p.width, p.height) > kLargestSide) {
        const auto [w, h] = image::resample::fit_within(p.width, p.height, kLargestSide, kLargestSide);
        p = image::resample::resize(p, w, h, image::resample::Filter::Triangle);
    }
    const std::uint32_t W = p.width, H = p.height, m = std::min(W, H), M = std::max(W, H);

    image::Picture whole;
    whole.width = whole.height = M;
    whole.layout = image::PixelLayout::Rgb8;
    whole.pixels.resize(std::size_t(M) * M * 3);
    for (std::size_t i = 0; i < whole.pixels.size(); i += 3) {
        whole.pixels[i] = 124;
        whole.pixels[i + 1] = 116;
        whole.pixels[i + 2] = 104;
    }
    // An odd difference leaves the extra line at the right or bottom: M = 5 and H = 2 put one row
    // above and two below.
    const std::uint32_t ox = (M - W) / 2, oy = (M - H) / 2;
    for (std::uint32_t row = 0; row < H; ++row)
        std::copy_n(p.pixels.data() + std::size_t(row) * W * 3, std::size_t(W) * 3,
                    whole.pixels.data() + (std::size_t(oy + row) * M + ox) * 3);
    out.push_back(std::move(whole));

    add_squares(p, m, out);
    // A picture one pixel thin would otherwise ask for squares of side 0.
    add_squares(p, std::max<std::uint32_t>(m / 2, 1), out);
    return out;
}

// Returns the highest score among the views, or the lowest float when the picture yields no view.
Result<float> closest_look(const Embedder& embedder, std::span<const float> phrase, const Background& background,
                           const image::Picture& picture) {
    float best = std::numeric_limits<float>::lowest();
    const std::size_t n = background.vectors.size();
    for (const auto& view : views(picture)) {
        auto v = embedder.embed_image(view);
        if (!v) return core::fail(v.error());
        const float s = vectors::dot(phrase, *v);
        float score = s;
        // With fewer than 8 background vectors the plain dot product stands. Otherwise the score
        // counts standard deviations above the background's mean: s = 0.30, mean 0.20 and
        // deviation 0.02 give 5. The two scales are not comparable.
        if (n >= 8) {
            std::vector<double> b(n);
            double mean = 0;
            for (std::size_t i = 0; i < n; ++i) mean += b[i] = vectors::dot(background.vectors[i], *v);
            mean /= double(n);
            double var = 0;
            for (double x : b) var += (x - mean) * (x - mean);
            const double sd = std::sqrt(var / double(n));
            // The floor keeps the division finite when the background dots are all equal.
            score = float((s - mean) / std::max(sd, 0.0001));
        }
        best = std::max(best, score);
    }
    return best;
}

}  // namespace vexlo::analysis::focus
