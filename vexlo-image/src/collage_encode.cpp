/*
 * Writes a finished collage as PNG, JPEG, GIF or WebP, either to memory or to a file whose ending
 * picks the kind. Both roads first bring the picture to 8-bit RGB and then part: JPEG has its own
 * encoder calls, while the other kinds stream pieces through encode_sink into a callback that
 * appends to a vector or calls fwrite. The resolution reaches the file only for JPEG, as a density
 * handed to the encoder, and for PNG, as a pHYs chunk that PhysWriter slips into the stream.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "codecs.hpp"
#include "file_util.hpp"
#include "vexlo/image/collage.hpp"
#include "vexlo/image/decode.hpp"

namespace vexlo::image::collage {

namespace {

constexpr std::size_t kHeadBytes = 33;  // PNG signature and IHDR, always written first

// Holds the first 33 bytes of a PNG stream, then writes them, the pHYs chunk
// and everything after straight through.
class PhysWriter {
public:
    // Holds the sink by reference, so it must outlive the writer.
    PhysWriter(const codec::Sink& inner, std::uint32_t dpi) : inner_(inner), dpi_(dpi) {}

    // Pieces may be cut anywhere. If 8 bytes arrive and then 100, the first call only stores; the
    // second takes 25 to complete the head, sends head and pHYs, then passes on the other 75.
    core::Status write_all(std::span<const std::uint8_t> bytes) {
        if (!done_) {
            const std::size_t take = std::min(bytes.size(), kHeadBytes - held_);
            std::memcpy(head_.data() + held_, bytes.data(), take);
            held_ += take;
            bytes = bytes.subspan(take);
            if (held_ < kHeadBytes) return {};
            done_ = true;
            if (auto ok = inner_(head_); !ok) return ok;
            // Right after IHDR is a valid place: PNG requires pHYs to come before the image data.
            const auto chunk = phys_chunk(dpi_);
            if (auto ok = inner_(chunk); !ok) return ok;
        }
        return bytes.empty() ? core::Status{} : inner_(bytes);
    }

private:
    const codec::Sink& inner_;
    std::uint32_t dpi_;
    std::array<std::uint8_t, kHeadBytes> head_{};
    std::size_t held_ = 0;
    bool done_ = false;
};

void put_be32(std::uint8_t* at, std::uint32_t v) {
    at[0] = std::uint8_t(v >> 24);
    at[1] = std::uint8_t(v >> 16);
    at[2] = std::uint8_t(v >> 8);
    at[3] = std::uint8_t(v);
}

// The JFIF density field has 16 bits; a larger value is held at 65535 instead of wrapping.
std::uint16_t jpeg_density(std::uint32_t dpi) { return std::uint16_t(std::min<std::uint32_t>(dpi, 65535)); }

// JPEG is an error here, since its encoders do not take a sink. For GIF and WebP the dpi is
// ignored.
core::Status encode_sink(const Picture& rgb, const codec::Sink& sink, Kind kind, std::uint32_t dpi) {
    switch (kind) {
        case Kind::Png: {
            PhysWriter phys(sink, dpi);
            return codec::png_encode(rgb, [&](std::span<const std::uint8_t> b) { return phys.write_all(b); });
        }
        case Kind::Gif: return codec::gif_encode(rgb, sink);
        case Kind::WebP: return codec::webp_encode_lossless(rgb, sink);
        case Kind::Jpeg: break;
    }
    return core::fail(core::VexloError::invalid("not a streamed kind"));
}

core::Status encode_file(const Picture& picture, std::FILE* f, Kind kind, std::uint32_t dpi, std::uint8_t quality) {
    Picture converted;
    // Binds to the caller's picture when it is already RGB, which avoids copying a whole page;
    // otherwise converted owns the pixels and has to live as long as rgb.
    const Picture& rgb = picture.layout == PixelLayout::Rgb8 ? picture : (converted = to_rgb8(picture));
    if (kind == Kind::Jpeg) return codec::jpeg_encode_to_file(rgb, quality, f, jpeg_density(dpi));
    return encode_sink(
        rgb,
        [f](std::span<const std::uint8_t> b) -> core::Status {
            if (std::fwrite(b.data(), 1, b.size(), f) != b.size())
                return core::fail(core::VexloError::from_errno(errno));
            return {};
        },
        kind, dpi);
}

core::Result<Kind> kind_for_save(const std::string& target) {
    auto kind = kind_of_path(target);
    if (!kind) return core::fail(core::VexloError::invalid(std::string(kWrongEnding)));
    return *kind;
}

}  // namespace

std::optional<Kind> kind_from_ext(std::string_view ext) {
    std::string lower(ext);
    // The cast matters: tolower is undefined for negative char values other than EOF, which bytes
    // of a non-ASCII name can be.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "png") return Kind::Png;
    if (lower == "jpg" || lower == "jpeg") return Kind::Jpeg;
    if (lower == "gif") return Kind::Gif;
    if (lower == "webp") return Kind::WebP;
    return std::nullopt;
}

std::optional<Kind> kind_of_path(const std::string& path) {
    const std::string ext = decode::extension_of(path);
    if (ext.empty()) return std::nullopt;
    return kind_from_ext(ext);
}

// The complete chunk: 4 bytes of length, 4 of type, 9 of data and 4 of checksum. PNG counts pixels
// per metre, so 300 dpi becomes 300 / 0.0254 = 11811, the same on both axes.
std::array<std::uint8_t, 21> phys_chunk(std::uint32_t dpi) {
    std::array<std::uint8_t, 21> c{};
    const auto ppm = std::uint32_t(std::llround(double(dpi) / 0.0254));
    put_be32(c.data(), 9);
    std::memcpy(c.data() + 4, "pHYs", 4);
    put_be32(c.data() + 8, ppm);
    put_be32(c.data() + 12, ppm);
    // Unit 1 is the metre; with 0 the two numbers would state only a pixel aspect ratio.
    c[16] = 1;
    // The checksum covers type and data, 4 + 9 bytes, but not the length field, so it must be
    // computed after these are filled in.
    put_be32(c.data() + 17, std::uint32_t(::crc32(0, c.data() + 4, 13)));
    return c;
}

// Appends to sink without clearing it. A failed JPEG leaves it untouched, as the bytes are encoded
// apart first; a failed streamed kind may leave the pieces delivered so far.
core::Status encode_to(const Picture& picture, std::vector<std::uint8_t>& sink, Kind kind, std::uint32_t dpi,
                       std::uint8_t quality) {
    Picture converted;
    const Picture& rgb = picture.layout == PixelLayout::Rgb8 ? picture : (converted = to_rgb8(picture));
    if (kind == Kind::Jpeg) {
        auto bytes = codec::jpeg_encode(rgb, quality, jpeg_density(dpi));
        if (!bytes) return core::fail(bytes.error());
        sink.insert(sink.end(), bytes->begin(), bytes->end());
        return {};
    }
    return encode_sink(
        rgb,
        [&sink](std::span<const std::uint8_t> b) -> core::Status {
            sink.insert(sink.end(), b.begin(), b.end());
            return {};
        },
        kind, dpi);
}

// The ending is judged before any file work, so an unsupported one fails without encoding
// anything. Quality affects JPEG only.
core::Result<std::string> save(const Picture& picture, const std::string& target, std::uint32_t dpi,
                               std::uint8_t quality) {
    auto kind = kind_for_save(target);
    if (!kind) return core::fail(kind.error());
    return detail::write_new_via_temp(target,
                                      [&](std::FILE* f) { return encode_file(picture, f, *kind, dpi, quality); });
}

// Takes the same road as save but through write_via_temp, and asks for Sync::Durable.
core::Status save_over(const Picture& picture, const std::string& target, std::uint32_t dpi, std::uint8_t quality) {
    auto kind = kind_for_save(target);
    if (!kind) return core::fail(kind.error());
    return detail::write_via_temp(
        target, [&](std::FILE* f) { return encode_file(picture, f, *kind, dpi, quality); },
        core::PartFile::Sync::Durable);
}

}  // namespace vexlo::image::collage
