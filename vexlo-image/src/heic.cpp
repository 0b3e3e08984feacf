#include "vexlo/core/cpus.hpp"
#include "vexlo/image/heic.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <libheif/heif.h>
#include <unistd.h>

#include "byte_reader.hpp"
#include "file_util.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::image::heic {

struct FileSource {
    detail::RegularFile file;
    std::int64_t position = 0;
};

namespace {

std::int64_t source_position(void* userdata) { return static_cast<FileSource*>(userdata)->position; }

int source_read(void* data, std::size_t size, void* userdata) {
    auto* source = static_cast<FileSource*>(userdata);
    auto* out = static_cast<std::uint8_t*>(data);
    while (size) {
        const ssize_t n = ::pread(source->file.fd(), out, size, off_t(source->position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        out += n;
        size -= std::size_t(n);
        source->position += n;
    }
    return 0;
}

int source_seek(std::int64_t position, void* userdata) {
    auto* source = static_cast<FileSource*>(userdata);
    if (position < 0 || std::uint64_t(position) > source->file.size()) return -1;
    source->position = position;
    return 0;
}

heif_reader_grow_status source_wait(std::int64_t target, void* userdata) {
    const auto* source = static_cast<FileSource*>(userdata);
    return target >= 0 && std::uint64_t(target) <= source->file.size() ? heif_reader_grow_status_size_reached
                                                                       : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kFileReader{1, source_position, source_read, source_seek, source_wait};

// libheif keeps its plugin registry process-wide; initialise it once and keep it.
void ensure_init() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

core::VexloError heif_fail(const heif_error& e) {
    return core::VexloError::image(e.message && *e.message ? e.message : "libheif error");
}

Context new_context() {
    ensure_init();
    Context ctx(heif_context_alloc());
    if (ctx) {
        // A cap on the side length; the pixel count is checked before decoding.
        heif_context_set_maximum_image_size_limit(ctx.get(), 65535);
        // The tiles of a grid picture are decoded on libheif's own threads.
        heif_context_set_max_decoding_threads(ctx.get(), int(core::usable_cpus().value_or(1)));
    }
    return ctx;
}

core::Result<Handle> primary(heif_context* ctx) {
    heif_image_handle* h = nullptr;
    const heif_error e = heif_context_get_primary_image_handle(ctx, &h);
    if (e.code != heif_error_Ok) return core::fail(heif_fail(e));
    return Handle(h);
}

std::optional<std::vector<std::uint8_t>> exif_of(heif_context* ctx) {
    auto h = primary(ctx);
    if (!h) return std::nullopt;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(h->get(), "Exif", &id, 1) < 1) return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(h->get(), id);
    if (size < 4 || size > (16u << 20)) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    if (heif_image_handle_get_metadata(h->get(), id, data.data()).code != heif_error_Ok) return std::nullopt;
    // The item starts with the offset of the TIFF header after these 4 bytes.
    const std::uint64_t skip = 4 + std::uint64_t(detail::be32(data.data()));
    if (skip >= data.size()) return std::nullopt;
    data.erase(data.begin(), data.begin() + std::ptrdiff_t(skip));
    return data;
}

}  // namespace

void ContextDeleter::operator()(heif_context* ctx) const { heif_context_free(ctx); }

core::Result<Context> open(const core::LibraryPath& path) {
    if (!core::valid_utf8(path.path)) return core::fail(core::VexloError::io("non-UTF-8 path"));
    // A file that cannot be read is libheif's reading failure, as it was when libheif opened it.
    auto file = detail::open_regular(path);
    if (!file) return core::fail(core::VexloError::image(file.error().text()));
    Context ctx = new_context();
    if (!ctx) return core::fail(core::VexloError::image("out of memory"));
    ctx.get_deleter().source = std::make_shared<FileSource>(FileSource{std::move(*file), 0});
    const heif_error e =
        heif_context_read_from_reader(ctx.get(), &kFileReader, ctx.get_deleter().source.get(), nullptr);
    if (e.code != heif_error_Ok) return core::fail(heif_fail(e));
    return ctx;
}

namespace {

// The primary's thumbnail image when it is large enough for `edge` and has
// the primary's shape (a thumbnail that is not turned like its picture is not used).
std::optional<Handle> thumbnail_for(const Handle& main, std::uint32_t edge) {
    if (edge == 0 || heif_image_handle_get_number_of_thumbnails(main.get()) < 1) return std::nullopt;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(main.get(), &id, 1) < 1) return std::nullopt;
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(main.get(), id, &t).code != heif_error_Ok) return std::nullopt;
    Handle thumb(t);
    const std::int64_t tw = heif_image_handle_get_width(t), th = heif_image_handle_get_height(t);
    const std::int64_t pw = heif_image_handle_get_width(main.get()), ph = heif_image_handle_get_height(main.get());
    if (tw <= 0 || th <= 0 || pw <= 0 || ph <= 0 || std::max(tw, th) < std::int64_t(edge)) return std::nullopt;
    // Same aspect within a pixel of rounding on the thumbnail's scale.
    if (std::abs(tw * ph - th * pw) > std::max(pw, ph)) return std::nullopt;
    return thumb;
}

}  // namespace

core::Result<Picture> decode_context(heif_context* ctx, std::uint32_t small_edge) {
    auto main = primary(ctx);
    if (!main) return core::fail(main.error());
    auto thumb = thumbnail_for(*main, small_edge);
    const Handle& handle = thumb ? *thumb : *main;
    const int hw = heif_image_handle_get_width(handle.get());
    const int hh = heif_image_handle_get_height(handle.get());
    if (hw <= 0 || hh <= 0 || !fits_pixel_limit(std::uint64_t(hw), std::uint64_t(hh)))
        return core::fail(core::VexloError::image("picture too large or empty"));
    // A picture with alpha is laid on the light background, not shown with
    // the colour its clear pixels hide.
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* raw = nullptr;
    const heif_error e = heif_decode_image(handle.get(), &raw, heif_colorspace_RGB,
                                           alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr);
    if (e.code != heif_error_Ok) return core::fail(heif_fail(e));
    Image img(raw);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
    if (!plane) return core::fail(core::VexloError::image("no interleaved plane"));
    const int w = heif_image_get_width(img.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(img.get(), heif_channel_interleaved);
    const int bytes_per_pixel = alpha ? 4 : 3;
    // libheif pads its rows: only the stride it states is trusted, never width x 3.
    if (w <= 0 || h <= 0 || stride < w * bytes_per_pixel ||
        heif_image_get_bits_per_pixel(img.get(), heif_channel_interleaved) != 8 * bytes_per_pixel ||
        heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved) != 8)
        return core::fail(core::VexloError::image("bad pixel buffer"));
    Picture p;
    p.width = std::uint32_t(w);
    p.height = std::uint32_t(h);
    p.layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    const std::size_t row = std::size_t(w) * std::size_t(bytes_per_pixel);
    // Appended row by row: the picture is written once, not zero-filled first.
    p.pixels.reserve(row * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = plane + std::size_t(stride) * std::size_t(y);
        p.pixels.insert(p.pixels.end(), from, from + row);
    }
    return alpha ? to_rgb8(std::move(p)) : p;
}

core::Result<Picture> decode_bytes(std::span<const std::uint8_t> bytes, std::uint32_t small_edge) {
    Context ctx = new_context();
    if (!ctx) return core::fail(core::VexloError::image("out of memory"));
    const heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
    if (e.code != heif_error_Ok) return core::fail(heif_fail(e));
    return decode_context(ctx.get(), small_edge);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions(const core::LibraryPath& path) {
    auto ctx = open(path);
    if (!ctx) return std::nullopt;
    auto h = primary(ctx->get());
    if (!h) return std::nullopt;
    const int w = heif_image_handle_get_width(h->get());
    const int ht = heif_image_handle_get_height(h->get());
    if (w <= 0 || ht <= 0) return std::nullopt;
    return std::pair{std::uint32_t(w), std::uint32_t(ht)};
}

std::optional<std::vector<std::uint8_t>> exif_block(std::span<const std::uint8_t> bytes) {
    Context ctx = new_context();
    if (!ctx) return std::nullopt;
    if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    return exif_of(ctx.get());
}

std::optional<std::vector<std::uint8_t>> exif_block_of_file(const core::LibraryPath& path) {
    auto ctx = open(path);
    if (!ctx) return std::nullopt;
    return exif_of(ctx->get());
}

}  // namespace vexlo::image::heic
