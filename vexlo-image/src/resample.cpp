#include "vexlo/image/resample.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <emmintrin.h>

namespace vexlo::image::resample {

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t w, std::uint32_t h, std::uint32_t max_w,
                                                   std::uint32_t max_h) {
    if (w == 0 || h == 0) return {w, h};
    const double ratio = std::min(double(max_w) / w, double(max_h) / h);
    const auto nw = std::max<double>(std::round(w * ratio), 1.0);
    const auto nh = std::max<double>(std::round(h * ratio), 1.0);
    return {std::uint32_t(std::min<double>(nw, 4294967295.0)), std::uint32_t(std::min<double>(nh, 4294967295.0))};
}

namespace {

constexpr int kShift = 12;  // weights of one output pixel sum to 1 << kShift

// The horizontally resampled source rows that the vertical pass reads, made
// when first asked for and kept in a ring as deep as the most rows one output
// row reads. The taps of consecutive output rows move down the picture, so
// each row is made once and only a few are held, not a copy of the picture.
template <class T>
class RowRing {
public:
    RowRing(std::size_t stride, std::uint32_t depth)
        : stride_(stride), depth_(std::max(depth, 1u)), rows_(stride * depth_), held_(depth_, kNone) {}

    // Row `s` of the horizontal pass; `make(s, out)` fills it when missing.
    // Rows of one output row's taps never evict each other (they number at
    // most `depth`).
    template <class Make>
    const T* row(std::uint32_t s, const Make& make) {
        const std::uint32_t slot = s % depth_;
        T* out = rows_.data() + stride_ * slot;
        if (held_[slot] != s) {
            make(s, out);
            held_[slot] = s;
        }
        return out;
    }

private:
    static constexpr std::uint32_t kNone = ~0u;
    std::size_t stride_;
    std::uint32_t depth_;
    std::vector<T> rows_;
    std::vector<std::uint32_t> held_;
};

// The most taps any one output index has.
std::uint32_t widest(const std::vector<std::uint32_t>& offset) {
    std::uint32_t most = 0;
    for (std::size_t i = 0; i + 1 < offset.size(); ++i) most = std::max(most, offset[i + 1] - offset[i]);
    return most;
}

// For each output index: the first source index and its integer weights.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> offset;  // into weights, size n + 1
    std::vector<std::int32_t> weights;
};

Taps box_taps(std::uint32_t src, std::uint32_t dst) {
    Taps t;
    t.first.resize(dst);
    t.offset.resize(dst + 1);
    const double scale = double(src) / dst;
    std::vector<double> w;
    for (std::uint32_t o = 0; o < dst; ++o) {
        const double a = o * scale, b = std::min<double>((o + 1) * scale, src);
        const auto i0 = std::uint32_t(a);
        auto i1 = std::uint32_t(std::ceil(b));
        if (i1 <= i0) i1 = i0 + 1;
        w.clear();
        for (std::uint32_t i = i0; i < i1 && i < src; ++i) {
            const double lo = std::max<double>(a, i), hi = std::min<double>(b, i + 1.0);
            w.push_back(std::max(0.0, hi - lo));
        }
        double sum = 0;
        for (double x : w) sum += x;
        t.first[o] = i0;
        t.offset[o] = std::uint32_t(t.weights.size());
        // Integer weights that add up exactly, so that a flat area stays flat.
        std::int32_t given = 0;
        double run = 0;
        for (double x : w) {
            run += x / sum;
            const auto upto = std::int32_t(std::lround(run * (1 << kShift)));
            t.weights.push_back(upto - given);
            given = upto;
        }
    }
    t.offset[dst] = std::uint32_t(t.weights.size());
    return t;
}

// One row of the horizontal box pass into 16-bit values carrying 4 extra bits
// of precision; the channel count is fixed and each channel has its own sum in
// a register.
template <unsigned C>
void box_row(const std::uint8_t* row, const Taps& tx, std::uint32_t nw, std::uint16_t* out) {
    static_assert(C == 1 || C == 3);
    const auto put = [](std::uint32_t sum) { return std::uint16_t((sum + (1u << (kShift - 5))) >> (kShift - 4)); };
    for (std::uint32_t x = 0; x < nw; ++x) {
        const std::uint8_t* s = row + std::size_t(tx.first[x]) * C;
        std::uint32_t a = 0, b = 0, c = 0;
        for (std::uint32_t k = tx.offset[x]; k < tx.offset[x + 1]; ++k, s += C) {
            const auto wk = std::uint32_t(tx.weights[k]);
            a += wk * s[0];
            if constexpr (C == 3) {
                b += wk * s[1];
                c += wk * s[2];
            }
        }
        out[std::size_t(x) * C] = put(a);
        if constexpr (C == 3) {
            out[std::size_t(x) * C + 1] = put(b);
            out[std::size_t(x) * C + 2] = put(c);
        }
    }
}

// acc[i] += w * row[i], eight at a time: the compiler does not widen the
// 16-bit values into vectors by itself at this optimisation level. `w` is at
// most 1 << kShift, so it and each product fit.
void add_weighted_row(std::uint32_t* acc, const std::uint16_t* row, std::uint32_t w, std::size_t n) {
    const __m128i weight = _mm_set1_epi16(std::int16_t(w));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i low = _mm_mullo_epi16(v, weight), high = _mm_mulhi_epu16(v, weight);
        auto* a = reinterpret_cast<__m128i*>(acc + i);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_unpacklo_epi16(low, high)));
        _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(low, high)));
    }
    for (; i < n; ++i) acc[i] += w * row[i];
}

// The vertical sums back to bytes, rounded; a sum of weights that add up to
// one never passes 255.
void round_row(const std::uint32_t* acc, std::uint8_t* out, std::size_t n) {
    constexpr int shift = kShift + 4;
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const auto* a = reinterpret_cast<const __m128i*>(acc + i);
        const __m128i v0 = _mm_srli_epi32(_mm_add_epi32(_mm_loadu_si128(a), half), shift);
        const __m128i v1 = _mm_srli_epi32(_mm_add_epi32(_mm_loadu_si128(a + 1), half), shift);
        const __m128i words = _mm_packs_epi32(v0, v1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    for (; i < n; ++i) out[i] = std::uint8_t(std::min<std::uint32_t>((acc[i] + (1u << (shift - 1))) >> shift, 255));
}

// `p` is grey or RGB (see grey_or_rgb).
Picture box_resize(const Picture& p, std::uint32_t nw, std::uint32_t nh) {
    const unsigned c = channels(p.layout);
    const Taps tx = box_taps(p.width, nw), ty = box_taps(p.height, nh);
    const std::size_t stride = std::size_t(nw) * c;
    const auto horizontal = [&](std::uint32_t y, std::uint16_t* out) {
        const std::uint8_t* row = p.pixels.data() + p.row_bytes() * y;
        if (c == 3)
            box_row<3>(row, tx, nw, out);
        else
            box_row<1>(row, tx, nw, out);
    };
    RowRing<std::uint16_t> mid(stride, widest(ty.offset));
    Picture r;
    r.width = nw;
    r.height = nh;
    r.layout = p.layout;
    // Each row is made in `line` and appended: the picture is not zero-filled first.
    r.pixels.reserve(stride * nh);
    std::vector<std::uint8_t> line(stride);
    std::vector<std::uint32_t> acc(stride);
    for (std::uint32_t y = 0; y < nh; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        std::uint32_t sy = ty.first[y];
        for (std::uint32_t k = ty.offset[y]; k < ty.offset[y + 1]; ++k, ++sy) {
            const auto wk = std::uint32_t(ty.weights[k]);
            add_weighted_row(acc.data(), mid.row(sy, horizontal), wk, stride);
        }
        round_row(acc.data(), line.data(), stride);
        r.pixels.insert(r.pixels.end(), line.begin(), line.end());
    }
    return r;
}

double sinc(double x) {
    if (x == 0) return 1;
    const double a = x * M_PI;
    return std::sin(a) / a;
}

double kernel(Filter f, double x) {
    x = std::abs(x);
    switch (f) {
        case Filter::Triangle: return x < 1 ? 1 - x : 0;
        case Filter::CatmullRom:
            if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
            if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
            return 0;
        case Filter::Lanczos3: return x < 3 ? sinc(x) * sinc(x / 3) : 0;
    }
    return 0;
}

double support_of(Filter f) {
    switch (f) {
        case Filter::Triangle: return 1.0;
        case Filter::CatmullRom: return 2.0;
        case Filter::Lanczos3: return 3.0;
    }
    return 1.0;
}

struct FloatTaps {
    std::vector<std::uint32_t> first, offset;
    std::vector<float> weights;
};

// Taps of the output indices from .. from + n - 1 of a src -> dst scaling.
FloatTaps conv_taps(std::uint32_t src, std::uint32_t dst, std::uint32_t from, std::uint32_t n, Filter f) {
    FloatTaps t;
    t.first.resize(n);
    t.offset.resize(n + 1);
    const double ratio = double(src) / dst;
    const double scale = std::max(1.0, ratio);
    const double support = support_of(f) * scale;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t o = from + i;
        const double center = (o + 0.5) * ratio;
        auto lo = std::int64_t(std::floor(center - support));
        auto hi = std::int64_t(std::ceil(center + support));
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, src);
        if (hi <= lo) hi = std::min<std::int64_t>(lo + 1, src), lo = hi - 1;
        w.clear();
        double sum = 0;
        for (std::int64_t s = lo; s < hi; ++s) {
            const double v = kernel(f, (double(s) + 0.5 - center) / scale);
            w.push_back(v);
            sum += v;
        }
        t.first[i] = std::uint32_t(lo);
        t.offset[i] = std::uint32_t(t.weights.size());
        for (double v : w) t.weights.push_back(float(sum != 0 ? v / sum : 1.0 / double(w.size())));
    }
    t.offset[n] = std::uint32_t(t.weights.size());
    return t;
}

// Output window (x, y, cw, ch) of the p -> nw x nh scaling.
Picture conv_resize(const Picture& p, std::uint32_t nw, std::uint32_t nh, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t cw, std::uint32_t ch, Filter f) {
    const unsigned c = channels(p.layout);
    const FloatTaps tx = conv_taps(p.width, nw, x0, cw, f), ty = conv_taps(p.height, nh, y0, ch, f);
    const std::size_t stride = std::size_t(cw) * c;
    // The horizontal pass makes only the source rows the vertical taps read.
    const auto horizontal = [&](std::uint32_t y, float* out) {
        const std::uint8_t* row = p.pixels.data() + p.row_bytes() * y;
        for (std::uint32_t x = 0; x < cw; ++x) {
            const std::uint8_t* s = row + std::size_t(tx.first[x]) * c;
            float acc[4] = {0, 0, 0, 0};
            for (std::uint32_t k = tx.offset[x]; k < tx.offset[x + 1]; ++k, s += c)
                for (unsigned chn = 0; chn < c; ++chn) acc[chn] += tx.weights[k] * float(s[chn]);
            for (unsigned chn = 0; chn < c; ++chn) out[std::size_t(x) * c + chn] = acc[chn];
        }
    };
    RowRing<float> mid(stride, widest(ty.offset));
    Picture r;
    r.width = cw;
    r.height = ch;
    r.layout = p.layout;
    r.pixels.reserve(stride * ch);
    std::vector<std::uint8_t> line(stride);
    std::vector<float> acc(stride);
    for (std::uint32_t y = 0; y < ch; ++y) {
        std::fill(acc.begin(), acc.end(), 0.f);
        std::uint32_t sy = ty.first[y];
        for (std::uint32_t k = ty.offset[y]; k < ty.offset[y + 1]; ++k, ++sy) {
            const float wk = ty.weights[k];
            const float* m = mid.row(sy, horizontal);
            for (std::size_t i = 0; i < stride; ++i) acc[i] += wk * m[i];
        }
        for (std::size_t i = 0; i < stride; ++i) line[i] = std::uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
        r.pixels.insert(r.pixels.end(), line.begin(), line.end());
    }
    return r;
}

const Picture& grey_or_rgb(const Picture& p, Picture& tmp) {
    if (p.layout == PixelLayout::Grey8 || p.layout == PixelLayout::Rgb8) return p;
    tmp = to_rgb8(p);
    return tmp;
}

}  // namespace

Picture area_shrink(const Picture& p, std::uint32_t w, std::uint32_t h) {
    Picture tmp;
    const Picture& src = grey_or_rgb(p, tmp);
    w = std::clamp<std::uint32_t>(w, 1, std::max<std::uint32_t>(src.width, 1));
    h = std::clamp<std::uint32_t>(h, 1, std::max<std::uint32_t>(src.height, 1));
    if (src.width == 0 || src.height == 0 || (w == src.width && h == src.height)) return src;
    return box_resize(src, w, h);
}

Picture resize(const Picture& p, std::uint32_t w, std::uint32_t h, Filter filter) {
    Picture tmp;
    const Picture& src = grey_or_rgb(p, tmp);
    if (src.width == 0 || src.height == 0 || w == 0 || h == 0 || (w == src.width && h == src.height)) return src;
    return conv_resize(src, w, h, 0, 0, w, h, filter);
}

Picture resize_window(const Picture& p, std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y,
                      std::uint32_t cw, std::uint32_t ch, Filter filter) {
    Picture tmp;
    const Picture& src = grey_or_rgb(p, tmp);
    if (src.width == 0 || src.height == 0 || w == 0 || h == 0) return src;
    x = std::min(x, w);
    y = std::min(y, h);
    cw = std::min(cw, w - x);
    ch = std::min(ch, h - y);
    return conv_resize(src, w, h, x, y, cw, ch, filter);
}

}  // namespace vexlo::image::resample
