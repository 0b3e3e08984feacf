// libjpeg(-turbo) behind setjmp error handlers.
//
// libjpeg's default error_exit calls exit(); here it jumps back to the frame
// that set up the decoder. Those frames hold only plain C objects between the
// setjmp and any longjmp, and the output vector lives in the caller's frame, so
// nothing with a destructor is skipped.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs.hpp"

namespace vexlo::image::codec {

namespace {

// pub must stay the first member: libjpeg holds a pointer to it in cinfo->err, and the handlers
// cast that pointer back to ErrorMgr.
struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Filled before the jump, so the text outlives the libjpeg object and can still be returned
    // once that object is destroyed.
    char message[JMSG_LENGTH_MAX];
};

// Must not return, since libjpeg does not expect to go on after a fatal error. The text is
// formatted first because it is built from cinfo, which the setjmp branch destroys.
extern "C" void on_error_exit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings reach this through libjpeg's default emit_message. Doing nothing keeps damaged files
// from printing to stderr, while decoding goes on.
extern "C" void on_output_message(j_common_ptr) {}

// Progressive files can hold thousands of tiny scans, each of which makes the
// decoder walk the whole coefficient buffer: a cheap way to stall a worker.
constexpr int kMaxScans = 400;

// libjpeg calls this while it works through the data, so the jump can end a decode in the middle
// of a long call such as jpeg_start_decompress.
extern "C" void on_progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        // Scans count from 1, so a file with exactly 400 is decoded and the start of scan 401 ends
        // it.
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
            std::snprintf(err->message, sizeof err->message, "too many scans in progressive JPEG");
            std::longjmp(err->jump, 1);
        }
    }
}

// jpeg_std_error fills in all the handlers, so the two overrides have to come after it. The jump
// buffer is not set here: the caller must run setjmp before its first libjpeg call.
void init_error(ErrorMgr& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = on_error_exit;
    err.pub.output_message = on_output_message;
    err.message[0] = '\0';
}

// Source manager over a file descriptor with an 8 KiB buffer.
struct FdSource {
    // Must stay first, because the callbacks cast cinfo->src back to FdSource.
    jpeg_source_mgr pub;
    int fd;
    JOCTET buffer[8192];
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

extern "C" void fd_init(j_decompress_ptr) {}
// Replaces the whole buffer and never suspends: it returns TRUE on each path, so the decoder does
// not have to handle a pause for more data.
extern "C" boolean fd_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FdSource*>(cinfo->src);
    ssize_t n;
    do {
        // Reads from the descriptor's current offset, so the caller must have placed it at the
        // start of the JPEG. A short read is fine, as only n bytes are announced.
        n = ::read(src->fd, src->buffer, sizeof src->buffer);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // Truncated file: end it with an EOI marker, as libjpeg's own sources do.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // End of file and a failed read both end up here. If the decoder asks again after these
        // two bytes, the next read lands here once more and it gets another EOI, so the decoder is
        // not left waiting for data.
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = std::size_t(n);
    return TRUE;
}
// Skips by using up buffers, without seeking, so it also works on descriptors that cannot seek.
extern "C" void fd_skip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<FdSource*>(cinfo->src);
    if (count <= 0) return;
    // With 3000 bytes left and a count of 10000, the first pass leaves 7000 to skip. The refill
    // brings up to 8192 bytes, and the code below then moves 7000 into them, leaving 1192.
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        fd_fill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}
extern "C" void fd_term(j_decompress_ptr) {}

// Picks the source by descriptor: zero or above reads the file through fdsrc, below zero reads
// in.bytes. Call it after setjmp, because libjpeg's memory source raises an error on empty input.
void attach_source(j_decompress_ptr cinfo, const JpegInput& in, FdSource* fdsrc) {
    if (in.fd >= 0) {
        fdsrc->fd = in.fd;
        fdsrc->pub.init_source = fd_init;
        fdsrc->pub.fill_input_buffer = fd_fill;
        fdsrc->pub.skip_input_data = fd_skip;
        fdsrc->pub.resync_to_restart = jpeg_resync_to_restart;
        fdsrc->pub.term_source = fd_term;
        // Zero bytes on hand make the decoder call fd_fill for its first byte, so the null pointer
        // is not read.
        fdsrc->pub.bytes_in_buffer = 0;
        fdsrc->pub.next_input_byte = nullptr;
        cinfo->src = &fdsrc->pub;
    } else {
        // The memory source keeps a pointer to the bytes and makes no copy, so they must stay
        // alive until decoding ends.
        jpeg_mem_src(cinfo, in.bytes.data(), static_cast<unsigned long>(in.bytes.size()));
    }
}

// Scaled shrinks during decoding and refuses CMYK, Full keeps the size and accepts CMYK, and
// Header stops once the dimensions are known.
enum class Mode { Scaled, Full, Header };

// Owned by the caller: a longjmp out of run_decoder skips destructors.
struct DecodeOut {
    std::vector<std::uint8_t>* pixels;
    std::vector<std::uint8_t>* row;
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    bool cmyk = false;
};

// Returns 0 on success, else fills err.message. Plain C objects only.
int run_decoder(const JpegInput& in, Mode mode, std::uint32_t edge, DecodeOut& out, ErrorMgr& err) {
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    // On the heap and assigned before setjmp, never changed after it, so its value is still
    // defined when a longjmp comes back and the branch below can free it. It stays null for memory
    // input, where free does nothing.
    FdSource* fdsrc = in.fd >= 0 ? static_cast<FdSource*>(std::malloc(sizeof(FdSource))) : nullptr;
    if (in.fd >= 0 && !fdsrc) {
        std::snprintf(err.message, sizeof err.message, "out of memory");
        return 1;
    }
    init_error(err);
    cinfo.err = &err.pub;
    // Each libjpeg error from here on lands in this branch with the message already filled in. It
    // has to be armed before jpeg_create_decompress, which can itself report an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(fdsrc);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    // Creating the decompressor clears the struct apart from err, so the progress monitor and the
    // memory limit can only be set after it.
    progress.progress_monitor = on_progress;
    cinfo.progress = &progress;
    // Coefficient buffers of progressive files are whole-image: bound them.
    cinfo.mem->max_memory_to_use = 1536L * 1024 * 1024;
    attach_source(&cinfo, in, fdsrc);
    // TRUE makes a file with tables but no image an error, so a return from here means the
    // dimensions are known.
    jpeg_read_header(&cinfo, TRUE);
    // The stored size is the whole answer in Header mode. The other modes overwrite it below with
    // the size really produced.
    out.width = cinfo.image_width;
    out.height = cinfo.image_height;
    if (mode == Mode::Header) {
        jpeg_destroy_decompress(&cinfo);
        std::free(fdsrc);
        return 0;
    }
    // Checked on the stored size, even when scaling will shrink the result, and before
    // jpeg_start_decompress allocates its working buffers. The compressed size goes in as well.
    if (!fits_pixel_limit(cinfo.image_width, cinfo.image_height, in.fd >= 0 ? in.fd_size : in.bytes.size())) {
        std::snprintf(err.message, sizeof err.message, "picture too large (%ux%u)", cinfo.image_width,
                      cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        std::free(fdsrc);
        return 1;
    }
    if (mode == Mode::Scaled) {
        // JPEG stores its dimensions in 16 bits, so a larger edge could never be met and is
        // capped.
        const unsigned req = edge > 65535 ? 65535 : edge;
        cinfo.scale_num = 1;
        cinfo.scale_denom = 1;
        // Tries the strongest reduction first and stops once either side reaches the wanted edge.
        // For 4000x3000 and an edge of 1200, 1/8 gives 500x375, 1/4 gives 1000x750, and 1/2 gives
        // 2000x1500, which is kept. The result may therefore exceed the edge; no exact resize
        // happens here.
        for (unsigned denom : {8u, 4u, 2u}) {
            cinfo.scale_denom = denom;
            jpeg_calc_output_dimensions(&cinfo);
            if (cinfo.output_width >= req || cinfo.output_height >= req) break;
            // Undoes a failed try, so the picture is decoded at full size when even 1/2 is too
            // small.
            cinfo.scale_denom = 1;
        }
        if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
            std::snprintf(err.message, sizeof err.message, "CMYK JPEG");
            jpeg_destroy_decompress(&cinfo);
            std::free(fdsrc);
            return 1;
        }
    } else {
        if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
            // libjpeg turns YCCK into CMYK but neither of them into RGB, so four channels are
            // taken here and decode_with does the rest.
            cinfo.out_color_space = JCS_CMYK;
            out.cmyk = true;
        } else if (cinfo.jpeg_color_space != JCS_GRAYSCALE) {
            cinfo.out_color_space = JCS_RGB;
        }
    }
    // For a file with several scans this call reads all of them before the first row comes out,
    // which is where on_progress can stop it.
    jpeg_start_decompress(&cinfo);
    const int comps = cinfo.output_components;
    // Scaled mode leaves libjpeg's default output colour space in place, so an unusual file can
    // still arrive with another channel count. The callers know only grey, RGB and the CMYK case.
    if (!(comps == 1 || comps == 3 || (out.cmyk && comps == 4))) {
        std::snprintf(err.message, sizeof err.message, "unsupported JPEG layout (%d channels)", comps);
        jpeg_destroy_decompress(&cinfo);
        std::free(fdsrc);
        return 1;
    }
    out.width = cinfo.output_width;
    out.height = cinfo.output_height;
    out.channels = comps;
    const std::size_t stride = std::size_t(out.width) * std::size_t(comps);
    // Row by row through one small buffer, so the picture is written once
    // instead of zero-filled first.
    out.pixels->reserve(stride * out.height);
    out.row->resize(stride);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.row->data();
        // A break here leaves the picture short. libjpeg then reports the missing rows as an error
        // in jpeg_finish_decompress, and decode_with checks the buffer length too.
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
        out.pixels->insert(out.pixels->end(), out.row->begin(), out.row->end());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(fdsrc);
    return 0;
}

// Owns the buffers that run_decoder fills, so they are destroyed normally after a libjpeg error
// has jumped inside that call.
Result<Picture> decode_with(const JpegInput& in, Mode mode, std::uint32_t edge) {
    Picture p;
    ErrorMgr err;
    std::vector<std::uint8_t> row;
    DecodeOut out{&p.pixels, &row};
    if (run_decoder(in, mode, edge, out, err) != 0) return core::fail(core::VexloError::image(err.message));
    p.width = out.width;
    p.height = out.height;
    // Every row must have come, before the CMYK pass reads four bytes a pixel.
    if (p.pixels.size() != std::size_t(out.width) * out.height * std::size_t(out.channels))
        return core::fail(core::VexloError::image("bad pixel buffer"));
    if (out.cmyk) {
        // Adobe writes inverted CMYK; libjpeg hands it over as stored.
        const std::size_t n = std::size_t(p.width) * p.height;
        std::vector<std::uint8_t> rgb(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            // In this inverted form 255 means no ink, so a colour is the product of its channel
            // and black, scaled back to 0..255. Adding 127 rounds to nearest: c=200 and k=128 give
            // (25600 + 127) / 255 = 100.
            const unsigned c = p.pixels[i * 4], m = p.pixels[i * 4 + 1], y = p.pixels[i * 4 + 2],
                           k = p.pixels[i * 4 + 3];
            rgb[i * 3] = std::uint8_t((c * k + 127) / 255);
            rgb[i * 3 + 1] = std::uint8_t((m * k + 127) / 255);
            rgb[i * 3 + 2] = std::uint8_t((y * k + 127) / 255);
        }
        p.pixels = std::move(rgb);
        p.layout = PixelLayout::Rgb8;
    } else {
        p.layout = out.channels == 1 ? PixelLayout::Grey8 : PixelLayout::Rgb8;
    }
    return p;
}

// A non-null file selects output to that stream. Otherwise mem and mem_size must be set, and they
// receive a malloc'd buffer that the caller frees.
struct EncodeIn {
    const Picture* pic;
    int quality;
    std::FILE* file;
    unsigned char** mem;
    unsigned long* mem_size;
    std::uint16_t density = 0;  // dots per inch in the JFIF header; 0 leaves the library's 1:1
};

// Expects a Grey8 or Rgb8 picture with checked dimensions; anything that is not Grey8 is read as
// three bytes a pixel. On failure it returns 1 with the reason in err.message.
int run_encoder(const EncodeIn& in, ErrorMgr& err) {
    jpeg_compress_struct cinfo;
    init_error(err);
    cinfo.err = &err.pub;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    if (in.file) {
        jpeg_stdio_dest(&cinfo, in.file);
    } else {
        jpeg_mem_dest(&cinfo, in.mem, in.mem_size);
    }
    const Picture& p = *in.pic;
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = p.layout == PixelLayout::Grey8 ? 1 : 3;
    cinfo.in_color_space = p.layout == PixelLayout::Grey8 ? JCS_GRAYSCALE : JCS_RGB;
    // Derives its settings from in_color_space, so that must be set first. It also resets quality
    // and density, so both are applied afterwards.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, in.quality, TRUE);
    if (in.density) {
        cinfo.write_JFIF_header = TRUE;
        cinfo.density_unit = 1;
        cinfo.X_density = in.density;
        cinfo.Y_density = in.density;
    }
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = p.row_bytes();
    while (cinfo.next_scanline < cinfo.image_height) {
        // The library advances next_scanline itself, and its rows are only read, which is why
        // casting away const is acceptable. stride is a size_t, so the offset does not wrap at 32
        // bits.
        JSAMPROW row = const_cast<JSAMPROW>(p.pixels.data() + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

// Returns p itself when it can be encoded as it is, which saves a copy. Otherwise the converted
// picture lives in tmp, which must outlast the returned pointer.
const Picture* encodable(const Picture& p, Picture& tmp) {
    if (p.layout == PixelLayout::Grey8 || p.layout == PixelLayout::Rgb8) return &p;
    tmp = to_rgb8(p);
    return &tmp;
}

}  // namespace

Result<Picture> jpeg_decode_scaled(const JpegInput& in, std::uint32_t edge) {
    return decode_with(in, Mode::Scaled, edge);
}

Result<Picture> jpeg_decode_full(std::span<const std::uint8_t> bytes) {
    // The descriptor of -1 selects the memory source, and the edge of 0 is not read in Full mode.
    return decode_with(JpegInput{bytes, -1}, Mode::Full, 0);
}

std::optional<Dims> jpeg_dimensions(const JpegInput& in) {
    std::vector<std::uint8_t> unused;
    ErrorMgr err;
    // row stays null, which is fine because Header mode returns before it touches either vector.
    DecodeOut out{&unused};
    if (run_decoder(in, Mode::Header, 0, out, err) != 0) return std::nullopt;
    return Dims{out.width, out.height};
}

Result<std::vector<std::uint8_t>> jpeg_encode(const Picture& p, int quality, std::uint16_t density) {
    // 65500 is libjpeg's own limit for a side. Checking it here, along with the buffer, means
    // run_encoder can walk the rows without testing them.
    if (p.width == 0 || p.height == 0 || !p.valid() || p.width > 65500 || p.height > 65500)
        return core::fail(core::VexloError::image("cannot encode a picture of that size"));
    Picture tmp;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    ErrorMgr err;
    EncodeIn in{encodable(p, tmp), quality < 1 ? 1 : (quality > 100 ? 100 : quality), nullptr, &mem, &size, density};
    const int rc = run_encoder(in, err);
    std::vector<std::uint8_t> out;
    if (rc == 0 && mem) out.assign(mem, mem + size);
    // Runs before the error return so the buffer is released in both outcomes; it is still null if
    // nothing was allocated.
    std::free(mem);
    if (rc != 0) return core::fail(core::VexloError::image(err.message));
    return out;
}

// Writes to the caller's stream and leaves it open.
core::Status jpeg_encode_to_file(const Picture& p, int quality, std::FILE* file, std::uint16_t density) {
    if (p.width == 0 || p.height == 0 || !p.valid() || p.width > 65500 || p.height > 65500)
        return core::fail(core::VexloError::image("cannot encode a picture of that size"));
    Picture tmp;
    ErrorMgr err;
    EncodeIn in{encodable(p, tmp), quality < 1 ? 1 : (quality > 100 ? 100 : quality), file, nullptr, nullptr, density};
    if (run_encoder(in, err) != 0) return core::fail(core::VexloError::image(err.message));
    // stdio may still hold the last bytes, so a full disk can show up only at the flush. The error
    // flag can be set while errno is 0, and EIO then stands in.
    if (std::fflush(file) != 0 || std::ferror(file))
        return core::fail(core::VexloError::from_errno(errno ? errno : EIO, "write failed"));
    return {};
}

}  // namespace vexlo::image::codec
