// Where mosaic tiles come from, and the signatures of their photos: made on a
// few owned workers from the grid thumbnails, written 200 at a time so the
// writer is held briefly and rarely.
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "mosaic_errors.hpp"
#include "vexlo/app/mosaic/mosaic.hpp"
#include "vexlo/core/cpus.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/image/mosaic_render.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/browse/browse_store.hpp"
#include "vexlo/index/browse/pick_store.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/browse/view_filter.hpp"

namespace vexlo::app::mosaic {

namespace {

using index::mosaic::TileSig;
using index::mosaic::TileSource;

constexpr std::size_t kBatch = 200;
// Progress goes out at 0, at multiples of this and at the end: 60 photos give 0, 25, 50 and 60.
constexpr std::uint64_t kReportEvery = 25;

// Leaves one processor free for the rest of the app and stops at 8 workers: 4 processors give 3,
// 16 give 8. An unknown count gives 3.
unsigned index_workers() {
    const unsigned n = core::usable_cpus().value_or(0);
    if (n == 0) return 3;
    if (n == 1) return 1;
    return std::min(n - 1, 8u);
}

}  // namespace

// Turns the page's choice into a list of photo ids. The branches leave a store's failure in ids,
// so one check at the end covers them; an unknown choice or a missing tag is refused at once.
core::Result<TileSource> resolve_source(const index::Db& db, const SourceArg& s) {
    core::Result<std::vector<std::int64_t>> ids = std::vector<std::int64_t>{};
    // The whole library needs no list: a default TileSource is returned and no ids are fetched.
    if (s.which == "library") return TileSource{};
    if (s.which == "picked") {
        ids = index::PickStore(db).list_picked_ids();
    } else if (s.which == "browse") {
        index::ViewFilter view;
        view.order = s.order.value_or(core::SortOrder::Newest);
        view.folder_id = s.folder_id;
        view.kind = s.kind;
        view.bounds = s.bounds;
        view.max_id = s.max_id;
        view.since = s.since;
        view.until = s.until;
        view.search = s.search.value_or(false);
        ids = index::BrowseStore(db).photo_ids_in(view);
    } else if (s.which == "tag") {
        if (!s.tag) return core::fail(core::VexloError::invalid("No tag was chosen."));
        ids = index::UserTagStore(db).list_tagged_ids(*s.tag);
    } else {
        return core::fail(core::VexloError::invalid(fmt::format("\"{}\" is not a place to take tiles from.", s.which)));
    }
    if (!ids) return core::fail(for_user(ids.error()));
    return TileSource{std::move(*ids)};
}

// Makes the signatures that are still lacking, on several workers that share one counter and one
// batch. The progress callback is called from those workers, possibly at the same time, so it has
// to cope with that and with counts that arrive out of order.
core::Result<IndexSummary> index_core(const index::Db& db, MosaicJob& job, const TileSource& source,
                                      const IndexProgress& progress) {
    auto candidates = index::mosaic::tile_candidates(db, source);
    if (!candidates) return core::fail(for_user(candidates.error()));
    // Photos already signed are left out, so a run after a cancel carries on from what was stored.
    auto work = index::mosaic::tiles_without_sig(db, *candidates);
    if (!work) return core::fail(for_user(work.error()));
    const std::uint64_t total = work->size();
    if (progress) progress(0, total);

    std::atomic<std::uint64_t> next{0}, done{0}, skipped{0};
    std::mutex batch_mu;
    std::vector<TileSig> batch;
    const std::string thumbs = job.thumbs_dir.string();
    auto worker = [&] {
        while (!job.cancel.load(std::memory_order_acquire)) {
            // fetch_add gives an index to one worker only, so the work list needs no lock.
            const std::uint64_t i = next.fetch_add(1);
            if (i >= total) return;
            const auto& c = (*work)[i];
            auto thumb = image::thumbs::ensure_thumbnail(thumbs, image::ThumbClass::Grid, c.id, c.mtime, c.size,
                                                         index::mosaic::tile_file(c));
            // A photo whose thumbnail or signature fails is counted as skipped, and the run goes
            // on.
            auto sig = thumb ? image::mosaic::signature_of_thumbnail(*thumb) : core::fail(thumb.error());
            if (!sig) {
                ++skipped;
            } else {
                // The lock is also held while a full batch is written, so other workers wait to
                // add theirs and no two write at once.
                std::lock_guard lock(batch_mu);
                batch.push_back({c.id, c.mtime, c.size, sig->avg, std::move(sig->tiny)});
                if (batch.size() >= kBatch) {
                    // A failed batch is made again by a later run.
                    if (auto kept = index::mosaic::set_tile_sigs(db, batch); !kept)
                        std::fprintf(stderr, "[mosaic] signatures not stored: %s\n", kept.error().log_form().c_str());
                    batch.clear();
                }
            }
            // Skipped photos count as done too, so an uncancelled run reaches total. Each value
            // comes up once, so a single worker reports the end.
            const std::uint64_t now = ++done;
            if (progress && (now == total || now % kReportEvery == 0)) progress(now, total);
        }
    };
    // At least one worker, even with nothing to do, and no more workers than photos.
    const std::uint64_t n = std::max<std::uint64_t>(1, std::min<std::uint64_t>(index_workers(), total));
    core::side_by_side(std::size_t(n), "vexlo-mosaic-sig", [&](std::size_t) { worker(); });
    // Stores the last, partly filled batch. This comes before the cancel check, so signatures
    // finished before a cancel are kept.
    if (auto kept = index::mosaic::set_tile_sigs(db, batch); !kept) return core::fail(for_user(kept.error()));
    if (job.cancel.load(std::memory_order_acquire)) return core::fail(core::VexloError::invalid("Cancelled."));
    return IndexSummary{candidates->size(), skipped.load()};
}

}  // namespace vexlo::app::mosaic
