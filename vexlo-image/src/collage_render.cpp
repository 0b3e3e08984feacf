/*
 * Draws a collage page: background first, then for each frame its shadow, border and photo. place
 * turns a frame's fractions into a pixel rectangle, row_span gives that rectangle its rounded
 * corners for both shadow and photo, and fill_box decodes, crops and scales the photo to exactly
 * the space inside the border. Frames are painted in list order straight onto one RGB buffer, so
 * later ones cover earlier ones. A photo that fails ends the whole render with an error.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "vexlo/image/collage.hpp"
#include "vexlo/image/collage_render.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image::collage {

namespace {

constexpr std::uint32_t kMaxEdge = 16384;

// The finite test is needed because clamp hands NaN through, and a NaN would then reach llround.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

std::int64_t round_half_away(double v) { return std::llround(v); }

// 5 mm at 300 dpi is 59.06, so 59 pixels; negative and non-finite lengths give 0.
int mm_to_px(float mm, std::uint32_t dpi) {
    const double v = std::isfinite(mm) && mm > 0 ? double(mm) : 0.0;
    return int(std::min<std::int64_t>(round_half_away(v / 25.4 * double(dpi)), 1 << 20));
}

// The inside columns [from, to) of row j of a cw x ch rectangle with corner radius r.
std::pair<int, int> row_span(int j, int cw, int ch, int r) {
    if (r == 0) return {0, cw};
    float dy = 0;
    if (j < r)
        dy = float(r) - float(j) - 0.5f;
    else if (j >= ch - r)
        dy = float(j) - float(ch - r) + 0.5f;
    else
        return {0, cw};
    const float rr = float(r) * float(r);
    int a = 0;
    while (a < r) {
        const float dx = float(r) - float(a) - 0.5f;
        if (dx * dx + dy * dy <= rr) break;
        ++a;
    }
    return {a, cw - a};  // the right corner mirrors the left one
}

// A frame in page pixels: top left corner, size and corner radius. It lies inside the page, is at
// least 1 x 1, and r is at most half its shorter side.
struct Placed {
    int x0, y0, cw, ch, r;
};

Placed place(const Frame& f, int W, int H, int corner) {
    // Rounds both edges and takes the width as their difference, so cells that share an edge meet
    // without gap or overlap: thirds of 100 pixels become 0-33, 33-67 and 67-100. Rounding each
    // width by itself would lose a pixel there.
    auto span = [](float pos, float len, int size) {
        // Starting at size - 1 at the latest leaves room for the one pixel that every cell keeps.
        const int a = int(std::min<std::int64_t>(round_half_away(double(size) * double(unit(pos))), size - 1));
        // A non-finite position or length makes the end 0, which the clamp below turns into a cell
        // one pixel wide.
        const float end = std::isfinite(pos) && std::isfinite(len) ? pos + len : 0.0f;
        const int b = int(std::clamp<std::int64_t>(round_half_away(double(size) * double(unit(end))), a + 1, size));
        return std::pair{a, std::max(b - a, 1)};
    };
    const auto [x0, cw] = span(f.x, f.w, W);
    const auto [y0, ch] = span(f.y, f.h, H);
    return {x0, y0, cw, ch, std::min(corner, std::min(cw, ch) / 2)};
}

// taps must be odd so that the kernel has a centre, and sigma above 0; shadow_measures provides
// both. Dividing by the sum makes the weights add up to 1, so the blur keeps the full strength
// inside a large shadow.
std::vector<float> gaussian(float sigma, int taps) {
    std::vector<float> k(static_cast<std::size_t>(taps));
    const int half = taps / 2;
    float sum = 0;
    for (int i = 0; i < taps; ++i) {
        const float t = float(i - half) / sigma;
        k[std::size_t(i)] = std::exp(-0.5f * t * t);
        sum += k[std::size_t(i)];
    }
    for (float& v : k) v /= sum;
    return k;
}

// Darkens the page under the frame's shadow: its rounded rectangle moved by
// the offset, blurred, at most 35 % towards black.
void draw_shadow(Picture& page, const Placed& p, const ShadowMeasures& s) {
    const int W = int(page.width), H = int(page.height);
    const int sx = p.x0 + s.offset, sy = p.y0 + s.offset;
    const int bx0 = std::max(sx - s.margin, 0), bx1 = std::min(sx + p.cw + s.margin, W);
    const int by0 = std::max(sy - s.margin, 0), by1 = std::min(sy + p.ch + s.margin, H);
    if (bx1 <= bx0 || by1 <= by0) return;
    const int bw = bx1 - bx0, bh = by1 - by0;
    const auto k = gaussian(s.sigma, s.taps);
    const int half = s.taps / 2;
    // Running sums of the kernel: each mask row is 255 on one span, so its
    // horizontal blur is a difference of two sums.
    std::vector<float> cum(k.size() + 1, 0.0f);
    for (std::size_t i = 0; i < k.size(); ++i) cum[i + 1] = cum[i] + k[i];
    // Offsets outside the kernel count as weight 0. The extra leading zero in cum lets the sum
    // from lo to hi be a single subtraction.
    auto kernel_sum = [&](int lo, int hi) {  // taps with offsets in [lo, hi]
        lo = std::max(lo, -half);
        hi = std::min(hi, half);
        return hi < lo ? 0.0f : cum[std::size_t(hi + half + 1)] - cum[std::size_t(lo + half)];
    };
    std::vector<float> rows(std::size_t(bw) * std::size_t(bh), 0.0f);
    for (int y = 0; y < bh; ++y) {
        const int j = by0 + y - sy;
        // Rows above or below the rectangle stay 0 here; the vertical pass spreads the shadow into
        // them.
        if (j < 0 || j >= p.ch) continue;
        auto [a, b] = row_span(j, p.cw, p.ch, p.r);
        a = std::max(a + sx - bx0, 0);
        b = std::min(b + sx - bx0, bw);
        if (b <= a) continue;
        float* out = rows.data() + std::size_t(y) * std::size_t(bw);
        // Visits the columns the kernel can reach from the span. With span 10 to 20, half 3 and x
        // = 8, the offsets 2 to 11 are cut to 2 and 3, so the last two taps count; at x = 13 all
        // seven do, which gives 255.
        for (int x = std::max(a - half, 0); x < std::min(b + half, bw); ++x)
            out[x] = 255.0f * kernel_sum(a - x, b - 1 - x);
    }
    std::vector<float> col(static_cast<std::size_t>(bw));
    for (int y = 0; y < bh; ++y) {
        std::fill(col.begin(), col.end(), 0.0f);
        // Adds whole rows, weighted, instead of walking down each column, so memory is read in
        // order.
        for (int t = -half; t <= half; ++t) {
            const int yy = y + t;
            if (yy < 0 || yy >= bh) continue;
            const float w = k[std::size_t(t + half)];
            const float* in = rows.data() + std::size_t(yy) * std::size_t(bw);
            for (int x = 0; x < bw; ++x) col[std::size_t(x)] += w * in[x];
        }
        std::uint8_t* px = page.pixels.data() + (std::size_t(by0 + y) * std::size_t(W) + std::size_t(bx0)) * 3;
        for (int x = 0; x < bw; ++x, px += 3) {
            const auto v = std::clamp<std::int64_t>(round_half_away(col[std::size_t(x)]), 0, 255);
            // At full mask strength alpha is 0.35, so a page value of 200 becomes 130.
            const float alpha = float(v) / 255.0f * 0.35f;
            if (alpha <= 0) continue;
            for (int c = 0; c < 3; ++c)
                px[c] = std::uint8_t(std::min<std::int64_t>(255, round_half_away((1.0f - alpha) * float(px[c]))));
        }
    }
}

std::string file_name(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The content decides the format before the file's ending does. A failure here is no error:
// fill_box then just decodes without a size hint.
std::optional<std::pair<std::uint32_t, std::uint32_t>> stored_size(const core::LibraryPath& path) {
    auto bytes = files::read_file(path);
    if (!bytes) return std::nullopt;
    auto format = decode::guess_format(*bytes);
    if (!format) format = decode::format_from_extension(path.path);
    if (!format) return std::nullopt;
    return decode::header_dimensions(*bytes, *format);
}

// The photo cut to the inner box's shape around its focus point, zoomed and
// resampled to exactly iw x ih.
core::Result<Picture> fill_box(const Frame& f, int iw, int ih) {
    // Zoom stays between 1 and 4; below 1 the cut would have to be larger than the photo.
    const float z = std::isfinite(f.zoom) ? std::clamp(f.zoom, 1.0f, 4.0f) : 1.0f;
    std::uint32_t edge = kMaxEdge;
    // A missing size reads as 0 x 0 here: the compiler may test the sides of
    // an empty result before its presence, which valgrind takes for a read of
    // undefined bytes.
    if (const auto size = stored_size(f.path).value_or(std::pair{0u, 0u}); size.first && size.second) {
        const double w = size.first, h = size.second;
        // The smallest long edge that still covers the zoomed box. A 4000 x 3000 photo in a 600 x
        // 600 box at zoom 2 needs 2 * 0.2 * 4000 = 1600, so the cut need not be enlarged unless
        // the photo itself is too small or the limit applies.
        const double e = std::ceil(double(z) * std::max(iw / w, ih / h) * std::max(w, h));
        edge = std::uint32_t(std::clamp(e, 1.0, double(kMaxEdge)));
    }
    auto decoded = decode::decode_scaled(f.path, edge);
    if (!decoded)
        return core::fail(
            core::VexloError::image(file_name(f.path.path) + " could not be read: " + decoded.error().log_form()));
    const std::int64_t dw = std::max<std::uint32_t>(decoded->width, 1),
                       dh = std::max<std::uint32_t>(decoded->height, 1);
    std::int64_t cw = dw, ch = dh;
    // Compares the two aspect ratios by cross-multiplying, free of rounding. The wider photo loses
    // width, the taller one height: 1600 x 1200 for a square box is cut to 1200 x 1200.
    if (dw * ih > dh * iw)
        cw = std::min(dh * iw / ih, dw);
    else
        ch = std::min(dw * ih / iw, dh);
    // A very narrow box can make the division give 0, and the clamps below need an upper limit of
    // at least 1.
    cw = std::max<std::int64_t>(cw, 1);
    ch = std::max<std::int64_t>(ch, 1);
    cw = std::clamp<std::int64_t>(round_half_away(double(cw) / double(z)), 1, cw);
    ch = std::clamp<std::int64_t>(round_half_away(double(ch) / double(z)), 1, ch);
    // Focus 0 keeps the left or top edge, 1 the right or bottom. At zoom 2 the cut above is 600 x
    // 600, and focus 0.5 places it at 500, 300. As unit limits the focus to 0 to 1, the cut stays
    // inside.
    const auto left = round_half_away(double(unit(f.focus_x)) * double(dw - cw));
    const auto top = round_half_away(double(unit(f.focus_y)) * double(dh - ch));
    Picture rgb = to_rgb8(std::move(*decoded));
    // The sides were raised to at least 1 for the arithmetic, so a picture without pixels is
    // caught here, before the copy reads from it.
    if (!rgb.valid() || rgb.width < left + cw || rgb.height < top + ch)
        return core::fail(core::VexloError::image(file_name(f.path.path) + " has no picture in it."));
    Picture cut{std::uint32_t(cw), std::uint32_t(ch), PixelLayout::Rgb8, {}};
    cut.pixels.resize(std::size_t(cw * ch * 3));
    for (std::int64_t y = 0; y < ch; ++y)
        std::copy_n(rgb.pixels.data() + (std::size_t(top + y) * rgb.width + std::size_t(left)) * 3, std::size_t(cw * 3),
                    cut.pixels.data() + std::size_t(y * cw * 3));
    // Frees the decoded photo before resampling, so that it does not add to the memory the resize
    // needs.
    rgb = Picture{};
    return resample::resize(cut, std::uint32_t(iw), std::uint32_t(ih), resample::Filter::Lanczos3);
}

}  // namespace

// All measures follow the page's shorter side, so a shadow looks alike at each resolution. A page
// of 2480 x 3508 gives sigma 37.2, offset 37, margin 112 and 245 taps; tiny pages stop at sigma 1
// with 5 taps. The final | 1 makes the count odd.
ShadowMeasures shadow_measures(std::uint32_t width, std::uint32_t height) {
    const float f = std::max(0.015f * float(std::min(width, height)), 1.0f);
    ShadowMeasures s;
    s.sigma = f;
    s.offset = int(std::lround(f));
    s.margin = int(std::ceil(f * 3.0f));
    s.taps = std::max(3, int(((f - 0.8f) / 0.3f + 1.0f) * 2.0f + 1.0f)) | 1;
    return s;
}

core::Result<Picture> render(const CollageRequest& req) {
    auto size = page_px(req.paper_w_mm, req.paper_h_mm, req.dpi);
    if (!size) return core::fail(size.error());
    const auto [W, H] = *size;
    Picture page{W, H, PixelLayout::Rgb8, {}};
    page.pixels.resize(std::size_t(W) * H * 3);
    for (std::size_t i = 0; i < page.pixels.size(); i += 3) {
        page.pixels[i] = req.background.r;
        page.pixels[i + 1] = req.background.g;
        page.pixels[i + 2] = req.background.b;
    }
    const int corner = mm_to_px(req.corner_mm, req.dpi);
    const int border = mm_to_px(req.border_mm, req.dpi);
    const auto shadow = shadow_measures(W, H);
    for (const Frame& f : req.frames) {
        const Placed p = place(f, int(W), int(H), corner);
        // The shadow goes down before its own photo, and so also darkens earlier frames that it
        // falls on.
        if (req.shadow) draw_shadow(page, p, shadow);
        // Limits the border so that the photo keeps at least one pixel: a cell of 10 with a border
        // of 20 gets 4 on each side and a photo 2 wide.
        const int b = std::min(border, (std::min(p.cw, p.ch) - 1) / 2);
        const int iw = std::max(p.cw - 2 * b, 1), ih = std::max(p.ch - 2 * b, 1);
        auto photo = fill_box(f, iw, ih);
        if (!photo) return core::fail(photo.error());
        for (int j = 0; j < p.ch; ++j) {
            // Pixels outside this span are not touched, so background and shadow show through at
            // the rounded corners. The photo area is a plain rectangle; with a thin or no border
            // its corners are rounded by the same span.
            const auto [a, e] = row_span(j, p.cw, p.ch, p.r);
            std::uint8_t* row = page.pixels.data() + (std::size_t(p.y0 + j) * W + std::size_t(p.x0)) * 3;
            const bool photo_row = j >= b && j < b + ih;
            for (int i = a; i < e; ++i) {
                std::uint8_t* px = row + std::size_t(i) * 3;
                if (photo_row && i >= b && i < b + iw) {
                    // Indexing by iw relies on fill_box returning exactly iw x ih pixels of RGB.
                    const std::uint8_t* src =
                        photo->pixels.data() + (std::size_t(j - b) * std::size_t(iw) + std::size_t(i - b)) * 3;
                    px[0] = src[0], px[1] = src[1], px[2] = src[2];
                } else {
                    px[0] = req.border.r, px[1] = req.border.g, px[2] = req.border.b;
                }
            }
        }
    }
    return page;
}

}  // namespace vexlo::image::collage
