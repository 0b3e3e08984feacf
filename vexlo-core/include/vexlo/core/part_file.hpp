// PartFile: the one way Vexlo writes a file that others may read. The bytes
// go into a part file of this writer alone (created exclusively beside the
// target), which is synced to the disk and only then renamed to its name,
// after which the folder is synced too. A reader, or the next start after a
// kill, sees the whole file under its name or nothing at all; a part file
// left by a killed run keeps the writer's part name, which the clean-up
// knows. A name that is taken is never replaced unless the write is an
// update of that very file (a thumbnail made again, a record rewritten).
//
// Caches that are made again when they are lost (thumbnails, map tiles, face
// crops) skip the syncs: a kill loses nothing that was written, and only a
// power cut could cost them.
//
// Every call goes through the FileOps in force, so a test can fail any
// step. Failures are the system's error numbers (errno). One owner at a
// time; the destructor removes a part file that was not named.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vexlo::core {

// A result whose failure is the system's error number.
template <class T>
using Errno = std::expected<T, int>;

class PartFile {
public:
    enum class Replace : std::uint8_t { Never, Update };
    enum class Sync : std::uint8_t { Durable, Cache };

    // A new part file `name` in the folder (opened without following a final
    // link). EEXIST when a file of that name is there.
    static Errno<PartFile> create(const std::filesystem::path& folder, std::string name, mode_t mode = 0666);
    // The same in a folder the caller holds open; the descriptor is copied.
    static Errno<PartFile> create_in(int folder, std::string name, mode_t mode = 0666);

    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    const std::string& name() const;
    // The part file's path when it was made from a folder path, else its name.
    std::filesystem::path path() const;
    int fd() const;
    int folder_fd() const;
    std::uint64_t written() const;

    // Every byte, again after a short write.
    Errno<void> write(const void* data, std::size_t n);
    Errno<void> write(std::span<const std::uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
    // A buffered stream whose writes go through write(), for encoders that
    // write to stdio; it may seek. Owned here, flushed by commit.
    std::FILE* stream();
    // The first error number a write through the stream met (0: none), for
    // an encoder that reports a failed write in words of its own.
    int stream_error() const;
    // The modification time the file is named with (a refusal only loses the date).
    void set_mtime(const timespec& mtime);

    // Flushes, (when durable) syncs and closes the file: the writing is over.
    // Done by commit when not called first; a caller that tells a failed
    // write from a failed rename calls it itself.
    Errno<void> finish(Sync sync = Sync::Durable);
    // Finishes the file, names it `target` in the same
    // folder and syncs the folder. With Replace::Never a taken name fails with
    // EEXIST and the part file stays for another name. After a folder sync
    // that fails the file is named but the error is still answered.
    Errno<void> commit(const std::string& target, Replace how, Sync sync = Sync::Durable);
    // Removes the part file now.
    void discard();

    struct State;

private:
    explicit PartFile(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// The whole of `bytes` as the file `target`, through a part file named
// `part_name` beside it.
Errno<void> write_file_whole(const std::filesystem::path& target, const std::string& part_name,
                             std::span<const std::uint8_t> bytes, PartFile::Replace how,
                             PartFile::Sync sync = PartFile::Sync::Durable);

// True for the system's "no space left on the device" and "quota exceeded".
bool is_disk_full(int err);

}  // namespace vexlo::core
