// Duplicate groups, the finder's status, the keeper choice and removal to the
// Trash; bursts with their sharpest frame; the clip of a live photo.
#include "vexlo/app/duplicates/duplicate_commands.hpp"

#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "trash.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/duplicates.hpp"
#include "vexlo/image/sharpness.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/core/duplicates.hpp"
#include "vexlo/index/duplicates/duplicate_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/undo/undo.hpp"
#include "vexlo/index/duplicates/duplicate_service.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/index/storage/library_paths.hpp"

namespace vexlo::app {

namespace {

// Whole milliseconds since 1970; 0 before it.
std::int64_t mtime_ms(const struct stat& st) {
    // Seconds before 1970 are negative while the nanoseconds still count forward: -1 s and
    // 500000000 ns give -500, which becomes 0.
    const std::int64_t ms = std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return ms < 0 ? 0 : ms;
}

// A clock set before 1970 reads as 0 instead of a negative time.
std::int64_t now_secs() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : std::int64_t(s);
}

}  // namespace

// Moves the chosen copies to the Trash and returns the ids that really went. The store decides
// which of the ids may be removed. A file that fails a check or that the Trash refuses is skipped
// without an error, so the caller must compare the result with what it asked for. A store error
// ends the call.
core::Result<std::vector<std::int64_t>> remove_duplicates(const index::Db& db, const std::vector<std::int64_t>& ids) {
    auto photos = index::DuplicateStore(db).removable_copies(ids);
    if (!photos) return core::fail(photos.error());
    std::vector<std::int64_t> moved;
    index::FolderPaths folders(db);
    for (const auto& p : *photos) {
        // Only the copy found beneath its library folder goes, and only while
        // its path still names it: never what a link swapped in leads to.
        auto file = folders.of(p);
        if (!file || file->folder.empty()) continue;
        auto opened = core::open_library_file(*file);
        struct stat st {};
        // Size and time are read from the opened file itself, not by looking its path up a second
        // time.
        if (!opened || ::fstat(opened->fd.get(), &st) != 0) continue;
        // A file edited since the library read it is not the copy the user saw.
        if (std::int64_t(st.st_size) != p.size || mtime_ms(st) != p.mtime) continue;
        // move_to_trash works on a path and not on the open file, so this check comes last,
        // directly before the move.
        if (!core::path_names_library_file(*file)) continue;
        if (auto gone = trash::move_to_trash(p.path); !gone) continue;
        // The row is marked only once the file has gone; a copy the Trash refused keeps its row as
        // it was.
        if (auto marked = index::PhotoStore(db).mark_removed(p.id); !marked) return core::fail(marked.error());
        moved.push_back(p.id);
    }
    // Runs once for the whole batch, because the flags of the copies left behind depend on all the
    // removals together.
    if (auto refreshed = index::DuplicateStore(db).refresh_dup_flags(); !refreshed)
        return core::fail(refreshed.error());
    return moved;
}

// Returns the id of the frame whose grid thumbnail scores highest. The list must not be empty,
// since front() is read at once. Frames are scored on thumbnails of one class, so they are
// compared alike.
std::int64_t sharpest(const index::Db& db, const std::string& thumbs_dir, const std::vector<core::Photo>& frames) {
    index::FolderPaths folders(db);
    std::int64_t best = frames.front().id;
    double best_score = std::numeric_limits<double>::lowest();
    for (const auto& f : frames) {
        auto source = folders.of(f);
        auto thumb = source ? image::thumbs::ensure_thumbnail(thumbs_dir, image::ThumbClass::Grid, f.id, f.mtime,
                                                              f.size, *source)
                            : core::Result<std::string>(core::fail(source.error()));
        // A frame without a thumbnail scores 0 and does not fail the burst.
        const double score = thumb ? image::sharpness::file_sharpness(*thumb) : 0.0;
        // The strict comparison keeps the earlier frame on a tie: scores of 0, 12.5 and 12.5
        // choose the second frame.
        if (score > best_score) {
            best = f.id;
            best_score = score;
        }
    }
    return best;
}

void register_duplicate_commands(CommandTable& t) {
    using commands::duplicates::In;
    t.on([](const In<"duplicate_groups">& in) {
        const auto& db = in.state().db;
        // Leaving withSynced out means the same as false.
        return in.get<"withSynced">().value_or(false) ? index::DuplicateStore(db).duplicate_groups_with_synced()
                                                      : index::DuplicateStore(db).duplicate_groups();
    });
    t.on([](const In<"duplicate_status">& in) -> core::Result<core::DupStatus> {
        auto s = index::DuplicateStore(in.state().db).dup_status();
        if (!s) return s;
        // Without a finder in the state, the status reads as not paused.
        s->paused = in.state().dupes && in.state().dupes->is_paused();
        return s;
    });
    t.on([](const In<"remove_duplicates">& in) { return remove_duplicates(in.state().db, in.get<"ids">()); });
    t.on([](const In<"set_duplicate_keeper">& in) {
        const auto& db = in.state().db;
        const std::int64_t id = in.get<"id">();
        // Run through undoable, so the choice of keeper is recorded as a step under this label.
        return db.undoable("Chose the copy to keep", false,
                           [&] { return index::DuplicateStore(db).set_keep_pick(id); });
    });
    t.on([](const In<"live_clip">& in) {
        return index::DuplicateStore(in.state().db).live_clip_of(in.get<"photoId">());
    });
    t.on([](const In<"list_bursts">& in) -> core::Result<std::vector<BurstOut>> {
        const index::Db db = in.state().db;
        const std::string thumbs = in.state().thumbs_dir.string();
        auto found = index::DuplicateStore(db).bursts(now_secs());
        if (!found) return core::fail(found.error());
        std::vector<BurstOut> out;
        out.reserve(found->size());
        for (auto& burst : *found) {
            // Must come before the push below, which moves the frames out of the burst and would
            // leave nothing to score.
            const std::int64_t best = sharpest(db, thumbs, burst);
            out.push_back(BurstOut{std::move(burst), best});
        }
        return out;
    });
}

}  // namespace vexlo::app
