/*
 * Turns image files and byte buffers into pictures, and reads picture sizes from headers alone.
 * The loading functions that take a path first resolve cloud items to a local file, then send HEIF
 * names to the heic module and the rest through decode_generic, which trusts leading bytes before
 * the extension. Pictures from the codecs then go through apply_orientation, using the orientation
 * read from the same file or bytes, while heic results are returned as they come. The scaled
 * variants try a reduced JPEG decode first and fall back to a full decode, so callers must accept
 * a picture larger than the edge they asked for.
 */
#include "vexlo/image/decode.hpp"

#include <cerrno>
#include <cstring>

#include <webp/decode.h>

#include "byte_reader.hpp"
#include "codecs.hpp"
#include "exif_internal.hpp"
#include "file_util.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/image/exif.hpp"
#include "vexlo/image/heic.hpp"
#include "vexlo/core/cloudlib.hpp"

namespace vexlo::image::decode {

using core::Result;
using core::VexloError;

namespace {

// A cloud item's copy in the cache; a library file stays where it is.
Result<core::LibraryPath> local_file(const core::LibraryPath& path, bool original) {
    // An empty folder is what marks a cloud item here, so a path with a folder is returned without
    // asking cloudlib.
    if (!path.folder.empty()) return path;
    auto local = core::cloudlib::local(path.path, original);
    if (!local) return core::fail(local.error());
    return core::LibraryPath(local->string());
}

}  // namespace

// The folder part is cut off first so that a dot in a directory name is not taken for an
// extension: "a.b/photo" gives an empty string and "a.b/c.tar.JPG" gives "jpg". Text after the dot
// that is not valid UTF-8 also gives an empty string. Only A to Z are lowered, so the result does
// not depend on the locale.
std::string extension_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const auto dot = name.find_last_of('.');
    // A dot in first place marks a hidden file, so ".jpg" has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (!core::valid_utf8(ext)) return {};
    std::string out(ext);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Accepts fewer endings than format_from_extension: a "jfif" file is not JPEG here, so
// decode_scaled gives it the full decode.
bool is_jpeg(const std::string& path) {
    const auto e = extension_of(path);
    return e == "jpg" || e == "jpeg";
}

// The name alone decides this, before a byte is read, and callers use it to route to heic because
// decode_format has no HEIF decoder.
bool is_heif(const std::string& path) {
    const auto e = extension_of(path);
    return e == "heic" || e == "heif";
}

// Each test checks the length before comparing, so short or empty input gives no format instead of
// reading past the end.
std::optional<Format> guess_format(std::span<const std::uint8_t> h) {
    auto starts = [&](std::string_view magic) {
        return h.size() >= magic.size() && std::memcmp(h.data(), magic.data(), magic.size()) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
    if (starts("\x89PNG\r\n\x1a\n")) return Format::Png;
    if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
    // RIFF is a container shared with other formats such as WAV, so the form type at byte 8 has to
    // match too.
    if (h.size() >= 12 && starts("RIFF") && std::memcmp(h.data() + 8, "WEBP", 4) == 0) return Format::WebP;
    // The explicit length 4 is needed because these signatures contain a zero byte, where a plain
    // literal would end early. The "*" forms are classic TIFF and the "+" forms BigTIFF, each in
    // both byte orders.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
        starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4)))
        return Format::Tiff;
    if (starts("BM")) return Format::Bmp;
    // The first four bytes hold the box size, which varies, so the match starts at byte 4. Other
    // ISO media files, such as MP4, also carry "ftyp" there and come out as Heif.
    if (h.size() >= 12 && std::memcmp(h.data() + 4, "ftyp", 4) == 0) return Format::Heif;
    return std::nullopt;
}

std::optional<Format> format_from_extension(const std::string& path) {
    const auto e = extension_of(path);
    if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif" || e == "pjpeg" || e == "pjp") return Format::Jpeg;
    if (e == "png" || e == "apng") return Format::Png;
    if (e == "gif") return Format::Gif;
    if (e == "webp") return Format::WebP;
    if (e == "tif" || e == "tiff") return Format::Tiff;
    if (e == "bmp") return Format::Bmp;
    if (e == "heic" || e == "heif" || e == "avif") return Format::Heif;
    return std::nullopt;
}

namespace {

// Bmp and Heif are recognised but end in their own error, which tells a known format without a
// decoder from an unknown one.
Result<Picture> decode_format(std::span<const std::uint8_t> bytes, std::optional<Format> fmt) {
    if (!fmt) return core::fail(VexloError::image("The image format could not be determined"));
    switch (*fmt) {
        case Format::Jpeg: return codec::jpeg_decode_full(bytes);
        case Format::Png: return codec::png_decode(bytes);
        case Format::Gif: return codec::gif_decode(bytes);
        case Format::WebP: return codec::webp_decode(bytes);
        case Format::Tiff: return codec::tiff_decode(bytes);
        case Format::Bmp: return core::fail(VexloError::image("The image format Bmp is not supported"));
        case Format::Heif: return core::fail(VexloError::image("The image format Heif is not supported here"));
    }
    return core::fail(VexloError::image("The image format could not be determined"));
}

}  // namespace

Result<Picture> decode_as(std::span<const std::uint8_t> bytes, Format format) { return decode_format(bytes, format); }

// Contents win over the name: PNG bytes with the hint "x.jpg" are decoded as PNG. The hint must be
// a file name or path, since a bare "jpg" has no dot and yields no extension.
Result<Picture> decode_generic(std::span<const std::uint8_t> bytes, const std::string& ext_hint) {
    auto fmt = guess_format(bytes);
    if (!fmt && !ext_hint.empty()) fmt = format_from_extension(ext_hint);
    return decode_format(bytes, fmt);
}

// Reads sizes without decoding pixels. Too little data or a zero side gives no value in the PNG,
// GIF and WebP cases.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_dimensions(std::span<const std::uint8_t> b,
                                                                         Format format) {
    using detail::be32;
    using detail::le32;
    switch (format) {
        // Bytes in memory go with descriptor -1; decode_scaled does the reverse and passes an
        // empty span with an open descriptor.
        case Format::Jpeg: return codec::jpeg_dimensions(codec::JpegInput{b, -1});
        case Format::Png:
            // IHDR must be the first PNG chunk: 8 signature bytes and a 4-byte length put its name
            // at 12, the width at 16 and the height at 20, hence at least 24 bytes.
            if (b.size() >= 24 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
                const auto w = be32(b.data() + 16), h = be32(b.data() + 20);
                if (w && h) return std::pair{w, h};
            }
            return std::nullopt;
        case Format::Gif:
            if (b.size() >= 10) {
                // GIF stores its sizes with the low byte first, so 0x80 0x02 gives 0x0280, which
                // is 640.
                const std::uint32_t w = b[6] | (b[7] << 8), h = b[8] | (b[9] << 8);
                if (w && h) return std::pair{w, h};
            }
            return std::nullopt;
        case Format::WebP: {
            int w = 0, h = 0;
            if (WebPGetInfo(b.data(), b.size(), &w, &h) && w > 0 && h > 0)
                return std::pair{std::uint32_t(w), std::uint32_t(h)};
            return std::nullopt;
        }
        case Format::Tiff: {
            detail::MemoryReader r(b);
            return detail::tiff_dimensions(r);
        }
        case Format::Bmp:
        case Format::Heif: return std::nullopt;
    }
    return std::nullopt;
}

// Walks the destination and looks up the source pixel for each place, so every output pixel is
// written once. Values outside 2 to 8, including the upright 1, and invalid pictures come back
// unchanged. For example, a 4x3 picture with orientation 6 becomes 3x4, and its top left pixel
// comes from column 0, row 2, the old bottom left: a quarter turn clockwise.
Picture apply_orientation(Picture p, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8 || !p.valid()) return p;
    const std::size_t c = channels(p.layout);
    const std::size_t w = p.width, h = p.height;
    // Orientations 5 to 8 exchange rows and columns, so width and height trade places.
    const bool swap = orientation >= 5;
    const std::size_t dw = swap ? h : w, dh = swap ? w : h;
    std::vector<std::uint8_t> out(dw * dh * c);
    const std::uint8_t* src = p.pixels.data();
    for (std::size_t y = 0; y < dh; ++y) {
        std::uint8_t* d = out.data() + y * dw * c;
        for (std::size_t x = 0; x < dw; ++x, d += c) {
            std::size_t sx, sy;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                default:
                    sx = w - 1 - y;
                    sy = x;
                    break;  // 8
            }
            std::memcpy(d, src + (sy * w + sx) * c, c);
        }
    }
    // The new pixels go in only after the loop, because src points into the old buffer until then.
    p.pixels = std::move(out);
    p.width = std::uint32_t(dw);
    p.height = std::uint32_t(dh);
    return p;
}

// Asks for the original of a cloud item, where decode_scaled passes false.
Result<Picture> decode_oriented(const core::LibraryPath& path) {
    auto local = local_file(path, true);
    if (!local) return core::fail(local.error());
    if (is_heif(local->path)) {
        auto ctx = heic::open(*local);
        if (!ctx) return core::fail(ctx.error());
        return heic::decode_context(ctx->get());
    }
    auto bytes = detail::read_file(*local);
    if (!bytes) return core::fail(bytes.error());
    auto pic = decode_generic(*bytes, local->path);
    if (!pic) return pic;
    // The orientation comes from the bytes already in memory, so the file is read just once.
    return apply_orientation(std::move(*pic), meta::read_orientation_bytes(*bytes));
}

Result<Picture> decode_scaled(const core::LibraryPath& path, std::uint32_t edge) {
    auto local = local_file(path, false);
    if (!local) return core::fail(local.error());
    if (is_heif(local->path)) {
        auto ctx = heic::open(*local);
        if (!ctx) return core::fail(ctx.error());
        return heic::decode_context(ctx->get(), edge);
    }
    // Only JPEG has a reduced decode here, so other formats are decoded in full and edge is not
    // applied to them.
    if (!is_jpeg(local->path)) return decode_oriented(*local);
    {
        detail::FileReader file(*local);
        if (file.ok()) {
            auto pic = codec::jpeg_decode_scaled(codec::JpegInput{{}, file.fd(), file.size()}, edge);
            // A failed reduced decode is not reported. Control drops to the full decode below,
            // which goes by contents and so can still open a PNG named ".jpg".
            if (pic) return apply_orientation(std::move(*pic), meta::read_orientation(*local));
        }
    }
    return decode_oriented(*local);
}

// Here the name only selects the HEIF or reduced JPEG route. The fallback passes no hint, so the
// contents alone pick the format.
Result<Picture> decode_scaled_bytes(const std::string& name, std::span<const std::uint8_t> bytes, std::uint32_t edge) {
    if (is_heif(name)) return heic::decode_bytes(bytes, edge);
    if (is_jpeg(name)) {
        auto pic = codec::jpeg_decode_scaled(codec::JpegInput{bytes, -1}, edge);
        if (pic) return apply_orientation(std::move(*pic), meta::read_orientation_bytes(bytes));
    }
    auto pic = decode_generic(bytes);
    if (!pic) return pic;
    return apply_orientation(std::move(*pic), meta::read_orientation_bytes(bytes));
}

}  // namespace vexlo::image::decode
