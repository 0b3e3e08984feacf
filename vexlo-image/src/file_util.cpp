/*
 * Reads whole regular files into memory and writes files so that a target name appears only once
 * its content is complete. A read opens the file, notes its size and fills a buffer of that size.
 * A write goes to a numbered temporary in the target's folder, is flushed, and is then committed
 * either over the target or under a name that is still free. Both kinds of write share write_temp,
 * and a process-wide counter supplies the numbers. Name helpers choose free names and recognise
 * leftover temporaries.
 */
#include "file_util.hpp"
#include "vexlo/image/files.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::image::detail {

namespace {
// Nothing the decoders read is larger; a bigger file is refused before any allocation.
constexpr std::uint64_t kMaxFileBytes = 1ull << 30;
}  // namespace

// The size taken at opening travels with the descriptor; it later decides how much read_all
// allocates and reads.
core::Result<RegularFile> open_regular(const core::LibraryPath& file) {
    auto opened = core::open_library_file(file);
    if (!opened) return core::fail(opened.error());
    return RegularFile(std::move(opened->fd), opened->size);
}

// Reads up to the size noted at opening: bytes added since are not seen, and a file that shrank
// gives a shorter result, not an error. pread takes its own offset and leaves the descriptor's
// alone, so the same RegularFile can be read again from the start.
template <class Bytes>
core::Result<Bytes> read_all(const RegularFile& file) {
    if (file.size() > kMaxFileBytes) return core::fail(core::VexloError::image("file too large to decode"));
    Bytes out(std::size_t(file.size()));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(file.fd(), out.data() + got, out.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(core::VexloError::from_errno(errno));
        if (n == 0) break;  // shrank while reading
        got += std::size_t(n);
    }
    // Drops the part of the buffer that an early end of file left unfilled.
    out.resize(got);
    return out;
}

template <class Bytes>
core::Result<Bytes> read_whole(const core::LibraryPath& path) {
    auto file = open_regular(path);
    if (!file) return core::fail(file.error());
    return read_all<Bytes>(*file);
}

core::Result<FileBytes> read_open_file(const RegularFile& file) { return read_all<FileBytes>(file); }

core::Result<FileBytes> read_file(const core::LibraryPath& path) { return read_whole<FileBytes>(path); }

}  // namespace vexlo::image::detail

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "vexlo/core/part_file.hpp"

namespace vexlo::image::detail {

namespace {
std::atomic<std::uint64_t> g_tmp_counter{0};
}

// Relaxed order is enough: each caller needs a distinct number, and no other data is published
// through the counter.
std::uint64_t next_tmp_number() { return g_tmp_counter.fetch_add(1, std::memory_order_relaxed); }

// Only a dot inside the last path component, and not at its start, begins an extension. With
// "tmp", "/a.b/photo" becomes "/a.b/photo.tmp", "a.tar.gz" becomes "a.tar.tmp" and ".hidden"
// becomes ".hidden.tmp".
std::string with_extension(const std::string& target, const std::string& ext) {
    const auto slash = target.find_last_of('/');
    const auto name_start = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = target.find_last_of('.');
    if (dot == std::string::npos || dot <= name_start) return target + "." + ext;
    return target.substr(0, dot + 1) + ext;
}

namespace fs = std::filesystem;

// For "/p/cat.jpg" and counter 7 this creates "cat.7.tmp" in /p. Sharing the target's folder lets
// the later commit be a plain rename.
core::Result<core::PartFile> open_temp(const std::string& target, bool make_folder) {
    const fs::path t(target);
    const fs::path parent = t.parent_path();
    std::error_code ec;
    if (make_folder && !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return core::fail(core::VexloError::from_error_code(ec));
    }
    // Each try draws a new number, so a taken name is not tried twice. Errors other than EEXIST
    // end the loop at once, and the bound ends it when the names keep being taken.
    for (int tries = 0;; ++tries) {
        const std::string name = with_extension(t.filename().string(), std::to_string(next_tmp_number()) + ".tmp");
        auto part = core::PartFile::create(parent, name);
        if (part) return std::move(*part);
        // Another process writing into the same folder may hold that number.
        if (part.error() != EEXIST || tries > 1000) return core::fail(core::VexloError::from_errno(part.error()));
    }
}

namespace {

core::Status io_fail(int err) { return core::fail(core::VexloError::from_errno(err)); }

// The temporary written by `write` through its stream (an 8 KiB buffer),
// with `mtime` when one is given; removed on any failure.
core::Result<core::PartFile> write_temp(const std::string& target, const std::function<core::Status(std::FILE*)>& write,
                                        const std::optional<timespec>& mtime) {
    auto part = open_temp(target, true);
    if (!part) return part;
    std::FILE* f = part->stream();
    if (!f) return core::fail(core::VexloError::from_errno(errno));
    if (auto written = write(f); !written) {
        // "Output file write error" says less than the system's own reason (a full disk).
        if (part->stream_error()) return core::fail(core::VexloError::from_errno(part->stream_error()));
        return core::fail(written.error());
    }
    // A small file may still sit entirely in the stream's buffer, so a full disk can first show up
    // here. Without this check a cut-off file could be given its final name. EIO stands in when
    // errno was left at zero.
    if (std::fflush(f) != 0) return core::fail(core::VexloError::from_errno(errno ? errno : EIO));
    // Set after the flush, because a later write would move the modification time again.
    if (mtime) part->set_mtime(*mtime);
    return part;
}

}  // namespace

core::Status write_via_temp(const std::string& target, const std::function<core::Status(std::FILE*)>& write,
                            core::PartFile::Sync sync) {
    auto part = write_temp(target, write, std::nullopt);
    if (!part) return core::fail(part.error());
    // The part already belongs to the folder, so commit takes the bare file name.
    if (auto named = part->commit(fs::path(target).filename().string(), core::PartFile::Replace::Update, sync); !named)
        return io_fail(named.error());
    return {};
}

core::Result<std::string> write_new_via_temp(const std::string& target,
                                             const std::function<core::Status(std::FILE*)>& write,
                                             const std::optional<timespec>& mtime) {
    auto part = write_temp(target, write, mtime);
    if (!part) return core::fail(part.error());
    return name_new(*part, target);
}

// Tries the target's own name first and then names from free_name. The commit itself decides
// whether a name is free, so a file created between choosing and naming only causes another round.
// If "/p/cat.jpg" is taken, the next try is "/p/cat 2.jpg".
core::Result<std::string> name_new(core::PartFile& part, const std::string& target) {
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string file = target.substr(folder.size());
    const auto dot = file.find_last_of('.');
    // A name whose only dot comes first, like ".profile", counts as all stem.
    const bool has_ext = dot != std::string::npos && dot > 0;
    const std::string stem = has_ext ? file.substr(0, dot) : file;
    const std::string ext = has_ext ? file.substr(dot + 1) : std::string();
    std::string to = target;
    for (int tries = 0;; ++tries) {
        // Cutting by folder.size() works for later names too, since free_name puts the same folder
        // text, with its slash, in front.
        auto named = part.commit(to.substr(folder.size()), core::PartFile::Replace::Never);
        if (named) return to;
        if (named.error() != EEXIST || tries > 10000) return core::fail(core::VexloError::from_errno(named.error()));
        // Someone made a file at the name after it was chosen: it stays, this takes the next one.
        to = files::free_name(folder, stem, ext);
    }
}

}  // namespace vexlo::image::detail

namespace vexlo::image::files {

core::Result<std::vector<std::uint8_t>> read_file(const core::LibraryPath& path) {
    return detail::read_whole<std::vector<std::uint8_t>>(path);
}

// lstat looks at a link itself, so a link counts as not regular even when it leads to a file. A
// path that cannot be examined, such as a missing one, answers false.
bool not_a_regular_file(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

core::Result<std::uint64_t> regular_file_size(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return core::fail(core::VexloError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return core::fail(core::VexloError::io("not a regular file"));
    return std::uint64_t(std::max<off_t>(st.st_size, 0));
}

bool is_write_temporary(std::string_view name) {
    // The form that write_via_temp gives: the target's stem, its counter, ".tmp".
    if (!name.ends_with(".tmp")) return false;
    name.remove_suffix(4);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string_view counter = name.substr(dot + 1);
    return std::all_of(counter.begin(), counter.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Only ENOENT means free. Any other failure, such as a denied search of the folder, counts as
// taken.
bool exists_following_links(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

// Gives "cat.jpg", then "cat 2.jpg", "cat 3.jpg" and so on. The answer is only a proposal: another
// process can take the name at any moment, and the last candidate is returned unchecked. The
// caller must still create it without overwriting.
std::string free_name(const std::string& folder, const std::string& name, const std::string& ext) {
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    const std::string dot_ext = ext.empty() ? std::string() : "." + ext;
    std::string path = base + name + dot_ext;
    // A folder that cannot be searched answers every name as taken: the bound
    // ends the walk and the write then reports the folder's own error.
    for (std::uint64_t n = 2; n < 100000 && exists_following_links(path); ++n)
        path = base + name + " " + std::to_string(n) + dot_ext;
    return path;
}

core::Result<std::string> write_new(const std::string& target, std::span<const std::uint8_t> bytes,
                                    const std::optional<timespec>& mtime) {
    return detail::write_new_via_temp(
        target,
        [&](std::FILE* f) -> core::Status {
            // An empty span may hold a null pointer, so fwrite is skipped for it; the file is
            // still made, with no content.
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
                return core::fail(core::VexloError::from_errno(errno));
            return {};
        },
        mtime);
}

// Replaces a file already at the target and uses the default Cache sync, so it suits data that can
// be made again; write_new is the form that keeps existing files.
core::Status write_file(const std::string& target, std::span<const std::uint8_t> bytes) {
    return detail::write_via_temp(target, [&](std::FILE* f) -> core::Status {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            return core::fail(core::VexloError::from_errno(errno));
        return {};
    });
}

}  // namespace vexlo::image::files
