/*
 * Cuts a square around a face out of a photo and delivers it as a JPEG. The path runs from encoded
 * bytes through decoding, the square crop and a resize to encoding, and a file cache can stand in
 * front of it, with the work handed in as a loader. The face box is given as fractions of the
 * photo's width and height. The requested side length is parsed separately from a query string and
 * falls back to 96.
 */
#include "vexlo/analysis/face_crop.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "vexlo/image/decode.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/resample.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::analysis::people {

namespace {

// A stored box value that is not a number counts as 0.
double finite_or_zero(float v) { return std::isfinite(v) ? double(v) : 0.0; }

}  // namespace

// The picture must have at least one pixel each way, or the clamp bounds below would cross. The
// square is the longer box side in pixels plus the margin, centred on the box and then pushed
// inside the picture. For 1000 x 800, w = h = 0.25 and margin 0.5, the side is 1.5 x 250 = 375;
// with x = 0.5 and y = 0, left is 437.5 and top goes from -87.5 to 0.
image::Picture crop_square(const image::Picture& source, std::uint32_t size, float x, float y, float w, float h,
                           float margin) {
    // A picture the crop can read as it is is not copied: it is the whole decoded photo.
    image::Picture converted;
    const bool readable = source.layout == image::PixelLayout::Rgb8 || source.layout == image::PixelLayout::Grey8;
    if (!readable) converted = image::to_rgb8(source);
    const image::Picture& picture = readable ? source : converted;
    const double W = picture.width, H = picture.height;
    const double fx = finite_or_zero(x), fy = finite_or_zero(y), fw = finite_or_zero(w), fh = finite_or_zero(h);
    const double side = std::clamp((1.0 + finite_or_zero(margin)) * std::max(fw * W, fh * H), 1.0, std::min(W, H));
    const double left = std::clamp(W * (fx + fw / 2) - side / 2, 0.0, W - side);
    const double top = std::clamp(H * (fy + fh / 2) - side / 2, 0.0, H - side);
    // Rounding both the side and the corner down keeps corner + n within the picture, so the row
    // copy cannot run past an edge.
    const auto n = std::max<std::uint32_t>(std::uint32_t(std::floor(side)), 1);
    const auto x0 = std::uint32_t(std::floor(left)), y0 = std::uint32_t(std::floor(top));

    image::Picture square{n, n, picture.layout, {}};
    const std::size_t px = image::channels(picture.layout);
    square.pixels.resize(std::size_t(n) * n * px);
    for (std::uint32_t row = 0; row < n; ++row) {
        const auto* from = picture.pixels.data() + (std::size_t(y0) + row) * picture.row_bytes() + std::size_t(x0) * px;
        std::copy_n(from, std::size_t(n) * px, square.pixels.data() + std::size_t(row) * n * px);
    }
    return image::resample::resize(square, size, size, image::resample::Filter::Triangle);
}

CropResult face_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t size, float x, float y, float w, float h) {
    auto picture = image::decode::decode_generic(bytes);
    if (!picture) return failed(picture.error().text());
    if (picture->width == 0 || picture->height == 0 || !picture->valid()) return failed("the picture is empty");
    // A grey photo is cropped as grey, so only the small square is widened to RGB.
    auto crop = image::to_rgb8(crop_square(*picture, size, x, y, w, h, 0.35f));
    auto jpeg = image::jpeg::encode(crop, 85);
    if (!jpeg) return failed(jpeg.error().text());
    return std::move(*jpeg);
}

// The first piece starting with "s=" decides, so "s=160&s=320" gives 160. One leading plus is
// accepted; an empty, non-numeric, overflowing or other value gives 96.
std::uint32_t face_size(std::optional<std::string_view> query) {
    if (!query) return 96;
    std::string_view rest = *query;
    while (true) {
        const auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (piece.starts_with("s=")) {
            piece.remove_prefix(2);
            if (piece.starts_with('+')) piece.remove_prefix(1);
            if (piece.empty() || piece.front() < '0' || piece.front() > '9') return 96;
            std::uint64_t v = 0;
            auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            if (ec != std::errc() || end != piece.data() + piece.size()) return 96;
            return v == 160 || v == 320 ? std::uint32_t(v) : 96;
        }
        if (amp == std::string_view::npos) return 96;
        rest.remove_prefix(amp + 1);
    }
}

// A non-empty file is returned without calling the loader or comparing it with the photo, so the
// name must identify the exact crop. An empty or unreadable file counts as a miss. A loader
// failure is returned and not stored, while a failed write is only logged.
CropResult cached_face(const std::filesystem::path& faces_dir, const std::string& name,
                       const std::function<CropResult()>& loader) {
    const auto file = faces_dir / (name + ".jpg");
    if (auto cached = image::files::read_file(file.string()); cached && !cached->empty()) return std::move(*cached);
    auto made = loader();
    if (!made) return made;
    // Another request may be writing the same crop: each writes a temporary
    // of its own, so neither can leave a torn file behind.
    if (auto written = image::files::write_file(file.string(), *made); !written)
        std::fprintf(stderr, "[face] %s: %s\n", name.c_str(), written.error().log_form().c_str());
    return made;
}

}  // namespace vexlo::analysis::people
