/*
 * Compares the media files on disk below a folder with the rows stored for it.
 * walk_folder_streaming gathers listed files into chunks, and settle_with fills in absent stats
 * and sorts the files into unreadable, unchanged and pending. Pending candidates go to on_new in
 * batches or stay in the returned Walk, which also carries the paths seen and the ids of rows
 * gone. finish_walk comes after a complete walk and uses those to mark rows missing.
 */
#include "vexlo/index/scan/scanner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

#include "storage/shared_queries.hpp"
#include "scan/list_ahead.hpp"
#include "scan/stat_pool.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/core/media_kind.hpp"
#include "vexlo/core/perf.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_rows.hpp"
#include "vexlo/index/scan/walker.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index::scanner {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that n paths never make more than kMaxStatThreads groups. If the limit were 8, 20
// paths would give (20 + 7) / 8 = 3 per group, so 7 groups.
std::size_t per_thread_for(std::size_t n) {
    return std::max<std::size_t>((n + kMaxStatThreads - 1) / kMaxStatThreads, 1);
}

// The folder part of a path as a view into it ("" for a bare name).
std::string_view parent_of(const std::string& path) {
    // A file directly under the root, such as "/a.jpg", also gives "", as its slash is at 0.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
}

// The stored files under a folder, loaded once per walk: each file walked
// then costs one look-up in memory, not a query on the writer.
using KnownFiles = PathTable<PhotoStat>;

Result<KnownFiles> known_files(const Db& db, std::int64_t folder_id) {
    auto folder = FolderStore(db).get_folder(folder_id);
    // Two different failures: the outer result carries a store error, while an empty inner value
    // means that no folder has this id.
    if (!folder) return core::fail(folder.error());
    if (!*folder) return core::fail(core::VexloError::not_found("folder " + std::to_string(folder_id)));
    return PhotoStore(db).photo_stats_under((*folder)->path);
}

// Two passes: first the entries that came without a stat are read, then each entry is compared
// with its row. New candidates are appended to pending, so those of earlier chunks stay in front.
Status settle_with(const KnownFiles& known, std::int64_t folder_id, bool force, std::vector<ChunkEntry>& chunk,
                   ScanCounts& counts, std::vector<Candidate>& pending, pool::StatPool* pool) {
    std::vector<std::size_t> positions;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        if (!chunk[i].stat) {
            positions.push_back(i);
            paths.push_back(std::move(chunk[i].path));  // lent to the stat threads, given back below
        }
    }
    if (!paths.empty()) {
        const std::size_t per_thread = per_thread_for(paths.size());
        auto results = pool ? pool->run(paths, per_thread) : stat_all(paths, per_thread);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            chunk[positions[k]].path = std::move(paths[k]);
            chunk[positions[k]].stat = results[k];
        }
    }
    for (const ChunkEntry& e : chunk) {
        // No stat even after the second pass. The file is counted but not made a candidate.
        if (!e.stat) {
            ++counts.unreadable;
            continue;
        }
        const auto [size, mtime] = *e.stat;
        const PhotoStat* r = known.find(e.path);
        const bool stored = r != nullptr;
        // Skipped only if size and mtime both match and nothing else asks for a read. A row marked
        // missing goes to pending even with equal values, since its file is back.
        if (stored && !force && r->size == size && r->mtime == mtime && !r->missing && !r->reread) {
            ++counts.unchanged;
            continue;
        }
        pending.push_back(Candidate{e.path, folder_id, size, mtime, stored, e.kind});
    }
    return {};
}

}  // namespace

// Sub-millisecond digits are cut off: 5 s and 250,900,000 ns give 5250. Times before 1970 become
// 0.
std::int64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> stat_all(const std::vector<std::string>& paths,
                                                                           std::size_t per_thread) {
    // Sized up front, so the shares write to separate slots without a lock. For 10 paths and 4 per
    // thread there are 3 shares, the last covering slots 8 and 9.
    std::vector<pool::StatResult> out(paths.size());
    per_thread = std::max<std::size_t>(per_thread, 1);
    const std::size_t shares = (paths.size() + per_thread - 1) / per_thread;
    core::side_by_side(shares, "vexlo-stat", [&](std::size_t k) {
        const std::size_t begin = k * per_thread;
        // One handle per share, because FolderHandle has no lock of its own.
        pool::FolderHandle folder;
        pool::stat_range(paths, begin, std::min(begin + per_thread, paths.size()), out, folder);
    });
    return out;
}

// Loads the folder's stored rows on each call, where the streaming walk loads them once, and has
// no pool to reuse.
Status settle_chunk(const Db& db, std::int64_t folder_id, bool force, std::vector<ChunkEntry>& chunk,
                    ScanCounts& counts, std::vector<Candidate>& pending) {
    auto known = known_files(db, folder_id);
    if (!known) return core::fail(known.error());
    return settle_with(*known, folder_id, force, chunk, counts, pending, nullptr);
}

// The place shown to the user, relative to the root: for root "/photos" and current
// "/photos/2024/May" it is "2024/May". Before the first file it is empty.
std::string place_of(const fs::path& root, const std::optional<fs::path>& current) {
    if (!current) return {};
    std::vector<std::string> root_parts;
    for (const auto& part : root) {
        // A trailing slash yields an empty last piece, which would make the prefix comparison
        // below fail.
        if (!part.empty()) root_parts.push_back(part.native());
    }
    std::vector<std::string> parts;
    for (const auto& part : *current) {
        if (!part.empty()) parts.push_back(part.native());
    }
    if (parts.size() >= root_parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += core::lossy_utf8(parts[i]);
    }
    // The walk is in the root itself, so the root's own name stands in: "/photos/" gives "photos",
    // and "/" stays "/".
    if (out.empty()) {
        std::string trimmed = root.native();
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        const fs::path r(trimmed);
        out = core::lossy_utf8(r.has_filename() ? r.filename().native() : r.native());
    }
    return out;
}

// Without on_new, every candidate stays in the returned Walk. With it, pending is emptied batch by
// batch, and a cancelled walk returns early, before gone and known_present are filled in.
Result<Walk> walk_folder_streaming(const Db& db, std::int64_t folder_id, bool force, const std::atomic<bool>& cancel,
                                   const OnProgress& on_progress, const OnNew& on_new) {
    const auto report = [&](ScanProgress p) {
        if (on_progress) on_progress(p);
    };
    report(ScanProgress{folder_id, 0, 0, 0, std::nullopt, {}});
    const auto timer = core::perf::time(core::perf::Stage::Scan);

    auto folder = FolderStore(db).get_folder(folder_id);
    if (!folder) return core::fail(folder.error());
    if (!*folder) return core::fail(core::VexloError::not_found("folder " + std::to_string(folder_id)));
    Walk out;
    out.root = fs::path((*folder)->path);
    out.folder_id = folder_id;
    std::error_code ec;
    // A root that is not there must fail here; walked as an empty tree, it would make every stored
    // file look gone.
    if (!fs::is_directory(out.root, ec)) return core::fail(core::VexloError::not_found((*folder)->path));

    // The tree is listed, and its media files' sizes read, while the stored rows are read.
    ListAhead listing(out.root, [](const walk::Entry& e) { return e.is_regular() && core::media_kind(e.path); });
    auto known = PhotoStore(db).photo_stats_under((*folder)->path);
    if (!known) return core::fail(known.error());

    // One less than the limit, because the calling thread reads too.
    pool::StatPool pool(kMaxStatThreads - 1);
    std::vector<ChunkEntry> chunk;
    chunk.reserve(kChunkSize);
    std::optional<fs::path> current;
    std::uint64_t reported_hundreds = 0;
    auto last_timed = Clock::now();
    const auto progress_now = [&] {
        report(ScanProgress{folder_id, out.seen.size(), 0, 0, std::nullopt, place_of(out.root, current)});
    };
    const auto hand_on = [&](std::size_t at_least) {
        // An empty batch is never sent. The swap leaves pending empty, ready for the next chunk.
        if (on_new && !out.pending.empty() && out.pending.size() >= at_least) {
            std::vector<Candidate> batch;
            batch.swap(out.pending);
            on_new(std::move(batch));
        }
    };
    const auto report_hundreds = [&] {
        // At most one report per call, however many hundreds were passed: going from 180 to 420
        // files compares 4 with 1, reports once and remembers 4.
        if (out.seen.size() / 100 > reported_hundreds) {
            progress_now();
            reported_hundreds = out.seen.size() / 100;
        }
    };

    while (auto listed = listing.next()) {
        const auto& item = listed->item;
        if (!item) {
            // The walk goes on, but a single error here keeps finish_walk from marking any row
            // missing, since the listing may have holes.
            ++out.counts.errors;
            continue;
        }
        if (cancel.load(std::memory_order_acquire)) {
            out.counts.cancelled = true;
            // Batches already given to on_new are not taken back; only the candidates still held
            // are dropped.
            out.pending.clear();
            return out;
        }
        const walk::Entry& entry = *item;
        if (!entry.is_regular()) continue;
        const std::string& path = entry.path;
        const auto kind = core::media_kind(path);
        if (!kind) continue;
        if (!core::valid_utf8(path)) {
            ++out.counts.bad_names;
            continue;
        }
        // Recorded before the stat is looked at, so a file that is present but unreadable does not
        // count as gone.
        out.seen.insert(path);
        chunk.push_back(ChunkEntry{path, *kind, listed->stat});
        const std::string_view parent = parent_of(path);
        // A new path is built only when the folder changes, not for each file.
        if (!current || current->native() != parent) current = fs::path(std::string(parent));

        if (chunk.size() >= kChunkSize) {
            if (auto st = settle_with(*known, folder_id, force, chunk, out.counts, out.pending, &pool); !st) {
                return core::fail(st.error());
            }
            chunk.clear();
            hand_on(kBatchSize);
            report_hundreds();
        } else if (Clock::now() - last_timed >= std::chrono::seconds(1)) {
            // When files arrive slowly a chunk takes long to fill, so progress is also sent
            // between chunks, about once a second.
            progress_now();
            last_timed = Clock::now();
        }
    }
    // The last chunk is usually not full and may be empty, which settles nothing.
    if (auto st = settle_with(*known, folder_id, force, chunk, out.counts, out.pending, &pool); !st) {
        return core::fail(st.error());
    }
    hand_on(kBatchSize);
    report_hundreds();
    // Sends whatever is left, however few.
    hand_on(1);
    // The rows gone are known now, so that the finish reads none of them again.
    std::int64_t present = 0;
    // With stored ids 3, 7 (already missing) and 9, and only the file of 3 seen, known_max becomes
    // 9, present 2 and gone holds 9. Rows of other folders are passed over.
    known->for_each([&](std::string_view path, const PhotoStat& stat) {
        if (stat.folder_id != folder_id) return;
        out.known_max = std::max(out.known_max, stat.id);
        if (stat.missing) return;
        ++present;
        if (!out.seen.contains(path)) out.gone.push_back(stat.id);
    });
    out.known_present = present;
    // Such files are left out by rule; the user is told how many, once per folder.
    if (out.counts.bad_names != 0)
        std::fprintf(stderr, "[scan] %s: %llu files left out because their names are not UTF-8\n",
                     core::lossy_utf8(out.root.native()).c_str(),
                     static_cast<unsigned long long>(out.counts.bad_names));
    return out;
}

Status finish_walk(const Db& db, Walk& walk) {
    std::error_code ec;
    // A drive unplugged during the walk can make the tree look emptier than it is, so the root is
    // checked again and its loss counts as an error.
    if (!fs::is_directory(walk.root, ec)) ++walk.counts.errors;
    if (walk.counts.errors != 0) return {};
    // known_present is set only at the end of a full walk. Without it the gone list cannot be
    // relied on, and the store works from the seen paths alone.
    auto marked = walk.known_present ? PhotoStore(db).mark_missing_of(walk.folder_id, walk.gone, *walk.known_present,
                                                                      walk.known_max, walk.seen)
                                     : PhotoStore(db).mark_missing_except(walk.folder_id, walk.seen);
    if (!marked) return core::fail(marked.error());
    walk.counts.missing = static_cast<std::uint64_t>(*marked);
    return {};
}

}  // namespace vexlo::index::scanner
