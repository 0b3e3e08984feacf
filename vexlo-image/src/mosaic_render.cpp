/*
 * Draws a photo mosaic from a grid of cell colours and an assignment that gives a photo number for
 * each cell, and computes the signatures and colours that describe photos and targets. build cuts
 * the page into horizontal bands and, band by band, queues one job per photo; worker threads turn
 * jobs into tinted tiles through render_group, and the calling thread pastes them and hands the
 * finished band to the sink. Jobs and results cross threads under the mutex of BandQueues, while
 * canvases and hooks stay with the calling thread. cell_span places cells in pixels throughout, so
 * bands, tiles and target colours agree on their edges.
 */
#include "vexlo/core/cpus.hpp"
#include "vexlo/image/mosaic_render.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "vexlo/core/threads.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/heic.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/image/resample.hpp"

namespace vexlo::image::mosaic {

namespace {

using resample::Filter;

Picture blank(std::uint32_t w, std::uint32_t h, Rgb fill) {
    Picture p;
    p.width = w;
    p.height = h;
    p.layout = PixelLayout::Rgb8;
    p.pixels.resize(std::size_t(w) * h * 3);
    // resize has already zeroed the bytes, so a black picture needs no fill loop.
    if (fill != Rgb{0, 0, 0})
        for (std::size_t i = 0; i < p.pixels.size(); i += 3)
            std::copy(fill.begin(), fill.end(), p.pixels.begin() + std::ptrdiff_t(i));
    return p;
}

// An RGB region; the caller keeps it inside the picture.
Picture crop_rgb(const Picture& rgb, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    Picture out = blank(w, h, {0, 0, 0});
    for (std::uint32_t r = 0; r < h; ++r) {
        const auto* s = rgb.pixels.data() + (std::size_t(y + r) * rgb.width + x) * 3;
        std::copy(s, s + std::size_t(w) * 3, out.pixels.data() + std::size_t(r) * w * 3);
    }
    return out;
}

// The centred square of an RGB picture.
Picture centre_square(const Picture& rgb) {
    // At least 1, so an empty picture becomes a single black pixel that can still be resized.
    const std::uint32_t side = std::max<std::uint32_t>(std::min(rgb.width, rgb.height), 1);
    if (rgb.width == 0 || rgb.height == 0) return blank(side, side, {0, 0, 0});
    // An odd remainder leaves the extra column or row at the right or bottom: 401 by 300 drops 50
    // columns on the left and 51 on the right.
    return crop_rgb(rgb, (rgb.width - side) / 2, (rgb.height - side) / 2, side, side);
}

// Copies the tile onto the canvas with its top left at (x, y - top), clipped.
void paste(Picture& canvas, const Picture& tile, std::int64_t x, std::int64_t y) {
    for (std::uint32_t r = 0; r < tile.height; ++r) {
        // Negative for rows above the canvas, which happens when a cell began in an earlier band;
        // those rows are skipped, not an error.
        const std::int64_t cy = y + r;
        if (cy < 0 || cy >= std::int64_t(canvas.height)) continue;
        const std::int64_t x0 = std::max<std::int64_t>(x, 0), x1 = std::min<std::int64_t>(x + tile.width, canvas.width);
        if (x0 >= x1) continue;
        // The source starts x0 - x pixels into the row, so a tile cut at the left edge shows its
        // right part instead of sliding over.
        const auto* s = tile.pixels.data() + (std::size_t(r) * tile.width + std::size_t(x0 - x)) * 3;
        std::copy(s, s + std::size_t(x1 - x0) * 3,
                  canvas.pixels.data() + (std::size_t(cy) * canvas.width + std::size_t(x0)) * 3);
    }
}

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Width and height from the start of the file, when its header tells them.
std::optional<std::pair<std::uint32_t, std::uint32_t>> file_dimensions(const core::LibraryPath& path) {
    if (decode::is_heif(path.path)) return heic::dimensions(path);
    auto file = core::open_library_file(path);
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> head(256 * 1024);
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full, the
    // file ends or an error comes; whatever arrived by then is still parsed.
    while (got < head.size()) {
        const ssize_t n = ::read(file->fd.get(), head.data() + got, head.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    // Cuts off the unread zero bytes, so that the header parser sees file content alone.
    head.resize(got);
    return meta::bytes_dimensions(head);
}

// Leaves one CPU for the thread that collects and pastes: 4 usable CPUs give 3 workers, 1 still
// gives 1, and 16 are capped at 8. An unknown count gives 3.
unsigned worker_count() {
    const unsigned n = core::usable_cpus().value_or(0);
    if (n == 0) return 3;
    return std::clamp(n - 1, 1u, 8u);
}

}  // namespace

// Shrinks the centred square of the picture to a tiny RGB thumbnail and averages each channel over
// it. An empty or invalid picture keeps the zeroed thumbnail, so tiny has kTinyBytes bytes either
// way.
Signature signature(const Picture& p) {
    Signature s;
    s.tiny.assign(kTinyBytes, 0);
    if (p.width == 0 || p.height == 0 || !p.valid()) return s;
    const Picture square = centre_square(to_rgb8(p));
    const Picture tiny = resample::resize(square, kTinySide, kTinySide, Filter::Triangle);
    std::copy_n(tiny.pixels.begin(), kTinyBytes, s.tiny.begin());
    for (int c = 0; c < 3; ++c) {
        std::uint32_t sum = 0;
        for (std::size_t i = std::size_t(c); i < kTinyBytes; i += 3) sum += s.tiny[i];
        // Adding half the divisor rounds to nearest: a sum of 216 gives 2, a sum of 215 gives 1.
        s.avg[std::size_t(c)] = std::uint8_t((sum + 72) / 144);
    }
    return s;
}

// Decodes at a reduced size, since signature shrinks the picture much further anyway; a decoding
// error is passed on to the caller.
core::Result<Signature> signature_of_thumbnail(const std::string& path) {
    auto pic = decode::decode_scaled(path, 256);
    if (!pic) return core::fail(pic.error());
    return signature(*pic);
}

// Both ends are computed from the whole extent, so rounding never adds up and neighbours meet
// without gaps: 10 pixels in 3 parts give lengths 3, 3 and 4. With more parts than pixels the
// length is still 1, so neighbours may share a pixel, and the start is held to the last pixel.
Span cell_span(std::uint32_t extent, std::uint32_t parts, std::uint32_t index) {
    const std::uint64_t n = std::max<std::uint32_t>(parts, 1), e = extent;
    const std::uint64_t a = e * index / n, b = e * (std::uint64_t(index) + 1) / n;
    const std::uint64_t last = e > 0 ? e - 1 : 0;
    return {std::uint32_t(std::min(a, last)), std::uint32_t(std::max<std::uint64_t>(b - a, 1))};
}

// Cuts the largest region with the target's proportions, shrinks it by the zoom, places it by the
// focus and resizes it to the target. For a 400 by 300 picture, a square target, zoom 2 and focus
// 0.5, the region goes from 300 by 300 to 150 by 150, with its corner at (125, 75).
Picture crop_target(const Picture& p, std::uint32_t w, std::uint32_t h, float focus_x, float focus_y, float zoom) {
    const std::uint32_t tw = std::max<std::uint32_t>(w, 1), th = std::max<std::uint32_t>(h, 1);
    if (p.width == 0 || p.height == 0 || !p.valid()) return blank(tw, th, {0, 0, 0});
    const std::uint64_t W = p.width, H = p.height;
    std::uint64_t rw, rh;
    // Compares W/H with tw/th by cross-multiplying in 64 bits, which avoids both division and
    // overflow. A picture that is too wide keeps its full height; otherwise it keeps its full
    // width.
    if (W * th > H * tw) {
        rw = std::clamp<std::uint64_t>(H * tw / th, 1, W);
        rh = H;
    } else {
        rw = W;
        rh = std::clamp<std::uint64_t>(W * th / tw, 1, H);
    }
    // Zoom can only narrow the region, never widen it past the picture, and a value that is not
    // finite counts as no zoom.
    const float z = std::isfinite(zoom) ? std::clamp(zoom, 1.0f, 4.0f) : 1.0f;
    const auto cw = std::clamp<std::uint64_t>(std::uint64_t(std::round(double(rw) / z)), 1, rw);
    const auto ch = std::clamp<std::uint64_t>(std::uint64_t(std::round(double(rh) / z)), 1, rh);
    const float fx = std::isnan(focus_x) ? 0.0f : std::clamp(focus_x, 0.0f, 1.0f);
    const float fy = std::isnan(focus_y) ? 0.0f : std::clamp(focus_y, 0.0f, 1.0f);
    // The focus divides the spare width: 0 keeps the left edge, 1 the right edge. The result is at
    // most W - cw, which keeps crop_rgb inside the picture.
    const auto left = std::uint32_t(std::round(double(W - cw) * fx));
    const auto top = std::uint32_t(std::round(double(H - ch) * fy));
    const Picture region = crop_rgb(to_rgb8(p), left, top, std::uint32_t(cw), std::uint32_t(ch));
    return resample::resize(region, tw, th, Filter::Lanczos3);
}

// Averages the pixels under each cell, row by row. Unless the picture is valid, non-empty Rgb8,
// the cells stay black, but the result still has cols * rows entries.
std::vector<Rgb> cell_colours(const Picture& rgb, std::uint32_t cols, std::uint32_t rows) {
    std::vector<Rgb> out(std::size_t(cols) * rows, Rgb{0, 0, 0});
    if (rgb.width == 0 || rgb.height == 0 || !rgb.valid() || rgb.layout != PixelLayout::Rgb8) return out;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const Span ys = cell_span(rgb.height, rows, r);
        for (std::uint32_t c = 0; c < cols; ++c) {
            const Span xs = cell_span(rgb.width, cols, c);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::uint32_t y = ys.start; y < ys.start + ys.length && y < rgb.height; ++y)
                for (std::uint32_t x = xs.start; x < xs.start + xs.length && x < rgb.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        sum[k] += rgb.pixels[(std::size_t(y) * rgb.width + x) * 3 + std::size_t(k)];
            // Never zero, because cell_span gives a length of at least 1.
            const std::uint64_t n = std::uint64_t(xs.length) * ys.length;
            auto& cell = out[std::size_t(r) * cols + c];
            for (int k = 0; k < 3; ++k) cell[std::size_t(k)] = std::uint8_t((sum[k] + n / 2) / n);
        }
    }
    return out;
}

// Moves the mean colour of the tile towards the target by adding one offset per channel, which
// keeps the photo's own contrast except where values are clamped at 0 or 255. A channel with mean
// 100, target 180 and strength 0.25 gains 20 at each pixel.
void tint(Picture& p, Rgb colour, float strength) {
    if (!std::isfinite(strength)) return;
    const float s = std::clamp(strength, 0.0f, 1.0f);
    if (s == 0.0f || p.layout != PixelLayout::Rgb8) return;
    const std::size_t n = std::max<std::size_t>(std::size_t(p.width) * p.height, 1);
    double sum[3] = {0, 0, 0};
    for (std::size_t i = 0; i + 2 < p.pixels.size(); i += 3)
        for (int k = 0; k < 3; ++k) sum[k] += p.pixels[i + std::size_t(k)];
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = s * (float(colour[std::size_t(k)]) - float(sum[k] / double(n)));
    for (std::size_t i = 0; i + 2 < p.pixels.size(); i += 3)
        for (int k = 0; k < 3; ++k)
            p.pixels[i + std::size_t(k)] =
                std::uint8_t(std::clamp(std::round(float(p.pixels[i + std::size_t(k)]) + d[k]), 0.0f, 255.0f));
}

// Keeps the longer side of the preview near 1200 pixels: 60 cells give 20 pixels each. Small grids
// stop at 24 per cell, and 1000 cells still get 2, so that preview grows beyond 1200.
std::uint32_t preview_tile_px(std::uint32_t cols, std::uint32_t rows) {
    return std::clamp<std::uint32_t>(1200 / std::max({cols, rows, 1u}), 2, 24);
}

// Draws the whole mosaic from the stored thumbnails without opening a photo. A tile number past
// the list, a null entry or too few bytes give a black tile before tinting.
Picture draft(const Grid& grid, const std::vector<std::uint32_t>& assignment,
              const std::vector<const std::vector<std::uint8_t>*>& tinys, std::uint32_t cell_px, float blend) {
    const std::uint32_t p = std::max<std::uint32_t>(cell_px, 1);
    Picture canvas = blank(p * grid.cols, p * grid.rows, {0, 0, 0});
    // A grid without columns makes this 0, so the remainder and division by grid.cols below are
    // never reached.
    const std::size_t n = std::min(assignment.size(), std::size_t(grid.cols) * grid.rows);
    std::unordered_map<std::uint32_t, Picture> cache;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t t = assignment[i];
        auto it = cache.find(t);
        if (it == cache.end()) {
            Picture tiny = blank(kTinySide, kTinySide, {0, 0, 0});
            const auto* bytes = t < tinys.size() ? tinys[t] : nullptr;
            if (bytes && bytes->size() >= kTinyBytes) std::copy_n(bytes->begin(), kTinyBytes, tiny.pixels.begin());
            it = cache.emplace(t, resample::resize(tiny, p, p, Filter::Triangle)).first;
        }
        // A copy, because the cached tile must stay untinted for other cells that use the same
        // photo with another colour.
        Picture cell = it->second;
        if (i < grid.colours.size()) tint(cell, grid.colours[i], blend);
        paste(canvas, cell, std::int64_t(p) * std::int64_t(i % grid.cols),
              std::int64_t(p) * std::int64_t(i / grid.cols));
    }
    return canvas;
}

// Decodes one photo once and makes from it the tiles for those of its cells that meet the band.
// Whole tiles are returned even when the band cuts them; paste clips them later.
Rendered render_group(const Grid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t preview_px,
                      const core::LibraryPath& path, std::uint32_t tile, const std::vector<std::uint32_t>& cells,
                      float blend, std::uint32_t band_top, std::uint32_t band_bottom) {
    struct Rect {
        std::uint32_t cell;
        Span xs, ys;
    };
    const std::uint32_t cols = std::max<std::uint32_t>(grid.cols, 1);
    std::vector<Rect> rects;
    std::uint32_t n = 1;
    // The decoding size comes from all the group's cells, so a photo is
    // decoded alike in every band it reaches.
    for (auto i : cells) {
        const Rect r{i, cell_span(width, grid.cols, i % cols), cell_span(height, grid.rows, i / cols)};
        // Taken before the band test on purpose: skipping cells outside the band first could
        // change the decoding size between bands and show a seam across a cell.
        n = std::max({n, r.xs.length, r.ys.length});
        if (r.ys.start >= band_bottom || r.ys.start + r.ys.length <= band_top) continue;
        rects.push_back(r);
    }
    std::uint32_t edge = kMaxSide;
    if (auto dims = file_dimensions(path); dims && dims->first > 0 && dims->second > 0) {
        const double longer = std::max(dims->first, dims->second), shorter = std::min(dims->first, dims->second);
        // The centre crop keeps just the shorter side, so the edge is raised by the photo's
        // proportions: 100 pixel cells from a 4000 by 3000 photo ask for 134. Without known
        // dimensions the edge stays at kMaxSide.
        edge = std::uint32_t(std::clamp(std::ceil(double(n) * longer / shorter), 1.0, double(kMaxSide)));
    }
    Rendered out;
    out.tile = tile;
    auto decoded = decode::decode_scaled(path, edge);
    if (!decoded) {
        // Gives back all the cells, not just those in this band, so a replacement photo can be
        // queued for the same group and gets its decoding size by the same rule.
        out.cells = cells;
        out.file_name = file_name_of(path.path);
        out.error = decoded.error().log_form();
        return out;
    }
    const Picture square = centre_square(to_rgb8(std::move(*decoded)));
    std::map<std::pair<std::uint32_t, std::uint32_t>, Picture> sized;
    const Picture small = resample::resize(square, preview_px, preview_px, Filter::Triangle);
    for (const auto& r : rects) {
        // Cell sizes differ by at most a pixel each way, so a few resized copies serve many cells.
        auto key = std::make_pair(r.xs.length, r.ys.length);
        auto it = sized.find(key);
        if (it == sized.end())
            it = sized.emplace(key, resample::resize(square, key.first, key.second, Filter::Lanczos3)).first;
        Picture full = it->second;
        // The tint is computed on the full tile before clipping, so both halves of a cell split
        // between bands get the same offset.
        const Rgb colour = r.cell < grid.colours.size() ? grid.colours[r.cell] : Rgb{0, 0, 0};
        tint(full, colour, blend);
        out.full.push_back({r.xs.start, r.ys.start, std::move(full)});
        // A cell that reaches several bands enters the preview in the band where it starts, and so
        // just once.
        if (r.ys.start >= band_top) {
            Picture p = small;
            tint(p, colour, blend);
            out.preview.push_back(
                {std::int64_t(preview_px) * (r.cell % cols), std::int64_t(preview_px) * (r.cell / cols), std::move(p)});
        }
    }
    out.ok = true;
    return out;
}

// Rows that fit in 64 MiB of RGB, rounded down to a multiple of 512: a width of 10000 fits 2236
// rows and gives 2048. Very wide pages still get 512 rows, even if that exceeds the budget.
std::uint32_t band_rows(std::uint32_t width) {
    const std::uint64_t budget = 64ull << 20, row = std::max<std::uint64_t>(width, 1) * 3;
    return std::uint32_t(std::max<std::uint64_t>(budget / row / 512, 1) * 512);
}

namespace {

// One photo and the page cells it fills; the cell list is the whole group, whichever band is being
// drawn.
struct Job {
    std::uint32_t tile;
    std::vector<std::uint32_t> cells;
};

// The work of one band: a job queue without bound, a result queue bounded so
// that fast workers wait for the collector, and the count of running workers.
struct BandQueues {
    std::mutex mu;
    std::condition_variable jobs_cv, results_cv, room_cv;
    std::deque<Job> jobs;
    std::deque<Rendered> results;
    std::size_t bound = 2;
    bool closed = false;
    // Set when a worker throws while it holds a job. That job will never deliver a result, so the
    // collector must not go on waiting for it.
    bool crashed = false;
    unsigned alive = 0;
};

// Body of a worker thread: takes jobs until the queues close, renders without holding the lock,
// and waits for room before delivering. An exception ends this worker but never leaves the thread,
// where it would terminate the program.
void work(BandQueues& q, const Grid& grid, const std::vector<core::LibraryPath>& paths, std::uint32_t width,
          std::uint32_t height, std::uint32_t preview_px, float blend, std::uint32_t top, std::uint32_t bottom) {
    bool in_group = false;
    try {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(q.mu);
                // An empty queue does not end the worker, since the collector may still add a job
                // for a replacement photo.
                q.jobs_cv.wait(lock, [&] { return q.closed || !q.jobs.empty(); });
                if (q.closed) break;
                job = std::move(q.jobs.front());
                q.jobs.pop_front();
            }
            in_group = true;
            static const core::LibraryPath none;
            const core::LibraryPath& path = job.tile < paths.size() ? paths[job.tile] : none;
            Rendered r = render_group(grid, width, height, preview_px, path, job.tile, job.cells, blend, top, bottom);
            std::unique_lock lock(q.mu);
            // Also wakes on closing; otherwise a worker facing a full queue would block the join
            // after the collector has stopped reading.
            q.room_cv.wait(lock, [&] { return q.closed || q.results.size() < q.bound; });
            in_group = false;
            if (q.closed) break;
            q.results.push_back(std::move(r));
            q.results_cv.notify_one();
        }
    } catch (...) {
        std::lock_guard lock(q.mu);
        if (in_group) q.crashed = true;
    }
    std::lock_guard lock(q.mu);
    // Counted down on each way out, so the collector can tell that no more results will come when
    // it reaches 0.
    --q.alive;
    q.results_cv.notify_all();
}

core::VexloError cancelled() { return core::VexloError::invalid("Cancelled."); }

}  // namespace

// Draws the page band by band and stops at the first error, refusal by the sink or cancellation.
// Hooks and sink run on the calling thread, so a slow one delays the pasting.
core::Status build(const Grid& grid, const std::vector<std::uint32_t>& assignment,
                   const std::vector<core::LibraryPath>& paths, std::uint32_t width, std::uint32_t height,
                   const BuildHooks& hooks, float blend, const BandSink& sink,
                   std::optional<std::uint32_t> rows_per_band) {
    if (width > kMaxSide || height > kMaxSide)
        return core::fail(core::VexloError::invalid(fmt::format(
            "That page would be {} by {} pixels; the longest side can be at most {}. Choose a smaller page or a lower "
            "resolution.",
            width, height, kMaxSide)));
    const std::uint32_t W = std::max<std::uint32_t>(width, 1), H = std::max<std::uint32_t>(height, 1);
    const std::uint32_t cols = std::max<std::uint32_t>(grid.cols, 1);
    const std::uint32_t step = std::max<std::uint32_t>(rows_per_band.value_or(band_rows(W)), 1);

    // Each band's cells grouped by photo: the cells whose rectangles meet its rows.
    struct Band {
        std::uint32_t top, bottom;
        std::set<std::uint32_t> tiles;  // the photos of the cells that meet its rows
    };
    std::vector<Band> bands;
    // Advancing by no more than the rows left keeps top from overflowing and makes the last band
    // end exactly at H.
    for (std::uint32_t top = 0; top < H; top += std::min(step, H - top)) {
        bands.push_back({top, top + std::min(step, H - top), {}});
        if (H - top <= step) break;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> row_bands(std::max<std::uint32_t>(grid.rows, 1));
    for (std::uint32_t r = 0; r < row_bands.size(); ++r) {
        const Span ys = cell_span(height, grid.rows, r);
        // Starts as an empty range, first above last, for a row that meets no band. With height
        // 1000, 3 rows and bands of 512, the middle row covers 333 to 665 and gets bands 0 to 1.
        std::uint32_t first = std::uint32_t(bands.size()), last = 0;
        for (std::uint32_t b = 0; b < bands.size(); ++b)
            if (ys.start < bands[b].bottom && ys.start + ys.length > bands[b].top) first = std::min(first, b), last = b;
        row_bands[r] = {first, last};
    }
    std::map<std::uint32_t, std::vector<std::uint32_t>> groups;  // tile -> its cells, ascending
    for (std::uint32_t i = 0; i < assignment.size(); ++i) {
        groups[assignment[i]].push_back(i);
        const auto [first, last] = row_bands[std::min<std::size_t>(i / cols, row_bands.size() - 1)];
        for (std::uint32_t b = first; b <= last && b < bands.size(); ++b) bands[b].tiles.insert(assignment[i]);
    }
    // Counts photos per band, so a photo that reaches two bands counts as two steps of progress.
    std::uint32_t total = 0;
    for (const auto& b : bands) total += std::uint32_t(b.tiles.size());

    const std::uint32_t P = preview_tile_px(grid.cols, grid.rows);
    Picture preview = blank(P * grid.cols, P * grid.rows, {222, 222, 226});
    if (hooks.preview) hooks.preview(preview);
    auto last_preview = std::chrono::steady_clock::now();
    // Reported before any drawing, so the caller learns the total and can cancel at no cost.
    if (hooks.progress && !hooks.progress(0, total)) return core::fail(cancelled());

    const unsigned workers = worker_count();
    std::map<std::uint32_t, std::uint32_t> replaced;  // failed tile -> the tile painted in its place
    std::uint32_t done = 0;
    for (const auto& band : bands) {
        Picture canvas = blank(W, band.bottom - band.top, {0, 0, 0});
        BandQueues q;
        q.bound = 2 * std::size_t(workers);
        for (const auto tile : band.tiles) {
            std::uint32_t t = tile;
            // Follows chains, since a replacement may itself have failed later: with 5 replaced by
            // 9 and 9 by 12, photo 5 is drawn as 12 at once in later bands.
            for (auto it = replaced.find(t); it != replaced.end(); it = replaced.find(t)) t = it->second;
            // The cells are looked up under the original photo, whose group they are, even when
            // another photo is drawn. No lock is needed because no worker runs yet.
            q.jobs.push_back({t, groups[tile]});
        }
        core::Status outcome;
        {
            std::vector<std::jthread> threads;
            // Declared after the threads, so it closes the queues before they are joined.
            struct Closer {
                BandQueues& q;
                ~Closer() {
                    std::lock_guard lock(q.mu);
                    // Without this, workers waiting for jobs or room would never return, and
                    // joining them would hang on every way out of this block.
                    q.closed = true;
                    q.jobs_cv.notify_all();
                    q.room_cv.notify_all();
                }
            } closer{q};
            try {
                for (unsigned k = 0; k < workers && k < band.tiles.size(); ++k) {
                    {
                        std::lock_guard lock(q.mu);
                        // Counted before the thread starts; otherwise the collector could see 0
                        // and give up, or the worker could count down first.
                        ++q.alive;
                    }
                    threads.emplace_back([&, top = band.top, bottom = band.bottom] {
                        core::name_this_thread("vexlo-mosaic-draw");
                        work(q, grid, paths, width, height, P, blend, top, bottom);
                    });
                }
            } catch (...) {
                std::lock_guard lock(q.mu);
                // Takes back the count of the thread that did not start. The workers already
                // running carry on, and with none the wait below ends in an error.
                --q.alive;
            }
            std::size_t band_done = 0;
            while (outcome && band_done < band.tiles.size()) {
                std::unique_lock lock(q.mu);
                q.results_cv.wait(lock, [&] { return !q.results.empty() || q.alive == 0 || q.crashed; });
                // Results already delivered are used up first; an empty queue here means that a
                // worker crashed or all have ended with groups still missing.
                if (q.results.empty()) {
                    outcome = core::fail(core::VexloError::image("The picture could not be finished."));
                    break;
                }
                Rendered r = std::move(q.results.front());
                q.results.pop_front();
                q.room_cv.notify_one();
                // Released before pasting and calling hooks, so workers can go on delivering
                // meanwhile.
                lock.unlock();
                if (!r.ok) {
                    const auto other = hooks.replacement ? hooks.replacement(r.tile) : std::nullopt;
                    if (!other || *other == r.tile) {
                        outcome = core::fail(
                            core::VexloError::image(fmt::format("{} could not be read: {}", r.file_name, r.error)));
                        break;
                    }
                    // Remembered for later bands, so they do not try the unreadable photo again.
                    replaced[r.tile] = *other;
                    lock.lock();
                    // The job queue has no bound, so the collector never waits here while the
                    // workers wait for it. band_done stays as it is, because the group is not
                    // drawn yet.
                    q.jobs.push_back({*other, std::move(r.cells)});
                    q.jobs_cv.notify_one();
                    continue;
                }
                // Turns page rows into canvas rows: a cell starting at row 500 lands at -12 in a
                // band that starts at 512, and paste drops its first 12 rows.
                for (const auto& t : r.full) paste(canvas, t.picture, t.x, t.y - band.top);
                for (const auto& t : r.preview) paste(preview, t.picture, t.x, t.y);
                ++band_done;
                ++done;
                // At most one preview every 300 milliseconds, so that frequent results do not
                // swamp the receiver.
                if (hooks.preview &&
                    std::chrono::steady_clock::now() - last_preview >= std::chrono::milliseconds(300)) {
                    hooks.preview(preview);
                    last_preview = std::chrono::steady_clock::now();
                }
                if (hooks.progress && !hooks.progress(done, total)) outcome = core::fail(cancelled());
            }
        }  // the queues are closed and the workers joined here
        if (!outcome) return outcome;
        // The sink gets the bands from top to bottom, each after its workers have been joined.
        if (sink)
            if (auto kept = sink(canvas, band.top); !kept) return kept;
    }
    // Shows the tiles pasted since the last timed preview.
    if (hooks.preview) hooks.preview(preview);
    return {};
}

// Collects the bands of build into one picture in memory, for callers that want the whole page at
// once.
core::Result<Picture> build_picture(const Grid& grid, const std::vector<std::uint32_t>& assignment,
                                    const std::vector<core::LibraryPath>& paths, std::uint32_t width,
                                    std::uint32_t height, const BuildHooks& hooks, float blend) {
    Picture page;
    const BandSink keep = [&](const Picture& band, std::uint32_t top) -> core::Status {
        // Allocated with the first band, so build has already refused oversized pages and nothing
        // large is reserved for them.
        if (page.pixels.empty())
            page = blank(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), {0, 0, 0});
        paste(page, band, 0, top);
        return {};
    };
    if (auto built = build(grid, assignment, paths, width, height, hooks, blend, keep); !built)
        return core::fail(built.error());
    if (page.pixels.empty())
        page = blank(std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), {0, 0, 0});
    return page;
}

}  // namespace vexlo::image::mosaic
