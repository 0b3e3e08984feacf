/*
 * Copies one source file into a folder under a free name, without replacing what is there.
 * copy_into opens the source once, has place_for look for a free name or an identical file, and
 * writes the bytes to a part file while hashing them. It can then read the part back, and it looks
 * for a place again before the commit gives the part its name. The source's hash is handed along
 * these steps, so that a search needing it again does not reread the source. Failures travel as
 * CopyResult values, which describe turns into report text.
 */
#include "vexlo/index/import/copier.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "duplicates/sha256.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/part_file.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::index::copier {

namespace {

constexpr std::size_t kBlock = 1u << 20;
// Atomic, so that calls on several threads draw different numbers for their part names.
std::atomic<std::uint64_t> g_parts{0};

// With `err` 0 the result carries no error, as for a stop or a mismatch, where no system call
// failed.
CopyResult failure(CopyResult::Kind kind, int err, fs::path path = {}) {
    CopyResult r;
    r.kind = kind;
    r.dest = std::move(path);
    if (err) r.error = core::VexloError::from_errno(err);
    return r;
}

// What the system answered, as the report lines name it: its sentence alone.
std::string cause(const CopyResult& r) {
    if (!r.error) return {};
    return r.error->os_error() ? core::VexloError::errno_text(r.error->os_error()) : r.error->text();
}

CopyResult already_there(fs::path path) {
    CopyResult r;
    r.kind = CopyResult::Kind::AlreadyThere;
    r.dest = std::move(path);
    return r;
}

}  // namespace

// One write may take fewer bytes than asked, so the loop goes on from where the last one ended. On
// false, errno holds the cause and some of the data may already be written.
bool write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        data += w;
        n -= std::size_t(w);
    }
    return true;
}

// Number 0 keeps the name as it is; a.jpg with 2 becomes a-2.jpg. A name like .jpg is all stem to
// std::filesystem and becomes .jpg-2.
std::string numbered(const std::string& name, std::uint32_t n) {
    if (n == 0) return name;
    const fs::path p(name);
    const std::string stem = core::lossy_utf8(p.stem().string());
    const std::string ext = core::lossy_utf8(p.extension().string());
    if (stem.empty()) return fmt::format("{}-{}", name, n);
    return fmt::format("{}-{}{}", stem, n, ext);
}

// A path ending in a slash has an empty last part, hence the fallback name.
std::string copy_name(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    return name.empty() ? "unnamed" : name;
}

// The process id keeps two processes apart, the counter two calls within one.
fs::path part_path(const fs::path& folder, std::string_view kind) {
    return folder / fmt::format(".vexlo-copy-{}-{}-{}.part", ::getpid(), kind, g_parts.fetch_add(1));
}

namespace {

// A read buffer for a file of `size` bytes: a small file does not pay for
// clearing a whole block (a copy of many small files made three per file).
std::vector<char> block_for(std::uint64_t size) {
    // 10,000 bytes get a 64 KiB buffer, 300,000 bytes one of just that size, 5 MB one of 1 MiB.
    // The size is only a hint: the readers loop until the end of the file.
    return std::vector<char>(std::size_t(std::clamp<std::uint64_t>(size, 64 * 1024, kBlock)));
}

// The SHA-256 of an open file from its first byte; a read failure is of `kind`.
std::expected<std::string, CopyResult> hash_of(int fd, std::uint64_t size, CopyResult::Kind kind, const fs::path& file,
                                               const OnCopy& on_progress) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> block = block_for(size);
    Sha256 h;
    std::uint64_t total = 0;
    for (;;) {
        // pread leaves the descriptor's own position alone, so copy_into can hash the source and
        // then copy it from the start through the same descriptor.
        const ssize_t n = ::pread(fd, block.data(), block.size(), off_t(total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(failure(kind, errno, file));
        if (n == 0) break;
        h.update(block.data(), std::size_t(n));
        total += std::uint64_t(n);
        if (on_progress && !on_progress(Phase::Checking, total))
            return std::unexpected(failure(CopyResult::Kind::Stopped, 0));
    }
    return h.hex();
}

using SourceHash = std::function<std::expected<std::string, CopyResult>()>;

// Declared ahead because find_place calls it before its definition.
std::expected<Place, CopyResult> place_for(const SourceHash& hash_source, std::uint64_t size, const fs::path& folder,
                                           const std::string& name, std::uint32_t first, std::string* source_hash);

}  // namespace

// A failure here is reported as Write, since copy_into uses it on files in the destination;
// place_for turns it into Read when the file was the source.
std::expected<std::string, CopyResult> checked_hash(const fs::path& file, const OnCopy& on_progress) {
    core::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(failure(CopyResult::Kind::Write, errno, file));
    struct stat st {};
    const std::uint64_t size = ::fstat(fd.get(), &st) == 0 ? std::uint64_t(st.st_size) : kBlock;
    return hash_of(fd.get(), size, CopyResult::Kind::Write, file, on_progress);
}

std::expected<Place, CopyResult> find_place(const fs::path& source, std::uint64_t size, const fs::path& folder,
                                            const std::string& name, std::uint32_t first, std::string* source_hash) {
    return place_for([&source] { return checked_hash(source, {}); }, size, folder, name, first, source_hash);
}

namespace {

// Tries the name with `first`, then each following number, until one is free or holds the same
// bytes. An empty `known` means the source is not hashed yet: that costly read waits until a
// regular file of equal size turns up, and the result goes back through `source_hash` for later
// calls.
std::expected<Place, CopyResult> place_for(const SourceHash& hash_source, std::uint64_t size, const fs::path& folder,
                                           const std::string& name, std::uint32_t first, std::string* source_hash) {
    std::string own;
    std::string& known = source_hash ? *source_hash : own;
    for (std::uint32_t n = first;; ++n) {
        // Stops before the counter could wrap round to 0 and try the same names again.
        if (n == std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(failure(CopyResult::Kind::Write, EEXIST, folder));
        const fs::path candidate = folder / numbered(name, n);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0) {
            if (errno == ENOENT) return Place{candidate, n, false};
            return std::unexpected(failure(CopyResult::Kind::Write, errno, candidate));
        }
        // A folder or a file of another length cannot be the same picture, so its number is passed
        // over without reading it.
        if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != size) continue;
        auto there = checked_hash(candidate, {});
        if (!there) return std::unexpected(std::move(there.error()));
        if (known.empty()) {
            auto mine = hash_source();
            if (!mine) return std::unexpected(failure(CopyResult::Kind::Read, mine.error().os_error()));
            known = std::move(*mine);
        }
        // Equal length but other bytes: the next number is tried.
        if (*there == known) return Place{candidate, n, true};
    }
}

}  // namespace

// Only the file name of `part` is used to create the part, which lies in `folder`; the full path
// serves the error reports.
CopyResult copy_into(const core::LibraryPath& source, const fs::path& folder, const std::string& name,
                     const fs::path& part, bool check, const OnCopy& on_progress) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return failure(CopyResult::Kind::Write, ec.value(), folder);

    // One open of the source, beneath its library folder: its size, its hash
    // and the bytes copied all come from that file, whatever the path becomes.
    auto opened = core::open_library_file_errno(source);
    if (!opened) {
        if (opened.error() != core::kNotRegular) return failure(CopyResult::Kind::Read, opened.error());
        CopyResult r = failure(CopyResult::Kind::Read, 0);
        r.error = core::VexloError::io(core::open_error_text(opened.error()));
        return r;
    }
    core::UniqueFd in = std::move(opened->fd);
    struct stat src {};
    if (::fstat(in.get(), &src) != 0) return failure(CopyResult::Kind::Read, errno);
    const std::uint64_t size = opened->size;
    const SourceHash hash_source = [&] { return hash_of(in.get(), size, CopyResult::Kind::Read, {}, {}); };

    std::string source_hash;
    auto place = place_for(hash_source, size, folder, name, 0, &source_hash);
    if (!place) return place.error();
    if (place->identical) return already_there(place->path);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A fresh part file: another job's (or a stale) one is never written into.
    auto out = core::PartFile::create(folder, part.filename().string());
    if (!out) return failure(CopyResult::Kind::Write, out.error(), part);

    std::vector<char> block = block_for(size);
    Sha256 h;
    std::uint64_t total = 0;
    for (;;) {
        // The offset is the count of bytes already copied, so hashing the source beforehand does
        // not shift where the copy begins.
        const ssize_t n = ::pread(in.get(), block.data(), block.size(), off_t(total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(CopyResult::Kind::Read, errno);
        if (n == 0) break;
        // Hashes the very buffer that is written, so `written` stands for the bytes read from the
        // source and the read-back below has something independent to compare with.
        h.update(block.data(), std::size_t(n));
        if (auto w = out->write(block.data(), std::size_t(n)); !w)
            return failure(CopyResult::Kind::Write, w.error(), part);
        total += std::uint64_t(n);
        if (on_progress && !on_progress(Phase::Copying, total)) return failure(CopyResult::Kind::Stopped, 0);
    }
    out->set_mtime(src.st_mtim);  // the copy keeps its own time when this fails
    const std::string written = h.hex();
    // A source that grew or shrank since it was opened gives another count than `size` and ends
    // here.
    if (out->written() != size) return failure(CopyResult::Kind::Mismatch, 0);

    if (check) {
        // Progress starts again from 0 in this pass, now as Phase::Checking.
        auto back = checked_hash(out->path(), on_progress);
        if (!back) return back.error();
        if (*back != written) return failure(CopyResult::Kind::Mismatch, 0);
    }

    // Named only once its bytes are on the disk. The name found free may have
    // been taken meanwhile: never replace it.
    source_hash = written;
    // The search resumes at the number found before the copy, with the hash already known. If
    // a-1.jpg is taken between the search and the commit, the commit answers EEXIST and the search
    // goes on from 2.
    for (std::uint32_t from = place->n;;) {
        place = place_for(hash_source, size, folder, name, from, &source_hash);
        if (!place) return place.error();
        if (place->identical) return already_there(place->path);
        auto named = out->commit(place->path.filename().string(), core::PartFile::Replace::Never);
        if (named) break;
        if (named.error() != EEXIST) return failure(CopyResult::Kind::Write, named.error(), place->path);
        from = place->n + 1;
    }
    CopyResult r;
    r.kind = CopyResult::Kind::Copied;
    r.dest = place->path;
    r.hash = written;
    r.bytes = size;
    return r;
}

// Returns 0 or the errno. syncfs flushes the whole file system that holds `folder`, so one call
// can cover many copies.
int sync_disk(const fs::path& folder) {
    core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    return ::syncfs(fd.get()) == 0 ? 0 : errno;
}

// Counts days in the seconds as given, with no time zone applied: 86400 gives 1970/1970-01-02.
fs::path dest_dir(const fs::path& root, std::optional<std::int64_t> taken) {
    if (!taken) return root / "Undated";
    std::int64_t days = *taken / 86400;
    // Division rounds towards zero, so times before 1970 need a step down: -1 gives day 0 with
    // remainder -1, corrected to day -1, 1969-12-31.
    if (*taken % 86400 < 0) --days;
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    const std::string year = fmt::format("{:04}", int(ymd.year()));
    return root / year / fmt::format("{}-{:02}-{:02}", year, unsigned(ymd.month()), unsigned(ymd.day()));
}

std::string describe(const CopyResult& r) {
    switch (r.kind) {
        case CopyResult::Kind::Read: return fmt::format("cannot read the original ({})", cause(r));
        case CopyResult::Kind::Write: return fmt::format("cannot write {} ({})", r.dest.string(), cause(r));
        case CopyResult::Kind::Mismatch: return "the copy did not match the original and was removed";
        case CopyResult::Kind::Stopped: return "stopped";
        // Both outcomes leave the file in place, so there is no failure to word and the text stays
        // empty.
        case CopyResult::Kind::Copied:
        case CopyResult::Kind::AlreadyThere: break;
    }
    return {};
}

}  // namespace vexlo::index::copier
