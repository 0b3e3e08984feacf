/*
 * Writes a picture as a full-size PNG and as a pyramid of square JPEG tiles, taking it in bands so
 * that it need not be in memory whole. begin prepares a folder beside the target, add_band feeds
 * the PNG and the largest level at the same time, and finish moves the folder into place.
 * State::feed cuts tiles from full chunks and passes each chunk, halved, to the next smaller
 * level. Bands must come from top to bottom and add up to the announced height. A writer destroyed
 * before finish succeeds removes its folder.
 */
#include "vexlo/core/cpus.hpp"
#include "vexlo/image/mosaic_pyramid.hpp"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "vexlo/core/threads.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/resample.hpp"
#include "vexlo/image/thumbs.hpp"

namespace vexlo::image::mosaic {

namespace fs = std::filesystem;

namespace {

// The fill colour of edge tiles where the picture does not cover the whole square.
constexpr std::uint8_t kPad[3] = {43, 43, 47};
constexpr std::uint32_t kChunk = 2 * kViewTile;  // rows halved at once: two tile rows in, one out

// Falls back to 4 when the number of CPUs is unknown and never goes above 8.
unsigned tile_threads() {
    const unsigned n = core::usable_cpus().value_or(0);
    return n == 0 ? 4 : std::min(n, 8u);
}

// ---- full.png, written row by row --------------------------------------------

struct PngSink {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
};

// libpng requires that an error handler does not return. The message goes into the sink because
// the jump leaves nothing else to carry it.
extern "C" void png_sink_error(png_structp png, png_const_charp msg) {
    auto* s = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(s->message, sizeof s->message, "%s", msg ? msg : "PNG error");
    png_longjmp(png, 1);
}
extern "C" void png_sink_warning(png_structp, png_const_charp) {}

// libpng's longjmp must not cross C++ frames with destructors: each of these
// holds none.
int png_sink_begin(PngSink& s, std::uint32_t w, std::uint32_t h, std::uint32_t dpi) {
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_sink_error, png_sink_warning);
    if (!s.png) return 1;
    s.info = png_create_info_struct(s.png);
    if (!s.info) return 1;
    // The jump target is valid only while the function that set it is running, so each of the
    // steps below sets its own.
    if (setjmp(png_jmpbuf(s.png))) return 1;
    png_init_io(s.png, s.file);
    png_set_compression_level(s.png, 3);
    png_set_IHDR(s.png, s.info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Pixels per metre: the only unit PNG knows.
    const auto ppm = png_uint_32(std::lround(double(dpi) / 0.0254));
    // 300 dpi becomes 300 / 0.0254, rounded to 11811 pixels per metre.
    png_set_pHYs(s.png, s.info, ppm, ppm, PNG_RESOLUTION_METER);
    png_write_info(s.png, s.info);
    return 0;
}

// Rows go out in call order, and n of them must be present in rows at the given stride.
int png_sink_rows(PngSink& s, const std::uint8_t* rows, std::uint32_t n, std::size_t stride) {
    if (setjmp(png_jmpbuf(s.png))) return 1;
    for (std::uint32_t y = 0; y < n; ++y) png_write_row(s.png, const_cast<png_bytep>(rows + stride * y));
    return 0;
}

int png_sink_end(PngSink& s) {
    if (setjmp(png_jmpbuf(s.png))) return 1;
    png_write_end(s.png, s.info);
    return 0;
}

// Clears each handle after releasing it, so it can be called twice: finish closes the sink and the
// destructor then finds nothing to do.
void png_sink_close(PngSink& s) {
    if (s.png) png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr);
    s.png = nullptr;
    s.info = nullptr;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

core::VexloError png_failure(const PngSink& s) {
    return core::VexloError::image(s.message[0] ? s.message : "The full picture could not be written.");
}

// ---- tiles ---------------------------------------------------------------------

core::Status write_tile(const Picture& rows, std::uint32_t level_w, const fs::path& column_dir, std::uint32_t x,
                        std::uint32_t row_in_chunk, std::uint32_t tile_y) {
    const std::uint32_t x0 = x * kViewTile, y0 = row_in_chunk * kViewTile;
    // The last column and row may be partly covered. In a level 600 wide, column 2 starts at 512
    // and has 88 pixels of picture; the padding fills the other 168.
    const std::uint32_t cw = std::min(kViewTile, level_w - x0), ch = std::min(kViewTile, rows.height - y0);
    Picture tile;
    tile.width = tile.height = kViewTile;
    tile.layout = PixelLayout::Rgb8;
    tile.pixels.resize(std::size_t(kViewTile) * kViewTile * 3);
    // Padding is laid over the whole tile first, so the copy below need not treat the edges
    // separately.
    for (std::size_t i = 0; i < tile.pixels.size(); i += 3) std::memcpy(&tile.pixels[i], kPad, 3);
    for (std::uint32_t r = 0; r < ch; ++r) {
        // The cast makes the offset a size_t product, which matters for wide levels.
        const auto* s = rows.pixels.data() + (std::size_t(y0 + r) * rows.width + x0) * 3;
        std::copy(s, s + std::size_t(cw) * 3, tile.pixels.data() + std::size_t(r) * kViewTile * 3);
    }
    auto bytes = jpeg_bytes(tile, 85);
    if (!bytes) return core::fail(bytes.error());
    return files::write_file((column_dir / fmt::format("{}.jpg", tile_y)).string(), *bytes);
}

// The tile rows of `rows` (level rows from `top`, a multiple of 256), the
// columns shared out among threads; the first failure wins.
core::Status write_tile_rows(const Picture& rows, const fs::path& level_dir, std::uint32_t top, unsigned threads) {
    // Rounds up, so a partly filled last column or row still gets its tile.
    const std::uint32_t cols = (rows.width + kViewTile - 1) / kViewTile;
    const std::uint32_t tile_rows = (rows.height + kViewTile - 1) / kViewTile;
    std::atomic<std::uint32_t> next{0};
    std::mutex mu;
    std::optional<core::VexloError> first;
    auto column_worker = [&] {
        try {
            for (;;) {
                // Hands each column to exactly one worker, so no two of them write into the same
                // folder.
                const std::uint32_t x = next.fetch_add(1);
                if (x >= cols) return;
                {
                    std::lock_guard lock(mu);
                    // Stops at the next column once another worker has failed; a column already
                    // begun is carried on.
                    if (first) return;
                }
                const fs::path dir = level_dir / std::to_string(x);
                std::error_code ec;
                fs::create_directories(dir, ec);
                core::Status st = ec ? core::fail(core::VexloError::from_error_code(ec)) : core::Status{};
                // tile_y counts from the top of the level, so the tile rows above this chunk are
                // added: top 512 makes its first row tile 2.
                for (std::uint32_t r = 0; st && r < tile_rows; ++r)
                    st = write_tile(rows, rows.width, dir, x, r, top / kViewTile + r);
                if (!st) {
                    std::lock_guard lock(mu);
                    if (!first) first = st.error();
                    return;
                }
            }
        } catch (...) {
            // Turns an exception into an ordinary error here, so it does not leave the worker.
            std::lock_guard lock(mu);
            if (!first) first = core::VexloError::image("A tile of the viewer could not be written.");
        }
    };
    // More threads than columns would find nothing to claim.
    const unsigned n = std::max(1u, std::min<unsigned>(threads, cols));
    core::side_by_side(n, "vexlo-view-tiles", [&](std::size_t) { column_worker(); });
    // Read without the lock, which relies on side_by_side having finished with its workers, as do
    // the locals they hold by reference.
    if (first) return core::fail(*first);
    return {};
}

// Expects three bytes a pixel and from + count within the picture. It makes a copy, so the source
// may be changed afterwards.
Picture rows_of(const Picture& p, std::uint32_t from, std::uint32_t count) {
    Picture out;
    out.width = p.width;
    out.height = count;
    out.layout = PixelLayout::Rgb8;
    const std::size_t stride = std::size_t(p.width) * 3;
    out.pixels.assign(p.pixels.begin() + std::ptrdiff_t(stride * from),
                      p.pixels.begin() + std::ptrdiff_t(stride * (from + count)));
    return out;
}

}  // namespace

// Counts halvings until the longer side fits one tile. A side of 1000 goes to 500 and then 250,
// which makes 3 levels; a picture within one tile has 1.
std::uint32_t level_count(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1, side = std::max(width, height);
    while (side > kViewTile) {
        // Halves rounding up, so 257 becomes 129 and a side never reaches 0. begin and feed must
        // round the same way.
        side -= side / 2;
        ++levels;
    }
    return levels;
}

core::Result<std::vector<std::uint8_t>> jpeg_bytes(const Picture& p, std::uint8_t quality) {
    // Clamps because a quality of 0 or above 100 is outside the encoder's range.
    return jpeg::encode(p, std::clamp<int>(quality, 1, 100));
}

fs::path new_folder_of(const fs::path& built) {
    fs::path b = built;
    // A path ending in a slash has no file name, so a/b/ is first cut to a/b and gives a/b.new,
    // next to the target and not inside it.
    if (!b.has_filename()) b = b.parent_path();
    return b.parent_path() / (b.filename().string() + ".new");
}

// Each level keeps only the rows that do not yet make a whole chunk: a chunk
// of 512 rows becomes two rows of its tiles and, halved, 256 rows of the next
// smaller level.
struct PyramidWriter::State {
    struct Level {
        std::uint32_t w = 0, h = 0;
        Picture pending;  // rows received; the first `skip` of them are written
        std::uint32_t skip = 0;
        std::uint32_t top = 0;  // level row of the next unwritten row, a multiple of 256
    };
    fs::path built, fresh;
    BuiltDims dims;
    std::vector<Level> levels;  // index = level number
    PngSink png;
    unsigned threads = 4;
    std::uint32_t rows_in = 0;
    bool finished = false;

    // Takes the next rows of level k, from the top down, and recurses into smaller levels while it
    // writes. final says that no more rows will follow, which lets a chunk shorter than 512 be
    // written.
    core::Status feed(std::uint32_t k, const Picture& rows, bool final) {
        Level& L = levels[k];
        const std::size_t stride = std::size_t(L.w) * 3;
        // Written rows are only marked by skip in the loop and erased here in one go, so the
        // remaining rows are moved once per call.
        if (L.skip > 0) {  // drop the rows written already before growing
            L.pending.pixels.erase(L.pending.pixels.begin(),
                                   L.pending.pixels.begin() + std::ptrdiff_t(stride * L.skip));
            L.pending.height -= L.skip;
            L.skip = 0;
        }
        if (L.pending.pixels.empty()) {
            L.pending = rows;
        } else {
            L.pending.pixels.insert(L.pending.pixels.end(), rows.pixels.begin(), rows.pixels.end());
            L.pending.height += rows.height;
        }
        for (;;) {
            const std::uint32_t left = L.pending.height - L.skip;
            // For 1300 rows given at once as final, the chunks are 512, 512 and 276. Without
            // final, the last 276 would wait for more rows.
            if (left == 0 || (left < kChunk && !final)) break;
            const std::uint32_t n = std::min(kChunk, left);
            // Only the chunk that empties a final feed ends the smaller level too; passing final
            // earlier would make that level cut a short chunk in the middle.
            const bool last = final && n == left;
            const Picture chunk = rows_of(L.pending, L.skip, n);
            L.skip += n;
            if (auto st = write_tile_rows(chunk, fresh / "z" / std::to_string(k), L.top, threads); !st) return st;
            // Each chunk but the last has 512 rows, which keeps top on a tile boundary.
            L.top += n;
            if (k > 0) {
                // Rounding up matches the level sizes set in begin: 1300 rows give 256 + 256 + 138
                // = 650. The width comes from the table, so all the halves of a level line up.
                const Picture half = resample::resize(chunk, levels[k - 1].w, n - n / 2, resample::Filter::Triangle);
                if (auto st = feed(k - 1, half, last); !st) return st;
            }
        }
        // Frees the buffer once all its rows are written, rather than holding it until the next
        // band.
        if (L.skip == L.pending.height) {
            L.pending = Picture{};
            L.skip = 0;
        }
        return {};
    }
};

PyramidWriter::PyramidWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

PyramidWriter::~PyramidWriter() {
    // The file is closed before the folder that holds it is removed.
    png_sink_close(s_->png);
    if (!s_->finished) {
        std::error_code ec;
        fs::remove_all(s_->fresh, ec);  // nothing to tell: the previous mosaic is untouched
    }
}

// Returns a writer that is ready for its first band. The target itself is not touched until
// finish.
core::Result<std::unique_ptr<PyramidWriter>> PyramidWriter::begin(const fs::path& built, std::uint32_t width,
                                                                  std::uint32_t height, std::uint32_t dpi) {
    auto s = std::make_unique<State>();
    s->built = built;
    s->fresh = new_folder_of(built);
    s->dims = {width, height, dpi, level_count(width, height)};
    s->threads = tile_threads();
    std::error_code ec;
    // Looks at the entry itself, not at what a link points to, so a leftover link is found even
    // when its target is gone.
    if (fs::symlink_status(s->fresh, ec).type() != fs::file_type::not_found) {
        fs::remove_all(s->fresh, ec);
        if (ec) return core::fail(core::VexloError::from_error_code(ec));
    }
    fs::create_directories(s->fresh, ec);
    if (ec) return core::fail(core::VexloError::from_error_code(ec));
    // The writer exists before the PNG is opened, so if either step below fails its destructor
    // closes the file and removes the folder.
    std::unique_ptr<PyramidWriter> w(new PyramidWriter(std::move(s)));
    State& st = *w->s_;
    std::uint32_t lw = width, lh = height;
    st.levels.resize(st.dims.levels);
    // Runs from the largest level, which has the highest number, down to level 0. The halving must
    // agree with level_count.
    for (std::uint32_t k = st.dims.levels; k-- > 0;) {
        st.levels[k].w = lw;
        st.levels[k].h = lh;
        lw -= lw / 2;
        lh -= lh / 2;
    }
    // The x mode refuses a file that already exists; none should, as the folder was just made.
    st.png.file = std::fopen((st.fresh / "full.png").c_str(), "wbx");
    if (!st.png.file) return core::fail(core::VexloError::from_errno(errno));
    if (png_sink_begin(st.png, width, height, dpi) != 0) return core::fail(png_failure(st.png));
    return w;
}

core::Status PyramidWriter::add_band(const Picture& band) {
    State& s = *s_;
    // The sum is taken in 64 bits, so a very tall band cannot wrap around and pass the check.
    if (band.width != s.dims.width || band.layout != PixelLayout::Rgb8 || !band.valid() ||
        s.rows_in + std::uint64_t(band.height) > s.dims.height)
        return core::fail(core::VexloError::invalid("The rows do not fit the picture."));
    if (band.height == 0) return {};
    // "full.png" takes the rows on a thread of its own while the tiles are written.
    int png_failed = 0;
    // Written by the PNG thread and read after the block below. The jthread joins there, so
    // neither flag needs a lock.
    bool png_crashed = false;
    core::Status tiles;
    {
        std::jthread png_thread([&] {
            core::name_this_thread("vexlo-view-png");
            try {
                // The jump target is set and used on this same thread, as setjmp requires. An
                // exception leaving the thread would end the program, hence the catch around it.
                png_failed = png_sink_rows(s.png, band.pixels.data(), band.height, band.row_bytes());
            } catch (...) {
                png_crashed = true;
            }
        });
        // Counted before the feed, because the comparison below decides whether this band is the
        // last and short chunks may be written.
        s.rows_in += band.height;
        try {
            tiles = s.feed(s.dims.levels - 1, band, s.rows_in == s.dims.height);
        } catch (...) {
            tiles = core::fail(core::VexloError::image("A tile of the viewer could not be written."));
        }
    }
    // A tile error is reported ahead of a PNG error when both happen. The rows are already counted
    // by then, so after a failure the caller has to drop the writer instead of going on.
    if (!tiles) return tiles;
    if (png_crashed) return core::fail(core::VexloError::image("The full picture could not be written."));
    if (png_failed) return core::fail(png_failure(s.png));
    return {};
}

// The order matters: the PNG is completed, flushed and closed before the folder is moved.
core::Result<BuiltDims> PyramidWriter::finish() {
    State& s = *s_;
    if (s.rows_in != s.dims.height) return core::fail(core::VexloError::invalid("The picture is not complete."));
    if (png_sink_end(s.png) != 0) return core::fail(png_failure(s.png));
    const bool flushed = std::fflush(s.png.file) == 0;
    // Saved at once, since closing the file may change errno.
    const int err = errno;
    png_sink_close(s.png);
    if (!flushed) return core::fail(core::VexloError::from_errno(err));
    std::error_code ec;
    if (fs::symlink_status(s.built, ec).type() != fs::file_type::not_found) {
        // An earlier result is removed only now that the new one is complete, and it has to go
        // because rename does not replace a folder that has contents.
        fs::remove_all(s.built, ec);
        if (ec) return core::fail(core::VexloError::from_error_code(ec));
    }
    fs::rename(s.fresh, s.built, ec);
    if (ec) return core::fail(core::VexloError::from_error_code(ec));
    // Set after the rename, so with any earlier return the destructor still clears the new folder.
    s.finished = true;
    return s.dims;
}

// The one-call form for a picture already in memory: it goes in as a single band, converted to RGB
// when needed. On an early return the writer's destructor cleans up.
core::Result<BuiltDims> write_built(const Picture& picture, const fs::path& built, std::uint32_t dpi) {
    auto w = PyramidWriter::begin(built, picture.width, picture.height, dpi);
    if (!w) return core::fail(w.error());
    if (auto st = (*w)->add_band(picture.layout == PixelLayout::Rgb8 ? picture : to_rgb8(picture)); !st)
        return core::fail(st.error());
    return (*w)->finish();
}

std::optional<std::vector<std::uint8_t>> view_tile(const fs::path& built, std::uint32_t level, std::uint32_t x,
                                                   std::uint32_t y) {
    auto bytes =
        files::read_file((built / "z" / std::to_string(level) / std::to_string(x) / fmt::format("{}.jpg", y)).string());
    // A tile outside the pyramid and one that cannot be read look the same to the caller.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace vexlo::image::mosaic
