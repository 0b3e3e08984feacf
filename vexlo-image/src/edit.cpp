/*
 * Applies an edit recipe to a picture: turn, mirror, crop, then colour. Recipe::clean brings the
 * values into range first, and the helpers rely on that and on three bytes per pixel, which apply
 * sets up with to_rgb8. render_file runs the recipe on the upright full-size picture, while
 * preview_source only loads a small picture and leaves the recipe to the caller. Both reject
 * pictures with a zero side before any geometry is computed.
 */
#include "vexlo/image/edit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image::edit {

namespace json = core::json;

namespace {

// NaN and infinities become 0, the neutral setting, rather than an extreme.
float adjustment(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
std::int64_t round_away(float v) { return std::lround(v); }

// Counts quarter turns clockwise, with turn already reduced to 0 to 3. For turn 1 the output's top
// left pixel is read from x = 0, y = h - 1, the bottom left of the source.
Picture turned(const Picture& p, int turn) {
    if (turn == 0) return p;
    const std::uint32_t w = p.width, h = p.height;
    Picture out{turn == 2 ? w : h, turn == 2 ? h : w, PixelLayout::Rgb8, {}};
    out.pixels.resize(p.pixels.size());
    for (std::uint32_t j = 0; j < out.height; ++j)
        for (std::uint32_t i = 0; i < out.width; ++i) {
            std::uint32_t x = 0, y = 0;
            if (turn == 1)
                x = j, y = h - 1 - i;
            else if (turn == 2)
                x = w - 1 - i, y = h - 1 - j;
            else
                x = w - 1 - j, y = i;
            const std::uint8_t* s = p.pixels.data() + (std::size_t(y) * w + x) * 3;
            std::uint8_t* d = out.pixels.data() + (std::size_t(j) * out.width + i) * 3;
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    return out;
}

void mirror(Picture& p) {
    for (std::uint32_t j = 0; j < p.height; ++j) {
        std::uint8_t* row = p.pixels.data() + std::size_t(j) * p.width * 3;
        // The two ends move inwards and stop when they meet, so an odd row keeps its middle pixel:
        // with width 5, columns 0 and 4 swap, then 1 and 3.
        for (std::uint32_t a = 0, b = p.width - 1; a < b; ++a, --b)
            for (int c = 0; c < 3; ++c) std::swap(row[a * 3 + c], row[b * 3 + c]);
    }
}

Picture cropped(const Picture& p, const Crop& c) {
    const float W = float(p.width), H = float(p.height);
    auto at_least0 = [](std::int64_t v) { return std::max<std::int64_t>(v, 0); };
    const auto x0 = std::min<std::int64_t>(at_least0(round_away(c.x * W)), p.width - 1);
    const auto y0 = std::min<std::int64_t>(at_least0(round_away(c.y * H)), p.height - 1);
    auto cw = at_least0(round_away(c.w * W));
    auto ch = at_least0(round_away(c.h * H));
    // The limit depends on x0, so the start has to be settled before the size.
    cw = std::min<std::int64_t>(cw == 0 ? 1 : cw, p.width - x0);
    ch = std::min<std::int64_t>(ch == 0 ? 1 : ch, p.height - y0);
    Picture out{std::uint32_t(cw), std::uint32_t(ch), PixelLayout::Rgb8, {}};
    out.pixels.resize(std::size_t(cw * ch * 3));
    for (std::int64_t j = 0; j < ch; ++j)
        std::copy_n(p.pixels.data() + (std::size_t(y0 + j) * p.width + std::size_t(x0)) * 3, std::size_t(cw * 3),
                    out.pixels.data() + std::size_t(j * cw * 3));
    return out;
}

using Table = std::array<std::uint8_t, 256>;

// Maps each byte value through the power curve, then contrast around the midpoint 0.5, then the
// channel gain. With p = 0.5, k = 1 and gain 1, input 64 gives 0.501 and so 128.
Table table(float p, float k, float gain) {
    Table t{};
    for (int i = 0; i < 256; ++i) {
        const float base = std::pow(float(i) / 255.0f, p);
        float v = ((base - 0.5f) * k + 0.5f) * gain;
        // NaN is tested separately because clamp would let it through to the integer conversion.
        v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        t[std::size_t(i)] = std::uint8_t(std::min<std::int64_t>(255, round_away(v * 255.0f)));
    }
    return t;
}

// Builds one table per channel, so the costly pow runs 768 times rather than for every pixel.
// Warmth 1 gives red a gain of 1.25 and blue 0.75; tint 1 adds 0.1 to both and takes 0.2 from
// green. Brightness 1 gives the exponent 0.5, which lifts midtones, and contrast 1 doubles the
// slope.
void colour(Picture& p, const Recipe& r) {
    const float red = (1.0f + 0.25f * r.warmth) + 0.1f * r.tint;
    const float green = 1.0f + (-0.2f * r.tint);
    const float blue = (1.0f - 0.25f * r.warmth) + 0.1f * r.tint;
    const float pw = std::exp2(-r.brightness), k = std::exp2(r.contrast);
    const Table tr = table(pw, k, red), tg = table(pw, k, green), tb = table(pw, k, blue);
    const float s = r.mono ? 0.0f : 1.0f + r.saturation;
    std::uint8_t* px = p.pixels.data();
    const std::size_t n = std::size_t(p.width) * p.height;
    // At s = 1 the mix would return the channel itself, so the tables alone are enough.
    if (s == 1.0f) {
        for (std::size_t i = 0; i < n; ++i, px += 3) px[0] = tr[px[0]], px[1] = tg[px[1]], px[2] = tb[px[2]];
        return;
    }
    // Moves a channel away from or towards the grey y. With y = 100 and c = 160, s = 2 gives 220
    // and s = 0 gives 100; c = 200 at s = 2 reaches 300 and is held at 255.
    auto mix = [s](float y, float c) {
        return std::uint8_t(std::clamp<std::int64_t>(round_away(y + s * (c - y)), 0, 255));
    };
    for (std::size_t i = 0; i < n; ++i, px += 3) {
        const float R = tr[px[0]], G = tg[px[1]], B = tb[px[2]];
        // These are the Rec. 709 luma weights. They add up to 1, so a grey pixel stays as it is at
        // any saturation.
        const float y = (0.2126f * R + 0.7152f * G) + 0.0722f * B;
        px[0] = mix(y, R), px[1] = mix(y, G), px[2] = mix(y, B);
    }
}

core::Status empty_check(const Picture& p, const std::string& path) {
    if (p.width == 0 || p.height == 0) return core::fail(core::VexloError::image(path + " has no picture in it."));
    return {};
}

}  // namespace

// Gives the form that apply and is_identity work on, leaving the recipe itself unchanged.
Recipe Recipe::clean() const {
    Recipe r = *this;
    r.v = 1;
    // Full turns drop out, so 5 becomes 1.
    r.turn = std::uint8_t(turn & 3);
    if (r.crop) {
        Crop c = *r.crop;
        if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.w) || !std::isfinite(c.h)) {
            r.crop.reset();
        } else {
            // The size is limited first because the position's upper bound depends on it: x = 0.9
            // with w = 0.5 is moved back to 0.5.
            c.w = std::clamp(c.w, 0.02f, 1.0f);
            c.h = std::clamp(c.h, 0.02f, 1.0f);
            c.x = std::clamp(c.x, 0.0f, 1.0f - c.w);
            c.y = std::clamp(c.y, 0.0f, 1.0f - c.h);
            // A crop this close to the full frame is dropped, so that it does not stop the recipe
            // from counting as an identity.
            const bool whole = c.w >= 0.9995f && c.h >= 0.9995f && c.x <= 0.0005f && c.y <= 0.0005f;
            if (whole)
                r.crop.reset();
            else
                r.crop = c;
        }
    }
    r.brightness = adjustment(brightness);
    r.contrast = adjustment(contrast);
    r.saturation = adjustment(saturation);
    r.warmth = adjustment(warmth);
    r.tint = adjustment(tint);
    return r;
}

// Judged on the cleaned recipe, so four quarter turns or a NaN brightness still count as no edit.
bool Recipe::is_identity() const {
    const Recipe r = clean();
    return r.turn == 0 && !r.flip && !r.crop && r.brightness == 0 && r.contrast == 0 && r.saturation == 0 &&
           r.warmth == 0 && r.tint == 0 && !r.mono;
}

std::string to_json(const Recipe& r) { return json::write(r); }

Picture apply(Picture picture, const Recipe& recipe) {
    const Recipe r = recipe.clean();
    Picture p = to_rgb8(std::move(picture));
    // The order fixes what the recipe means: crop fractions refer to the picture after its turn
    // and mirroring. Cropping before colour also leaves fewer pixels to recolour.
    p = turned(p, r.turn);
    if (r.flip) mirror(p);
    if (r.crop) p = cropped(p, *r.crop);
    const bool coloured =
        r.brightness != 0 || r.contrast != 0 || r.saturation != 0 || r.warmth != 0 || r.tint != 0 || r.mono;
    if (coloured) colour(p, r);
    return p;
}

// Only shrinks, and edge 0 means no limit. 4000x3000 with edge 1000 becomes 1000x750; a very thin
// picture keeps at least one pixel on its short side.
Picture fit_edge(Picture p, std::uint32_t edge) {
    const std::uint32_t longer = std::max(p.width, p.height);
    if (edge == 0 || longer <= edge) return p;
    const float scale = float(edge) / float(longer);
    const auto w = std::uint32_t(std::max<std::int64_t>(round_away(scale * float(p.width)), 1));
    const auto h = std::uint32_t(std::max<std::int64_t>(round_away(scale * float(p.height)), 1));
    return resample::resize(p, w, h, resample::Filter::Triangle);
}

core::Result<Picture> preview_source(const core::LibraryPath& path, std::uint32_t edge) {
    auto p = decode::decode_scaled(path, edge);
    if (!p) return core::fail(p.error());
    if (auto ok = empty_check(*p, path.path); !ok) return core::fail(ok.error());
    // decode_scaled may return more than edge, for instance after a full decode, so the size is
    // checked again here.
    if (std::max(p->width, p->height) <= edge) return std::move(*p);
    const auto [w, h] = resample::fit_within(p->width, p->height, edge, edge);
    return resample::resize(*p, w, h, resample::Filter::Triangle);
}

core::Result<Picture> render_file(const core::LibraryPath& path, const Recipe& recipe) {
    auto p = decode::decode_oriented(path);
    if (!p) return core::fail(p.error());
    if (auto ok = empty_check(*p, path.path); !ok) return core::fail(ok.error());
    return apply(std::move(*p), recipe);
}

}  // namespace vexlo::image::edit
