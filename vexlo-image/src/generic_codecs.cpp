// PNG, GIF, WebP and TIFF decoding from memory. Each library's failure ends
// in a VexloError::Image with the library's own words; none may print or exit.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "codecs.hpp"

namespace vexlo::image::codec {

namespace {

core::VexloError too_large(std::uint64_t w, std::uint64_t h) {
    return core::VexloError::image("picture too large (" + std::to_string(w) + "x" + std::to_string(h) + ")");
}

// ---- PNG -------------------------------------------------------------------

struct PngReadState {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    char message[256] = {};
};

extern "C" void png_on_error(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG error");
    png_longjmp(png, 1);
}
extern "C" void png_on_warning(png_structp, png_const_charp) {}

extern "C" void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
    auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (st->bytes.size() - st->pos < n) png_error(png, "unexpected end of PNG data");
    std::memcpy(out, st->bytes.data() + st->pos, n);
    st->pos += n;
}

// Owned by the caller: a longjmp out of run_png skips destructors.
struct PngOut {
    std::vector<std::uint8_t>* pixels;
    std::vector<png_bytep>* rows;
    std::vector<std::uint8_t>* row;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
};

int run_png(PngReadState& st, PngOut& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_on_error, png_on_warning);
    if (!png) {
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return 1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(st.message, sizeof st.message, "out of memory");
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    png_set_read_fn(png, &st, png_read_mem);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
    if (!fits_pixel_limit(w, h, st.bytes.size())) {
        std::snprintf(st.message, sizeof st.message, "picture too large (%ux%u)", unsigned(w), unsigned(h));
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int ch = png_get_channels(png, info);
    if (ch < 1 || ch > 4 || png_get_bit_depth(png, info) != 8) {
        std::snprintf(st.message, sizeof st.message, "unsupported PNG layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    out.width = w;
    out.height = h;
    out.channels = ch;
    const std::size_t stride = std::size_t(w) * ch;
    // libpng writes its own count of bytes a row: it must be what the buffers hold.
    if (png_get_rowbytes(png, info) != stride) {
        std::snprintf(st.message, sizeof st.message, "unsupported PNG layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return 1;
    }
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
        // Row by row through one small buffer, so the picture is written once
        // instead of zero-filled first.
        out.pixels->reserve(stride * h);
        out.row->resize(stride);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(png, out.row->data(), nullptr);
            out.pixels->insert(out.pixels->end(), out.row->begin(), out.row->end());
        }
    } else {
        out.pixels->resize(stride * h);
        out.rows->resize(h);
        for (png_uint_32 y = 0; y < h; ++y) (*out.rows)[y] = out.pixels->data() + stride * y;
        png_read_image(png, out.rows->data());
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
}

// ---- GIF -------------------------------------------------------------------

struct GifReader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

extern "C" int gif_read_mem(GifFileType* gif, GifByteType* out, int n) {
    auto* r = static_cast<GifReader*>(gif->UserData);
    const std::size_t left = r->bytes.size() - r->pos;
    const std::size_t take = n < 0 ? 0 : std::min<std::size_t>(left, std::size_t(n));
    std::memcpy(out, r->bytes.data() + r->pos, take);
    r->pos += take;
    return int(take);
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

core::VexloError gif_error(int code) {
    const char* text = GifErrorString(code);
    return core::VexloError::image(text ? text : "GIF error");
}

// ---- TIFF ------------------------------------------------------------------

struct TiffMem {
    std::span<const std::uint8_t> bytes;
    toff_t pos = 0;
};

extern "C" tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<TiffMem*>(h);
    if (n <= 0 || m->pos >= m->bytes.size()) return 0;
    const std::size_t take = std::min<std::size_t>(m->bytes.size() - m->pos, std::size_t(n));
    std::memcpy(buf, m->bytes.data() + m->pos, take);
    m->pos += take;
    return tmsize_t(take);
}
extern "C" tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
extern "C" toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<TiffMem*>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
    m->pos = base + off;
    return m->pos;
}
extern "C" int tiff_close(thandle_t) { return 0; }
extern "C" toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->bytes.size(); }
extern "C" int tiff_map(thandle_t, void**, toff_t*) { return 0; }
extern "C" void tiff_unmap(thandle_t, void*, toff_t) {}

struct TiffErrors {
    char message[256] = {};
};

extern "C" int tiff_on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* e = static_cast<TiffErrors*>(user);
    if (e && e->message[0] == '\0') {
        char buf[200];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        std::snprintf(e->message, sizeof e->message, "%s%s%s", module ? module : "", module ? ": " : "", buf);
    }
    return 1;
}
extern "C" int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
extern "C" void tiff_silent(const char*, const char*, va_list) {}

}  // namespace

Result<Picture> png_decode(std::span<const std::uint8_t> bytes) {
    if (auto plain = png_decode_plain(bytes)) return std::move(*plain);
    PngReadState st;
    st.bytes = bytes;
    Picture p;
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> row;
    PngOut out{&p.pixels, &rows, &row};
    if (run_png(st, out) != 0) return core::fail(core::VexloError::image(st.message));
    p.width = out.width;
    p.height = out.height;
    static constexpr PixelLayout kLayouts[] = {PixelLayout::Grey8, PixelLayout::GreyA8, PixelLayout::Rgb8,
                                               PixelLayout::Rgba8};
    p.layout = kLayouts[out.channels - 1];
    return p;
}

Result<Picture> gif_decode(std::span<const std::uint8_t> bytes) {
    GifReader reader{bytes};
    int err = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, gif_read_mem, &err));
    if (!gif) return core::fail(gif_error(err));
    // Only the first frame is drawn: the whole animation is never held in memory.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return core::fail(gif_error(gif->Error));
        if (type == TERMINATE_RECORD_TYPE) return core::fail(core::VexloError::image("GIF has no picture"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return core::fail(gif_error(gif->Error));
            while (ext) {
                if (code == GRAPHICS_EXT_FUNC_CODE && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
                code = CONTINUE_EXT_FUNC_CODE;
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return core::fail(gif_error(gif->Error));
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return core::fail(gif_error(gif->Error));
        const GifImageDesc& d = gif->Image;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        if (!map || d.Width <= 0 || d.Height <= 0 || d.Left < 0 || d.Top < 0)
            return core::fail(core::VexloError::image("GIF frame without colours or size"));
        std::uint64_t cw = std::uint64_t(std::max(gif->SWidth, d.Left + d.Width));
        std::uint64_t ch = std::uint64_t(std::max(gif->SHeight, d.Top + d.Height));
        if (!fits_pixel_limit(cw, ch, bytes.size())) return core::fail(too_large(cw, ch));
        Picture p;
        p.width = std::uint32_t(cw);
        p.height = std::uint32_t(ch);
        p.layout = PixelLayout::Rgba8;
        p.pixels.assign(cw * ch * 4, 0);
        std::vector<GifPixelType> line(std::size_t(d.Width));
        auto put_row = [&](int y) {
            std::uint8_t* dst = p.pixels.data() + (std::size_t(d.Top + y) * cw + std::size_t(d.Left)) * 4;
            for (int x = 0; x < d.Width; ++x, dst += 4) {
                const int idx = line[std::size_t(x)];
                if (idx == transparent || idx >= map->ColorCount) continue;
                dst[0] = map->Colors[idx].Red;
                dst[1] = map->Colors[idx].Green;
                dst[2] = map->Colors[idx].Blue;
                dst[3] = 255;
            }
        };
        if (d.Interlace) {
            static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR)
                        return core::fail(gif_error(gif->Error));
                    put_row(y);
                }
        } else {
            for (int y = 0; y < d.Height; ++y) {
                if (DGifGetLine(gif.get(), line.data(), d.Width) == GIF_ERROR) return core::fail(gif_error(gif->Error));
                put_row(y);
            }
        }
        return p;
    }
}

namespace {

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame of an animation, drawn on its canvas; only that frame is
// decoded, as for GIF.
Result<Picture> webp_first_frame(std::span<const std::uint8_t> bytes) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return core::fail(core::VexloError::image("WebP decoder unavailable"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) return core::fail(core::VexloError::image("not a readable animated WebP"));
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width == 0 || info.canvas_height == 0)
        return core::fail(core::VexloError::image("not a readable animated WebP"));
    if (!fits_pixel_limit(info.canvas_width, info.canvas_height, bytes.size()))
        return core::fail(too_large(info.canvas_width, info.canvas_height));
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame)
        return core::fail(core::VexloError::image("WebP data is damaged"));
    Picture p;
    p.width = info.canvas_width;
    p.height = info.canvas_height;
    p.layout = PixelLayout::Rgba8;
    p.pixels.assign(frame, frame + std::size_t(p.width) * p.height * 4);
    return p;
}

}  // namespace

Result<Picture> webp_decode(std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK)
        return core::fail(core::VexloError::image("not a readable WebP"));
    if (f.has_animation) return webp_first_frame(bytes);
    if (!fits_pixel_limit(std::uint64_t(f.width), std::uint64_t(f.height), bytes.size()))
        return core::fail(too_large(std::uint64_t(f.width), std::uint64_t(f.height)));
    Picture p;
    p.width = std::uint32_t(f.width);
    p.height = std::uint32_t(f.height);
    p.layout = f.has_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    p.pixels.resize(p.row_bytes() * p.height);
    const int stride = int(p.row_bytes());
    const auto* ok = f.has_alpha
                         ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), p.pixels.data(), p.pixels.size(), stride)
                         : WebPDecodeRGBInto(bytes.data(), bytes.size(), p.pixels.data(), p.pixels.size(), stride);
    if (!ok) return core::fail(core::VexloError::image("WebP data is damaged"));
    return p;
}

Result<Picture> tiff_decode(std::span<const std::uint8_t> bytes) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(tiff_silent);
        TIFFSetWarningHandler(tiff_silent);
    });
    TiffMem mem{bytes};
    TiffErrors errors;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_on_error, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_on_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxPixels) * 4);
    TIFF* tif = TIFFClientOpenExt("memory", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                  tiff_map, tiff_unmap, opts);
    TIFFOpenOptionsFree(opts);
    auto failed = [&](const char* fallback) {
        return core::fail(core::VexloError::image(errors.message[0] ? errors.message : fallback));
    };
    if (!tif) return failed("not a readable TIFF");
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    if (!fits_pixel_limit(w, h, bytes.size())) {
        TIFFClose(tif);
        return core::fail(too_large(w, h));
    }
    char emsg[1024] = {};
    TIFFRGBAImage img;
    if (!TIFFRGBAImageOK(tif, emsg) || !TIFFRGBAImageBegin(&img, tif, 0, emsg)) {
        TIFFClose(tif);
        return core::fail(core::VexloError::image(emsg[0] ? emsg : "unsupported TIFF layout"));
    }
    // Rows as stored: the Orientation tag is applied afterwards like any EXIF
    // orientation, so it must not be applied here too.
    img.req_orientation = img.orientation;
    std::vector<std::uint32_t> raster(std::size_t(w) * h);
    const int ok = TIFFRGBAImageGet(&img, raster.data(), w, h);
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
    if (!ok) return failed("TIFF data is damaged");
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Rgba8;
    p.pixels.resize(std::size_t(w) * h * 4);
    // With the requested orientation equal to the file's, the raster keeps the
    // stored row order, one ABGR word per pixel. libtiff hands colour already
    // multiplied by alpha; pictures here keep it unmultiplied.
    auto straight = [](std::uint32_t c, std::uint32_t a) {
        return std::uint8_t(a == 255 ? c : a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t* src = raster.data() + std::size_t(y) * w;
        std::uint8_t* dst = p.pixels.data() + std::size_t(y) * w * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = src[x], a = TIFFGetA(v);
            dst[x * 4] = straight(TIFFGetR(v), a);
            dst[x * 4 + 1] = straight(TIFFGetG(v), a);
            dst[x * 4 + 2] = straight(TIFFGetB(v), a);
            dst[x * 4 + 3] = std::uint8_t(a);
        }
    }
    return p;
}

}  // namespace vexlo::image::codec
