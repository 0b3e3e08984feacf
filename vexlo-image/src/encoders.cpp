// PNG, GIF and lossless WebP writers of created pictures. Each hands its bytes
// to a sink as they are made; a failing sink ends the encoding with its error.
#include <csetjmp>
#include <cstring>
#include <string>

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include "codecs.hpp"
#include "neuquant.hpp"

namespace vexlo::image::codec {

namespace {

// Lives in png_encode's frame, outside png_run, so its contents survive the jump. sink_status
// keeps the sink's own error apart from libpng's message.
struct PngWriteState {
    const Sink* sink;
    core::Status sink_status;
    std::string message;
    std::jmp_buf jump;
};

// libpng requires its error handler not to return, so this jumps back to the setjmp in png_run.
void png_fail(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
    st->message = msg ? msg : "PNG encoding failed";
    std::longjmp(st->jump, 1);
}

// Warnings are dropped and encoding goes on.
void png_warn(png_structp, png_const_charp) {}

void png_put(png_structp png, png_bytep data, png_size_t n) {
    auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
    if (auto ok = (*st->sink)(std::span<const std::uint8_t>(data, n)); !ok) {
        // The error has to be stored first, because png_error does not come back.
        st->sink_status = ok;
        png_error(png, "write failed");
    }
}

// Does nothing, but must be given: with a null flush function libpng would use its default, which
// treats the io pointer as a FILE.
void png_flush(png_structp) {}

// The encoders here read three bytes per pixel, so any other layout is refused too.
core::Status check_rgb(const Picture& p) {
    if (p.width == 0 || p.height == 0 || p.layout != PixelLayout::Rgb8 || !p.valid())
        return core::fail(core::VexloError::image("cannot encode an empty picture"));
    return {};
}

// Runs in its own frame so that longjmp skips no destructors.
bool png_run(PngWriteState& st, const Picture& p) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, png_fail, png_warn);
    if (!png) {
        st.message = "PNG encoder unavailable";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first; a later libpng error arrives here again with 1. One cleanup thus
    // serves both a missing info struct and a failure halfway through the rows.
    if (!info || setjmp(st.jump)) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (st.message.empty()) st.message = "PNG encoder unavailable";
        return false;
    }
    png_set_write_fn(png, &st, png_put, png_flush);
    png_set_IHDR(png, info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    const std::size_t stride = p.row_bytes();
    for (std::uint32_t y = 0; y < p.height; ++y)
        png_write_row(png, const_cast<png_bytep>(p.pixels.data() + stride * y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct GifOut {
    const Sink* sink;
    core::Status status;
};

// Returning fewer bytes than n tells giflib that the write failed. Once the sink has failed it is
// not called again, not even for the trailer when the file is closed.
int gif_put(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<GifOut*>(gif->UserData);
    if (!out->status) return 0;
    out->status = (*out->sink)(std::span<const std::uint8_t>(data, std::size_t(n)));
    return out->status ? n : 0;
}

// The sink's error comes first, since giflib would only report a general write failure.
// GifErrorString gives null for codes it does not know.
core::Status gif_error(const GifOut& out, int code) {
    if (!out.status) return out.status;
    const char* text = GifErrorString(code);
    return core::fail(core::VexloError::image(text ? text : "GIF encoding failed"));
}

}  // namespace

// Bytes go to the sink while encoding, so after an error it may already hold part of a file that
// the caller must discard.
core::Status png_encode(const Picture& p, const Sink& sink) {
    if (auto ok = check_rgb(p); !ok) return ok;
    PngWriteState st{&sink, {}, {}, {}};
    if (png_run(st, p)) return {};
    if (!st.sink_status) return st.sink_status;
    return core::fail(core::VexloError::image(st.message));
}

core::Status gif_encode(const Picture& p, const Sink& sink) {
    // GIF stores each side in 16 bits.
    if (p.width > 65535 || p.height > 65535)
        return core::fail(
            core::VexloError::image("the picture is too large for a GIF file (at most 65535 pixels a side)"));
    if (auto ok = check_rgb(p); !ok) return ok;
    // Reduces the picture to 256 colours and one index byte per pixel, so row y starts at y times
    // the width.
    const auto palette = neuquant::quantise(p.pixels, 1);
    GifOut out{&sink, {}};
    int code = 0;
    GifFileType* gif = EGifOpen(&out, gif_put, &code);
    if (!gif) return gif_error(out, code);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {palette.rgb[std::size_t(i) * 3], palette.rgb[std::size_t(i) * 3 + 1],
                      palette.rgb[std::size_t(i) * 3 + 2]};
    // giflib copies the colours here and copies the map again for the screen, so this map stays
    // ours to free.
    ColorMapObject* map = GifMakeMapObject(256, colours);
    // The chain stops at the first failure. The null map in the image descriptor means that the
    // image uses the screen's palette.
    bool ok = map && EGifPutScreenDesc(gif, int(p.width), int(p.height), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, int(p.width), int(p.height), false, nullptr) == GIF_OK;
    for (std::uint32_t y = 0; ok && y < p.height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(palette.indices.data() + std::size_t(y) * p.width),
                         int(p.width)) == GIF_OK;
    // Must be read before closing, which frees gif.
    if (!ok) code = gif->Error;
    if (map) GifFreeMapObject(map);
    int close_code = 0;
    // Closing writes the trailer byte and frees the handle either way.
    if (EGifCloseFile(gif, &close_code) != GIF_OK && ok) {
        // Reached only if all went well until the close, so an earlier error code is not replaced.
        ok = false;
        code = close_code;
    }
    return ok ? core::Status{} : gif_error(out, code);
}

// Unlike the PNG and GIF writers, this one encodes the whole file in memory and calls the sink
// once.
core::Status webp_encode_lossless(const Picture& p, const Sink& sink) {
    if (auto ok = check_rgb(p); !ok) return ok;
    if (p.width > WEBP_MAX_DIMENSION || p.height > WEBP_MAX_DIMENSION)
        return core::fail(
            core::VexloError::image("the picture is too large for a WebP file (at most 16383 pixels a side)"));
    // Starts as null so that WebPFree can be called even when the encoder has allocated nothing.
    std::uint8_t* bytes = nullptr;
    const std::size_t n =
        WebPEncodeLosslessRGB(p.pixels.data(), int(p.width), int(p.height), int(p.row_bytes()), &bytes);
    if (n == 0 || !bytes) {
        WebPFree(bytes);
        return core::fail(core::VexloError::image("WebP encoding failed"));
    }
    // The buffer belongs to libwebp and is freed right after this call, so the sink must not keep
    // the span. Its status is held until then and returned as it is.
    auto written = sink(std::span<const std::uint8_t>(bytes, n));
    WebPFree(bytes);
    return written;
}

}  // namespace vexlo::image::codec
