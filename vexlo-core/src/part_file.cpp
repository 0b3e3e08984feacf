/*
 * Builds a file under a part name in its target's folder and gives it the target name only after
 * its bytes have been written out and the descriptor closed. create() or create_in() makes the
 * part, bytes arrive through write() or through the stdio stream, and commit() runs finish() and
 * then renames. The descriptors, the name and the error state live in one heap object, so moving a
 * PartFile hands over the duty to close and clean up. A part destroyed before its commit is
 * unlinked.
 */
#include "vexlo/core/part_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "vexlo/core/file_ops.hpp"

namespace vexlo::core {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStreamBuffer = 64 * 1024;

}  // namespace

struct PartFile::State {
    int dir = -1;
    int fd = -1;
    std::string name;
    std::optional<fs::path> folder;
    // Counts bytes accepted by the descriptor, not the file size: a stream that writes 100 bytes,
    // seeks back and rewrites 10 of them ends at 110. Bytes still in the stream's buffer are not
    // included.
    std::uint64_t written = 0;
    std::FILE* stream = nullptr;
    int stream_error = 0;  // the first failure under the stream
    // True while there is no part to unlink: before the file exists, after the rename, and after
    // discard().
    bool named = false;

    // The stream has to go first, because fclose pushes its remaining buffer through cookie_write,
    // which needs fd still open. The folder descriptor goes last, since the unlink is relative to
    // it.
    ~State() {
        if (stream) {
            // The stream's own descriptor is ours: only its buffer goes.
            std::fclose(stream);
            stream = nullptr;
        }
        if (fd >= 0) file_ops().close(fd);
        if (!named && dir >= 0) file_ops().unlink_at(dir, name.c_str());
        if (dir >= 0) ::close(dir);
    }
};

namespace {

ssize_t cookie_write(void* cookie, const char* data, std::size_t n) {
    auto* s = static_cast<PartFile::State*>(cookie);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = file_ops().write(s->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so it is recorded as EIO. Later failures do
            // not replace the first one, which is the cause finish() reports.
            if (!s->stream_error) s->stream_error = w < 0 ? errno : EIO;
            errno = s->stream_error;
            return done > 0 ? ssize_t(done) : -1;
        }
        done += std::size_t(w);
        s->written += std::uint64_t(w);
    }
    return ssize_t(done);
}

// Stdio passes the wanted offset in and expects the resulting absolute position back through the
// same pointer.
int cookie_seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<PartFile::State*>(cookie);
    const off64_t at = ::lseek64(s->fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

// The descriptor stays open after the stream: the part file closes it.
int cookie_close(void*) { return 0; }

}  // namespace

PartFile::PartFile(std::unique_ptr<State> state) : s_(std::move(state)) {}
PartFile::PartFile(PartFile&&) noexcept = default;
PartFile& PartFile::operator=(PartFile&&) noexcept = default;
PartFile::~PartFile() = default;

Errno<PartFile> PartFile::create_in(int folder, std::string name, mode_t mode) {
    auto s = std::make_unique<State>();
    s->named = true;  // nothing to remove until the file exists
    // The part keeps its own duplicate of the folder descriptor, so the caller may close the one
    // it passed in.
    s->dir = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (s->dir < 0) return std::unexpected(errno);
    s->name = std::move(name);
    s->fd = file_ops().create_at(s->dir, s->name.c_str(), mode);
    if (s->fd < 0) return std::unexpected(errno);
    s->named = false;
    return PartFile(std::move(s));
}

Errno<PartFile> PartFile::create(const fs::path& folder, std::string name, mode_t mode) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return std::unexpected(errno);
    auto made = create_in(dir, std::move(name), mode);
    ::close(dir);
    if (made) made->s_->folder = folder;
    return made;
}

const std::string& PartFile::name() const { return s_->name; }

// The folder is known only to parts made by create(); one made by create_in() yields the bare
// name. After a commit this is the target's path.
fs::path PartFile::path() const { return s_->folder ? *s_->folder / s_->name : fs::path(s_->name); }

int PartFile::fd() const { return s_->fd; }

int PartFile::folder_fd() const { return s_->dir; }

std::uint64_t PartFile::written() const { return s_->written; }

// Goes straight to the descriptor and past the stream's buffer, so bytes still buffered there land
// after these unless the stream is flushed first.
Errno<void> PartFile::write(const void* data, std::size_t n) {
    const char* at = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = file_ops().write(s_->fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return std::unexpected(w < 0 ? errno : EIO);
        at += w;
        n -= std::size_t(w);
        s_->written += std::uint64_t(w);
    }
    return {};
}

std::FILE* PartFile::stream() {
    if (s_->stream) return s_->stream;
    const cookie_io_functions_t io{nullptr, cookie_write, cookie_seek, cookie_close};
    // The cookie is the State itself, whose heap address stays the same when the PartFile is
    // moved.
    s_->stream = ::fopencookie(s_.get(), "wb", io);
    if (s_->stream) std::setvbuf(s_->stream, nullptr, _IOFBF, kStreamBuffer);
    return s_->stream;
}

int PartFile::stream_error() const { return s_->stream_error; }

void PartFile::set_mtime(const timespec& mtime) {
    // Bytes still in the stream would change the time again when written.
    if (s_->stream) std::fflush(s_->stream);
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ::futimens(s_->fd, times);
}

Errno<void> PartFile::finish(Sync sync) {
    if (s_->stream) {
        const bool flushed = std::fflush(s_->stream) == 0;
        // Checked before the flush result: a failure in an earlier automatic flush has already
        // lost bytes, even if this last flush succeeds.
        if (s_->stream_error) return std::unexpected(s_->stream_error);
        if (!flushed) return std::unexpected(errno ? errno : EIO);
    }
    if (s_->fd >= 0) {
        if (sync == Sync::Durable && file_ops().fsync(s_->fd) != 0) return std::unexpected(errno);
        // A close that fails may have lost the last bytes (a network file system).
        const int fd = std::exchange(s_->fd, -1);
        // The flush above emptied the buffer, so fclose has nothing to write although s_->fd is
        // already -1. That -1 keeps the destructor from closing the descriptor a second time.
        if (s_->stream) {
            std::fclose(s_->stream);
            s_->stream = nullptr;
        }
        if (file_ops().close(fd) != 0) return std::unexpected(errno);
    }
    return {};
}

Errno<void> PartFile::commit(const std::string& target, Replace how, Sync sync) {
    // A part can be committed once; a second commit, or one after discard(), gets EINVAL.
    if (s_->named) return std::unexpected(EINVAL);
    if (auto done = finish(sync); !done) return done;
    if (file_ops().rename_at(s_->dir, s_->name.c_str(), target.c_str(), how == Replace::Update) != 0)
        return std::unexpected(errno);
    // Set before the folder is synced: if that sync fails, the caller gets an error but the
    // renamed file stays, because the destructor no longer unlinks it.
    s_->named = true;
    s_->name = target;
    if (sync == Sync::Durable && file_ops().fsync(s_->dir) != 0) return std::unexpected(errno);
    return {};
}

void PartFile::discard() {
    if (s_->stream) {
        std::fclose(s_->stream);
        s_->stream = nullptr;
    }
    if (s_->fd >= 0) file_ops().close(std::exchange(s_->fd, -1));
    if (!s_->named) file_ops().unlink_at(s_->dir, s_->name.c_str());
    s_->named = true;
}

Errno<void> write_file_whole(const fs::path& target, const std::string& part_name, std::span<const std::uint8_t> bytes,
                             PartFile::Replace how, PartFile::Sync sync) {
    // The part is made in the target's own folder because commit() renames within one folder. On
    // an early return the destructor of `part` removes what was written.
    auto part = PartFile::create(target.parent_path(), part_name);
    if (!part) return std::unexpected(part.error());
    if (auto w = part->write(bytes); !w) return w;
    return part->commit(target.filename().string(), how, sync);
}

bool is_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace vexlo::core
