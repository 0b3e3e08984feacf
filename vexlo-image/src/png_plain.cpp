// PNGs of the layout photos are saved in (8 bits a channel, grey, grey with
// alpha, RGB or RGBA, not interlaced, no transparency chunk) decoded with one
// whole-buffer inflate, which is several times faster than inflating through
// libpng's stream. Anything else, and any file this reader does not take as
// sound, is left to libpng, so that its checks and its error texts stay the
// ones the user sees.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <emmintrin.h>
#include <libdeflate.h>

#include "byte_reader.hpp"
#include "codecs.hpp"

namespace vexlo::image::codec {

namespace {

using detail::be32;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct Chunk {
    std::span<const std::uint8_t> type;  // 4 bytes
    std::span<const std::uint8_t> data;
    bool crc_ok = false;
};

bool is_type(const Chunk& c, const char* name) { return std::memcmp(c.type.data(), name, 4) == 0; }
// Critical chunks have an upper-case first letter; the rest may be skipped.
bool is_critical(const Chunk& c) { return (c.type[0] & 0x20) == 0; }

// The chunk at `pos`, or none when the data stops inside it.
std::optional<Chunk> chunk_at(std::span<const std::uint8_t> bytes, std::size_t pos, bool check_crc) {
    if (bytes.size() - pos < 12) return std::nullopt;
    const std::uint32_t length = be32(bytes.data() + pos);
    if (length > 0x7fffffffu || bytes.size() - pos - 12 < length) return std::nullopt;
    Chunk c{bytes.subspan(pos + 4, 4), bytes.subspan(pos + 8, length)};
    if (check_crc) {
        const std::uint32_t crc = libdeflate_crc32(0, bytes.data() + pos + 4, std::size_t(length) + 4);
        c.crc_ok = crc == be32(bytes.data() + pos + 8 + length);
    }
    return c;
}

std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// One pixel of 3 or 4 bytes in the low 16-bit lanes, and back: bytes are
// copied one pixel at a time, never past the row.
template <std::size_t Bpp>
__m128i load_pixel(const std::uint8_t* p) {
    // Put together in a register: a wide load of narrower stores would stall.
    std::uint32_t v = 0;
    if constexpr (Bpp == 4) {
        std::memcpy(&v, p, 4);
    } else {
        std::uint16_t low;
        std::memcpy(&low, p, 2);
        v = low | std::uint32_t(p[2]) << 16;
    }
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
}
template <std::size_t Bpp>
void store_pixel(std::uint8_t* p, __m128i v) {
    const auto bytes = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    if constexpr (Bpp == 4) {
        std::memcpy(p, &bytes, 4);
    } else {
        const auto low = std::uint16_t(bytes);
        std::memcpy(p, &low, 2);
        p[2] = std::uint8_t(bytes >> 16);
    }
}

// The Average and Paeth filters of 3- and 4-byte pixels, a pixel's channels
// at once: each pixel needs the one before it, so this is as wide as it gets.
template <std::size_t Bpp>
void average_pixels(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t stride) {
    const __m128i bytes = _mm_set1_epi16(0xff);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < stride; i += Bpp) {
        const __m128i b = load_pixel<Bpp>(prior + i);
        const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        a = _mm_and_si128(_mm_add_epi16(load_pixel<Bpp>(in + i), mean), bytes);
        store_pixel<Bpp>(out + i, a);
    }
}

template <std::size_t Bpp>
void paeth_pixels(const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior, std::size_t stride) {
    const __m128i zero = _mm_setzero_si128(), bytes = _mm_set1_epi16(0xff);
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto pick = [](__m128i when, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(when, yes), _mm_andnot_si128(when, no));
    };
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i < stride; i += Bpp) {
        const __m128i b = load_pixel<Bpp>(prior + i);
        // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |b - c + a - c|.
        const __m128i to_b = _mm_sub_epi16(b, c), to_a = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(to_b), pb = abs16(to_a), pc = abs16(_mm_add_epi16(to_b, to_a));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        // Ties go to a, then to b, as the format says.
        const __m128i nearest = pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
        a = _mm_and_si128(_mm_add_epi16(load_pixel<Bpp>(in + i), nearest), bytes);
        store_pixel<Bpp>(out + i, a);
        c = b;
    }
}

// Undoes one row's filter from `in` into `out`, `prior` being the row above
// (already undone) or null for the first row. `out` may lie below `in` in the
// same buffer: every byte is read before anything at or after it is written.
template <std::size_t Bpp>
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out, const std::uint8_t* prior,
                  std::size_t stride) {
    switch (filter) {
        case 0: std::memmove(out, in, stride); return true;
        case 1:
            for (std::size_t i = 0; i < Bpp; ++i) out[i] = in[i];
            for (std::size_t i = Bpp; i < stride; ++i) out[i] = std::uint8_t(in[i] + out[i - Bpp]);
            return true;
        case 2:
            if (!prior) return unfilter_row<Bpp>(0, in, out, prior, stride);
            for (std::size_t i = 0; i < stride; ++i) out[i] = std::uint8_t(in[i] + prior[i]);
            return true;
        case 3:
            if (!prior) {
                for (std::size_t i = 0; i < Bpp; ++i) out[i] = in[i];
                for (std::size_t i = Bpp; i < stride; ++i) out[i] = std::uint8_t(in[i] + (out[i - Bpp] >> 1));
            } else if constexpr (Bpp >= 3) {
                average_pixels<Bpp>(in, out, prior, stride);
            } else {
                for (std::size_t i = 0; i < Bpp; ++i) out[i] = std::uint8_t(in[i] + (prior[i] >> 1));
                for (std::size_t i = Bpp; i < stride; ++i)
                    out[i] = std::uint8_t(in[i] + ((unsigned(out[i - Bpp]) + prior[i]) >> 1));
            }
            return true;
        case 4:
            // Without a row above, Paeth picks the left neighbour: the Sub filter.
            if (!prior) return unfilter_row<Bpp>(1, in, out, prior, stride);
            if constexpr (Bpp >= 3) {
                paeth_pixels<Bpp>(in, out, prior, stride);
            } else {
                for (std::size_t i = 0; i < Bpp; ++i) out[i] = std::uint8_t(in[i] + prior[i]);
                for (std::size_t i = Bpp; i < stride; ++i)
                    out[i] = std::uint8_t(in[i] + paeth(out[i - Bpp], prior[i], prior[i - Bpp]));
            }
            return true;
        default: return false;
    }
}

// Every row undone in place, each moved down over the filter bytes before it.
template <std::size_t Bpp>
bool unfilter_rows(std::uint8_t* base, std::size_t stride, std::uint32_t height) {
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* in = base + y * (stride + 1);
        std::uint8_t* out = base + y * stride;
        if (!unfilter_row<Bpp>(in[0], in + 1, out, y ? out - stride : nullptr, stride)) return false;
    }
    return true;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<Picture> png_decode_plain(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return std::nullopt;
    auto header = chunk_at(bytes, 8, true);
    if (!header || !is_type(*header, "IHDR") || !header->crc_ok || header->data.size() != 13) return std::nullopt;
    const auto* ih = header->data.data();
    const std::uint32_t w = be32(ih), h = be32(ih + 4);
    const std::uint8_t depth = ih[8], colour = ih[9];
    // Compression, filter method and interlacing: only the plain 0, 0, 0.
    if (depth != 8 || ih[10] != 0 || ih[11] != 0 || ih[12] != 0) return std::nullopt;
    static constexpr int kChannels[7] = {1, 0, 3, 0, 2, 0, 4};
    const int channels = colour < 7 ? kChannels[colour] : 0;
    if (channels == 0 || !fits_pixel_limit(w, h, bytes.size())) return std::nullopt;

    // The image data: one span when it is one chunk, else the chunks joined.
    std::span<const std::uint8_t> compressed;
    std::vector<std::uint8_t> joined;
    std::size_t pos = 8 + 12 + header->data.size();
    bool in_data = false, data_done = false;
    for (;;) {
        const bool critical_next = bytes.size() - pos >= 8 && (bytes[pos + 4] & 0x20) == 0;
        auto c = chunk_at(bytes, pos, critical_next);
        if (!c) return std::nullopt;
        pos += 12 + c->data.size();
        if (is_type(*c, "IDAT")) {
            if (data_done || !c->crc_ok) return std::nullopt;
            if (!in_data)
                compressed = c->data;
            else {
                if (joined.empty()) joined.assign(compressed.begin(), compressed.end());
                joined.insert(joined.end(), c->data.begin(), c->data.end());
            }
            in_data = true;
            continue;
        }
        if (in_data) data_done = true;
        if (is_type(*c, "IEND")) {
            if (!c->crc_ok || !data_done) return std::nullopt;
            break;
        }
        // A transparent colour becomes alpha in libpng's hands.
        if (is_type(*c, "tRNS")) return std::nullopt;
        // A suggested palette of an RGB picture changes nothing; every other critical chunk is libpng's.
        if (is_critical(*c) && !(is_type(*c, "PLTE") && (colour == 2 || colour == 6) && !in_data && c->crc_ok))
            return std::nullopt;
    }
    if (!joined.empty()) compressed = joined;

    const std::size_t bpp = std::size_t(channels);
    const std::size_t stride = std::size_t(w) * bpp;
    const std::size_t raw_size = (stride + 1) * h;
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return std::nullopt;
    // The rows are undone in place, so the buffer becomes the picture's.
    Picture p;
    p.pixels.resize(raw_size);
    // Exactly the rows' bytes, no more and no less, or libpng has the last word.
    if (libdeflate_zlib_decompress(inflater.get(), compressed.data(), compressed.size(), p.pixels.data(), raw_size,
                                   nullptr) != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    std::uint8_t* base = p.pixels.data();
    static constexpr bool (*kUnfilter[])(std::uint8_t*, std::size_t, std::uint32_t) = {
        unfilter_rows<1>, unfilter_rows<2>, unfilter_rows<3>, unfilter_rows<4>};
    if (!kUnfilter[bpp - 1](base, stride, h)) return std::nullopt;
    p.pixels.resize(stride * h);
    p.width = w;
    p.height = h;
    static constexpr PixelLayout kLayouts[] = {PixelLayout::Grey8, PixelLayout::GreyA8, PixelLayout::Rgb8,
                                               PixelLayout::Rgba8};
    p.layout = kLayouts[channels - 1];
    return p;
}

}  // namespace vexlo::image::codec
