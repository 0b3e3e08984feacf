// The plan of a mosaic design: page and grid in pixels, the usable tiles and
// their colours, the target's colour per cell and the key that names the
// design and the tile set. The target is decoded only as large as eight
// pixels per cell need, and a one-entry cache spares even that when only the
// gap, the blend or the tiles change.
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <fmt/format.h>

#include "mosaic_errors.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/image/decode.hpp"
#include "vexlo/image/mosaic_render.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::mosaic {

namespace {

using index::mosaic::TileCandidate;

// Paper millimetres at a resolution to pixels.
core::Result<std::pair<std::uint32_t, std::uint32_t>> page_px(float w_mm, float h_mm, std::uint32_t dpi) {
    // Refusing other resolutions first also rules out a dpi of 0 for the sizes below.
    if (dpi < 72 || dpi > 600)
        return core::fail(core::VexloError::invalid("The resolution must be between 72 and 600 dpi."));
    auto side = [dpi](float mm) {
        // A size that is negative, zero or not a number becomes 0 here and one pixel at the end.
        // As an example, 210 mm at 300 dpi is 2480.3, rounded to 2480.
        const double v = std::isfinite(mm) && mm > 0 ? double(mm) : 0.0;
        return std::round(v / 25.4 * dpi);
    };
    const double w = side(w_mm), h = side(h_mm);
    // Compared as doubles, before the conversion to 32 bits that a huge page would overflow.
    if (w > image::mosaic::kMaxSide || h > image::mosaic::kMaxSide)
        return core::fail(core::VexloError::invalid(fmt::format(
            "That page would be {} by {} pixels; the longest side can be at most {}. Choose a smaller page or a lower "
            "resolution.",
            std::uint64_t(std::max(w, 1.0)), std::uint64_t(std::max(h, 1.0)), image::mosaic::kMaxSide)));
    return std::make_pair(std::uint32_t(std::max(w, 1.0)), std::uint32_t(std::max(h, 1.0)));
}

// The exact bits of a float, for the cache key: values that would print alike after rounding still
// differ.
std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// A 64-bit FNV-1a hash over id, mtime and size of the tiles in order. A changed file or another
// order gives another value. Bytes are taken lowest first by shifting, so the byte order of the
// machine does not matter.
std::uint64_t fnv_tiles(const std::vector<TileCandidate>& tiles) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::int64_t v) {
        auto u = std::uint64_t(v);
        for (int i = 0; i < 8; ++i) {
            h ^= (u >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    };
    for (const auto& t : tiles) {
        mix(t.id);
        mix(t.mtime);
        mix(t.size);
    }
    return h;
}

}  // namespace

std::uint64_t target_decodes(MosaicJob& job) {
    std::lock_guard lock(job.targets.mu);
    return job.targets.decodes;
}

// Names a design by its target, crop, page, tile size, gap, blend and tile set. Floats are rounded
// to three or four places, so tiny differences share a key. The source is not named, so two
// sources that yield the same tiles in the same order agree.
std::string key_of(const DraftArgs& a, std::int64_t target_id, std::int64_t target_mtime, std::int64_t target_size,
                   std::uint32_t page_w, std::uint32_t page_h, const std::vector<TileCandidate>& usable) {
    return fmt::format("t{}-{}-{}|f{:.4f},{:.4f}|z{:.3f}|p{}x{}@{}|m{:.3f}|g{}|b{:.3f}|n{}:{:x}", target_id,
                       target_mtime, target_size, a.focus_x, a.focus_y, a.zoom, page_w, page_h, a.dpi, a.tile_mm, a.gap,
                       a.blend, usable.size(), fnv_tiles(usable));
}

// Checks run from cheap to costly: page and grid sizes, then the database, and the decoding of the
// target last. Drafts and builds may call this at the same time; the state they share here is
// job.targets, used under its mutex.
core::Result<MosaicPlan> plan(const index::Db& db, MosaicJob& job, const DraftArgs& a) {
    auto page = page_px(a.paper_w_mm, a.paper_h_mm, a.dpi);
    if (!page) return core::fail(page.error());
    const auto [pw, ph] = *page;
    const double tile = std::max(double(a.tile_mm), 0.0) / 25.4 * a.dpi;
    // At least one pixel, since the page is divided by it below. A 10 mm tile at 300 dpi is 118
    // pixels, so a page 2480 wide has 21 columns and 2 pixels over.
    const auto tile_px = std::max<std::uint32_t>(std::uint32_t(std::round(tile)), 1);
    MosaicPlan p;
    p.page_w = pw;
    p.page_h = ph;
    p.cols = std::max<std::uint32_t>(pw / tile_px, 1);
    p.rows = std::max<std::uint32_t>(ph / tile_px, 1);
    // Multiplied in 64 bits, so the product cannot wrap round and slip under the limit.
    const std::uint64_t cells = std::uint64_t(p.cols) * p.rows;
    if (cells > kMaxCells)
        return core::fail(core::VexloError::invalid(fmt::format(
            "That would be {} tiles; the most is {}. Choose a bigger tile size or a smaller page.", cells, kMaxCells)));

    auto source = resolve_source(db, a.source);
    if (!source) return core::fail(source.error());
    auto candidates = index::mosaic::tile_candidates(db, *source);
    if (!candidates) return core::fail(for_user(candidates.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(candidates->size());
    for (const auto& c : *candidates) ids.push_back(c.id);
    auto sigs = index::mosaic::tile_sigs(db, ids);
    if (!sigs) return core::fail(for_user(sigs.error()));
    std::unordered_set<std::int64_t> signed_ids;
    for (const auto& s : *sigs) signed_ids.insert(s.photo_id);
    // Photos without a signature cannot be matched by colour, so they are left out and counted as
    // skipped.
    for (auto& c : *candidates)
        if (signed_ids.contains(c.id)) p.usable.push_back(std::move(c));
    // Moving elements out does not shrink the vector, so size() is still the number of candidates.
    p.skipped = candidates->size() - p.usable.size();
    if (p.usable.empty()) return core::fail(core::VexloError::invalid("No photos are available to use as tiles."));
    p.sigs = std::move(*sigs);

    auto target = index::PhotoStore(db).get_photo(a.target);
    if (!target) return core::fail(for_user(target.error()));
    // The photo may have been removed, gone missing or be a video; each gets the same answer.
    if (!*target || (*target)->missing || (*target)->meta.kind == core::MediaKind::Video)
        return core::fail(core::VexloError::invalid("The photo to rebuild is no longer in the library."));
    const core::Photo& t = **target;

    // Holds what the cell colours depend on: the photo's state, the crop and the grid. A change of
    // paper or dpi that keeps the columns and rows still finds the entry.
    const std::string target_key = fmt::format("{}-{}-{}|{},{},{}|{}x{}", t.id, t.mtime, t.size, bits(a.focus_x),
                                               bits(a.focus_y), bits(a.zoom), p.cols, p.rows);
    TargetColours& cache = job.targets;
    {
        std::lock_guard lock(cache.mu);
        if (cache.key == target_key) p.cell_colours = cache.colours;
    }
    // A grid has at least one cell, so an empty list means the cache had no match. The lock is not
    // held while decoding; two calls may decode the same target, and the later one to finish
    // leaves its entry.
    if (p.cell_colours.empty()) {
        const float z = std::isfinite(a.zoom) ? std::clamp(a.zoom, 1.0f, 4.0f) : 1.0f;
        // Zooming in shows less of the photo, so more of it must be decoded: 100 by 60 cells at
        // zoom 2 need an edge of 2 * 800 = 1600.
        const float want = std::ceil(z * float(std::max(8 * p.cols, 8 * p.rows)));
        const auto edge = std::uint32_t(std::clamp(want, 64.0f, 16384.0f));
        auto file = index::library_path(db, t);
        if (!file) return core::fail(own_text(file.error()));
        auto decoded = image::decode::decode_scaled(*file, edge);
        if (!decoded) return core::fail(own_text(decoded.error()));
        const auto cropped = image::mosaic::crop_target(*decoded, 8 * p.cols, 8 * p.rows, a.focus_x, a.focus_y, a.zoom);
        p.cell_colours = image::mosaic::cell_colours(cropped, p.cols, p.rows);
        std::lock_guard lock(cache.mu);
        // Key and colours change under one lock, so a reader cannot pair a key with another
        // target's colours.
        cache.key = target_key;
        cache.colours = p.cell_colours;
        ++cache.decodes;
    }
    p.tile_colours.reserve(p.sigs.size());
    for (const auto& s : p.sigs) p.tile_colours.push_back(s.avg);
    p.key = key_of(a, t.id, t.mtime, t.size, pw, ph, p.usable);
    return p;
}

}  // namespace vexlo::app::mosaic
