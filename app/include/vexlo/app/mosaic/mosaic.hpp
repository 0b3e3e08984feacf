// The photo mosaic tool's back end: where tile photos come from and their
// indexing, the plan of a design, drafts, full builds with the one job gate,
// the record of the last build, the design document, and the viewer route.
//
// Every function may run on any thread; the job's fields are atomics, the
// target-colour cache has its own mutex, and drafts never take the gate.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/app/mosaic/mosaic_job.hpp"
#include "vexlo/app/shell/scheme_router.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/image/mosaic_match.hpp"
#include "vexlo/index/creations/mosaic.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class CommandTable;

namespace mosaic {

using image::mosaic::Rgb;

// The tile source as the page sends it.
struct SourceArg {
    std::string which;  // "browse", "picked", "tag", "library"
    std::optional<std::string> tag;
    std::optional<core::SortOrder> order;
    std::optional<std::int64_t> folder_id;
    std::optional<core::MediaKind> kind;
    std::optional<core::Bounds> bounds;
    std::optional<std::int64_t> max_id;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    std::optional<bool> search;
};
VEXLO_RECORD_WITH(SourceArg, "SourceArg", (core::record::Options{.array_form = true}), which, tag, order, folder_id,
                  kind, bounds, max_id, since, until, search)

struct IndexSummary {
    std::uint64_t candidates = 0;
    std::uint64_t skipped = 0;
};
VEXLO_RECORD(IndexSummary, "IndexSummary", candidates, skipped)

// The design.
struct DraftArgs {
    SourceArg source;
    std::int64_t target = 0;
    float focus_x = 0.5f;
    float focus_y = 0.5f;
    float zoom = 1;
    float paper_w_mm = 0;
    float paper_h_mm = 0;
    std::uint32_t dpi = 0;
    float tile_mm = 0;
    std::uint32_t gap = 0;
    float blend = 0;
};
VEXLO_RECORD_WITH(DraftArgs, "DraftArgs", (core::record::Options{.array_form = true}), source, target, focus_x, focus_y,
                  zoom, paper_w_mm, paper_h_mm, dpi, tile_mm, gap, blend)

struct Status {
    std::string phase;  // "idle", "index", "build"
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
VEXLO_RECORD(Status, "MosaicStatus", phase, done, total)

// The payload of "mosaic-index" and "mosaic-build".
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
VEXLO_RECORD(Progress, "MosaicProgress", done, total)

struct Preview {
    std::string jpeg_base64;
};
VEXLO_RECORD(Preview, "MosaicPreview", jpeg_base64)

struct DraftResult {
    std::string jpeg_base64;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::uint64_t tiles = 0;
    std::uint64_t photos = 0;
    std::uint64_t skipped = 0;
    std::uint32_t gap_used = 0;
    std::string key;
};
VEXLO_RECORD(DraftResult, "DraftResult", jpeg_base64, cols, rows, tiles, photos, skipped, gap_used, key)

struct BuiltInfo {
    std::string key;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dpi = 0;
    std::uint32_t levels = 0;
    std::int64_t built_at = 0;  // Unix ms
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};
// Read from an object or an array in field order; the last three may be missing.
VEXLO_RECORD_WITH(BuiltInfo, "BuiltInfo", (core::record::Options{.array_form = true}), key, width, height, dpi, levels,
                  (defaulted, built_at), (defaulted, cols), (defaulted, rows))

// ---- tile sources and indexing ----

core::Result<index::mosaic::TileSource> resolve_source(const index::Db& db, const SourceArg& source);

using IndexProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Signatures of the source's photos that have none or a stale one, made on
// owned workers from grid thumbnails and stored in batches of 200.
core::Result<IndexSummary> index_core(const index::Db& db, MosaicJob& job, const index::mosaic::TileSource& source,
                                      const IndexProgress& progress);

// ---- the plan ----

struct MosaicPlan {
    std::vector<Rgb> cell_colours;
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::vector<index::mosaic::TileCandidate> usable;
    std::vector<index::mosaic::TileSig> sigs;
    std::vector<Rgb> tile_colours;
    std::string key;
    std::uint32_t page_w = 0;
    std::uint32_t page_h = 0;
    std::uint64_t skipped = 0;
};

inline constexpr std::uint64_t kMaxCells = 250'000;

// The target's cell colours come from the job's cache when it holds them.
core::Result<MosaicPlan> plan(const index::Db& db, MosaicJob& job, const DraftArgs& args);
std::string key_of(const DraftArgs& args, std::int64_t target_id, std::int64_t target_mtime, std::int64_t target_size,
                   std::uint32_t page_w, std::uint32_t page_h, const std::vector<index::mosaic::TileCandidate>& usable);
// How many times the job's target was decoded (the one-entry colour cache's misses).
std::uint64_t target_decodes(MosaicJob& job);

// ---- drafts, builds and the built record ----

core::Result<DraftResult> draft_core(const index::Db& db, MosaicJob& job, const DraftArgs& args);

using BuildProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;
using PreviewSink = std::function<void(const Preview&)>;
core::Result<BuiltInfo> build_core(const index::Db& db, MosaicJob& job, const DraftArgs& args,
                                   const BuildProgress& progress, const PreviewSink& preview);
std::optional<BuiltInfo> built_now(const index::Db& db, const MosaicJob& job);

// Runs `work` as the one mosaic job of `phase` (1 indexing, 2 building):
// "A mosaic is already being made." while another runs.
template <class F>
auto gated(MosaicJob& job, std::uint8_t phase, F&& work) -> decltype(work());

void register_mosaic_commands(CommandTable& table);
// The viewer's tiles: "mosaic/{z}/{x}/{y}".
void register_mosaic_route(SchemeRouter& router);
SchemeResponse tile_response(const MosaicJob& job, std::string_view path);

}  // namespace mosaic
}  // namespace vexlo::app

namespace vexlo::app::mosaic {

template <class F>
auto gated(MosaicJob& job, std::uint8_t phase, F&& work) -> decltype(work()) {
    if (job.busy.exchange(true)) return core::fail(core::VexloError::invalid("A mosaic is already being made."));
    job.cancel = false;
    job.done = 0;
    job.total = 0;
    job.phase = phase;
    struct Idle {
        MosaicJob& job;
        ~Idle() {
            job.phase = 0;
            job.busy = false;
        }
    } idle{job};
    return work();
}

}  // namespace vexlo::app::mosaic
