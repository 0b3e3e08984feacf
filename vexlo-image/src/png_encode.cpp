/*
 * Encodes a picture as an 8-bit PNG in memory through libpng. The caller's picture is checked
 * first, then libpng's callbacks gather the output and any error text in one local object. Errors
 * jump back into the row-writing step, which reports plain failure, so that the libpng structs are
 * freed in one place whatever the outcome.
 */
#include "vexlo/image/png_encode.hpp"

#include <png.h>

#include <csetjmp>
#include <string>

namespace vexlo::image::png {

namespace {

struct Out {
    std::vector<std::uint8_t> bytes;
    std::string error;
};

// libpng requires that an error handler never return. The message is copied before the jump, so
// the caller can still report it.
void on_error(png_structp p, png_const_charp msg) {
    static_cast<Out*>(png_get_error_ptr(p))->error = msg ? msg : "PNG encoding failed";
    png_longjmp(p, 1);
}
void on_warning(png_structp, png_const_charp) {}
void put(png_structp p, png_bytep data, png_size_t n) {
    auto* out = static_cast<Out*>(png_get_io_ptr(p));
    out->bytes.insert(out->bytes.end(), data, data + n);
}
// Must exist though it does nothing: given a null flush, libpng may fall back to its stdio one,
// which would take the `Out` pointer for a FILE.
void flush(png_structp) {}

int colour_type(PixelLayout l) {
    switch (l) {
        case PixelLayout::Grey8: return PNG_COLOR_TYPE_GRAY;
        case PixelLayout::GreyA8: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PixelLayout::Rgb8: return PNG_COLOR_TYPE_RGB;
        case PixelLayout::Rgba8: return PNG_COLOR_TYPE_RGBA;
    }
    return PNG_COLOR_TYPE_RGB;
}

// libpng reports errors by longjmp: nothing here may need a destructor between setjmp and the end.
bool run(png_structp p, png_infop info, const Picture& pic) {
    // The jump buffer has to be set before the calls below, as each of them may end in on_error.
    if (setjmp(png_jmpbuf(p))) return false;
    png_set_IHDR(p, info, pic.width, pic.height, 8, colour_type(pic.layout), PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(p, 3);  // quick: the bytes go to another program, not to a file
    png_write_info(p, info);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        png_write_row(p, const_cast<png_bytep>(pic.pixels.data() + std::size_t(y) * pic.row_bytes()));
    png_write_end(p, info);
    return true;
}

}  // namespace

core::Result<std::vector<std::uint8_t>> encode(const Picture& picture) {
    if (!picture.valid() || picture.width == 0 || picture.height == 0)
        return core::fail(core::VexloError::image("the picture has no pixels to encode"));
    Out out;
    // The same `Out` serves as error pointer here and as I/O pointer below. It lives in this
    // frame, outside the one jumped into, so its contents outlast a failure.
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_error, on_warning);
    if (!p) return core::fail(core::VexloError::image("PNG encoder could not start"));
    png_infop info = png_create_info_struct(p);
    if (!info) {
        png_destroy_write_struct(&p, nullptr);
        return core::fail(core::VexloError::image("PNG encoder could not start"));
    }
    png_set_write_fn(p, &out, put, flush);
    const bool ok = run(p, info, picture);
    png_destroy_write_struct(&p, &info);
    if (!ok) return core::fail(core::VexloError::image(out.error));
    return std::move(out.bytes);
}

}  // namespace vexlo::image::png
