/*
 * Brings the stored rows of one cloud folder in line with what its provider lists, using only the
 * metadata in the listing. Each item is turned into a path and compared with its row; new or
 * changed ones are written, and after a complete listing the rows not seen are marked missing. The
 * listing callback can only say go on or end, so a stop and a storage error are carried out of it
 * in `totals` and `failed` and told apart afterwards.
 */
#include "vexlo/index/cloud/cloud_scan.hpp"

#include <optional>
#include <string>

#include "vexlo/core/dates.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/scan/path_table.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::index::cloudscan {

core::Result<ScanTotals> scan_library(const Db& db, std::int64_t folder_id, core::cloudlib::Provider& provider,
                                      const std::atomic<bool>& stop, const scanner::OnProgress& on_progress) {
    const auto rules = SettingStore(db).date_rules();
    const std::string name = provider.name();
    const auto report = [&](std::uint64_t seen, std::uint64_t indexed, std::uint64_t to_index) {
        if (on_progress) on_progress(scanner::ScanProgress{folder_id, seen, indexed, to_index, std::nullopt, {}});
    };
    report(0, 0, 0);

    ScanTotals totals;
    PathSet seen;
    std::optional<core::VexloError> failed;
    const auto stored = [&] { return totals.added + totals.updated; };

    const auto listed = provider.list([&](const core::cloudlib::Item& item) {
        if (stop.load(std::memory_order_acquire)) {
            totals.stopped = true;
            return false;
        }
        std::string path = core::cloudlib::path_of(name, item.id, item.name);
        // Recorded before any comparison, so unchanged items are protected from the missing mark
        // at the end.
        seen.insert(path);
        if (seen.size() % 100 == 0) report(seen.size(), stored(), 0);

        auto row = PhotoStore(db).find_photo_stat(path);
        if (!row) {
            failed = row.error();
            return false;
        }
        const auto& r = *row;
        // Equal size and time are not enough: a row marked missing or due for rereading is written
        // again.
        if (r && r->size == item.size && r->mtime == item.mtime_ms && !r->missing && !r->reread) {
            ++totals.unchanged;
            return true;
        }
        core::PhotoMeta meta;
        meta.width = item.width;
        meta.height = item.height;
        // The item's time is in milliseconds and is passed on in whole seconds, so 1500 becomes 1.
        meta.taken_at = rules.effective(item.taken, item.mtime_ms / 1000);
        if (item.location) {
            meta.gps_lat = item.location->first;
            meta.gps_lon = item.location->second;
        }
        meta.kind = item.kind;
        meta.duration_ms = item.duration_ms;
        auto id = PhotoStore(db).upsert_photo_dated(folder_id, path, item.size, item.mtime_ms, meta, item.taken);
        if (!id) {
            failed = id.error();
            return false;
        }
        // `r` is the row as it was before the write, so it still tells an update from an addition.
        ++(r ? totals.updated : totals.added);
        return true;
    });
    if (!listed) return core::fail(listed.error());
    if (failed) return core::fail(*failed);

    // After a stop `seen` holds only part of the library, and marking by it would turn every item
    // not yet listed into a missing one.
    if (!totals.stopped) {
        auto marked = PhotoStore(db).mark_missing_except(folder_id, seen);
        if (!marked) return core::fail(marked.error());
        totals.missing = static_cast<std::uint64_t>(*marked);
    }
    report(seen.size(), stored(), stored());
    return totals;
}

}  // namespace vexlo::index::cloudscan
