#include "vexlo/index/import/keep_imports.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "vexlo/core/records.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/import/copier.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/inbox.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::index::keep {

using core::VexloError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMaxProblems = 5;
constexpr std::size_t kMaxSubfolderChars = 80;

std::uint64_t size_of(const core::Photo& p) { return p.size < 0 ? 0 : std::uint64_t(p.size); }

}  // namespace

fs::path Layout::dir(const fs::path& root, std::optional<std::int64_t> taken) const {
    if (code == 0) return copier::dest_dir(root, taken);
    if (code != 1) return root;
    if (!taken) return root / "Undated";
    const std::string day = copier::dest_dir(root, taken).filename().string();
    return root / day.substr(0, 4) / day.substr(0, 7);
}

core::Result<std::optional<std::string>> clean_subfolder(const std::optional<std::string>& name) {
    if (!name) return std::optional<std::string>{};
    if (!core::valid_utf8(*name)) return core::fail(VexloError::invalid(kSubfolderSentence));
    const std::string trimmed(core::trim_white_space(*name));
    if (trimmed.empty()) return std::optional<std::string>{};
    const std::u32string chars = core::code_points(trimmed);
    for (const char32_t c : chars) {
        const bool control = c < 32 || (c >= 127 && c <= 159);
        const bool reserved =
            c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"';
        if (control || reserved) return core::fail(VexloError::invalid(kSubfolderSentence));
    }
    if (chars.size() > kMaxSubfolderChars || trimmed.front() == '.' || trimmed.back() == '.')
        return core::fail(VexloError::invalid(kSubfolderSentence));
    return std::optional<std::string>{trimmed};
}

core::Status leave(const Db& db, const core::Photo& photo, bool in_inbox, const fs::path& inbox,
                   std::vector<std::string>& problems) {
    // Only a file that really lies in the Inbox is ever removed, whatever the caller believes.
    if (!in_inbox || !inbox::is_in_inbox(inbox, photo.path)) return {};
    if (::unlink(photo.path.c_str()) == 0 || errno == ENOENT) return SourceStore(db).forget_source_photo(photo.id);
    const std::string why = VexloError::errno_text(errno);
    if (problems.size() < kMaxProblems) {
        const std::string name = core::lossy_utf8(fs::path(photo.path).filename().string());
        problems.push_back(fmt::format("{}: kept, but could not be removed from the Inbox ({})", name, why));
    }
    return {};
}

core::Result<KeepReport> run_keep(const Db& db, const KeepRequest& req, const std::atomic<bool>& stop,
                                  const OnKeep& on_progress) {
    const auto report_progress = [&](const KeepProgress& p) {
        if (on_progress) on_progress(p);
    };
    auto sources = SourceStore(db).list_sources();
    if (!sources) return core::fail(sources.error());
    std::optional<source::SourceInfo> src;
    for (auto& s : *sources)
        if (s.id == req.source_id) src = s;
    if (!src) return core::fail(VexloError::invalid("That is not an open source."));

    auto folders = FolderStore(db).list_folders();
    if (!folders) return core::fail(folders.error());
    std::optional<core::Folder> dest;
    for (auto& f : *folders)
        if (f.id == req.dest_folder) dest = f;
    if (!dest) return core::fail(VexloError::invalid("Choose one of your library folders to keep into."));

    auto sub = clean_subfolder(req.subfolder);
    if (!sub) return core::fail(sub.error());
    const fs::path root = *sub ? fs::path(dest->path) / **sub : fs::path(dest->path);

    std::vector<core::Photo> photos;
    for (std::int64_t id : req.photo_ids) {
        auto p = PhotoStore(db).get_photo(id);
        if (!p) return core::fail(p.error());
        if (*p && (*p)->folder_id == src->id && !(*p)->missing) photos.push_back(std::move(**p));
    }
    if (req.tag && !core::normalize_tag(*req.tag))
        return core::fail(VexloError::invalid(std::string(core::kTagNameSentence)));

    auto batch = SourceStore(db).start_batch(src->key, src->label, dest->id);
    if (!batch) return core::fail(batch.error());
    KeepReport out;
    out.batch = *batch;

    const std::uint64_t total = photos.size();
    std::uint64_t bytes_total = 0;
    for (const auto& p : photos) bytes_total += size_of(p);
    std::uint64_t handled = 0;
    auto last = Clock::now() - std::chrono::seconds(1);

    for (std::uint64_t done = 0; done < total; ++done) {
        const core::Photo& photo = photos[done];
        if (stop.load(std::memory_order_acquire)) {
            out.stopped = true;
            break;
        }
        report_progress({done, total, handled, bytes_total});
        const std::string name = copier::copy_name(photo.path);
        const fs::path folder = req.layout.dir(root, photo.meta.taken_at);
        const fs::path part = copier::part_path(folder, "keep");
        const std::uint64_t size = size_of(photo);
        const auto in_file = [&](copier::Phase phase, std::uint64_t n) {
            const std::uint64_t progress = phase == copier::Phase::Copying ? n / 2 : size / 2 + n / 2;
            const auto now = Clock::now();
            if (now - last >= std::chrono::milliseconds(150)) {
                last = now;
                report_progress({done, total, std::min(handled + progress, bytes_total), bytes_total});
            }
            return !stop.load(std::memory_order_acquire);
        };
        const copier::CopyResult r =
            copier::copy_into(core::LibraryPath(src->path, photo.path), folder, name, part, true, in_file);
        if (r.kind != copier::CopyResult::Kind::Copied) {
            std::error_code ignored;
            fs::remove(part, ignored);  // a part file that stays is hidden and harmless
        }
        if (r.ok()) {
            if (r.kind == copier::CopyResult::Kind::Copied) {
                ++out.copied;
                out.bytes += r.bytes;
            } else {
                ++out.already;
            }
            const std::string dest_text = core::lossy_utf8(r.dest.string());
            if (auto s = SourceStore(db).log_kept(out.batch, src->key, source::relative_to(src->path, photo.path),
                                                  photo.size, photo.mtime, std::nullopt, dest_text);
                !s)
                return core::fail(s.error());
            if (req.tag) {
                if (auto t = UserTagStore(db).tag_path_when_known(dest_text, *req.tag); !t)
                    return core::fail(t.error());
            }
            if (auto s = leave(db, photo, req.in_inbox, req.inbox, out.problems); !s) return core::fail(s.error());
        } else if (r.kind == copier::CopyResult::Kind::Stopped) {
            out.stopped = true;
            break;
        } else {
            ++out.failed;
            if (out.problems.size() < kMaxProblems)
                out.problems.push_back(fmt::format("{}: {}", core::lossy_utf8(name), copier::describe(r)));
        }
        handled += size;
    }
    // Every copy is on the disk before the job says it is done.
    if (out.copied > 0) {
        if (const int err = copier::sync_disk(root); err != 0)
            return core::fail(VexloError::from_errno(err, "The kept files could not be saved to the disk"));
    }
    report_progress({total, total, handled, bytes_total});
    return out;
}

}  // namespace vexlo::index::keep
