// File helpers shared inside vexlo-image. Internal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/no_fill_allocator.hpp"
#include "vexlo/core/open_beneath.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::image::detail {

// A descriptor open for reading a regular file, closed with the value.
class RegularFile {
public:
    RegularFile() = default;
    RegularFile(core::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return size_; }

private:
    core::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// Opens a file to read without following a final symbolic link, and a
// library file beneath its folder with no link followed on the way: a link
// put where a library file or folder was must not lead to whatever it points
// at. Anything but a regular file (a link, a folder, a pipe, a device) fails as Io.
core::Result<RegularFile> open_regular(const core::LibraryPath& file);

using FileBytes = core::NoFillVector<std::uint8_t>;

// The whole file; Io with the system's text when it cannot be read.
core::Result<FileBytes> read_file(const core::LibraryPath& file);
core::Result<FileBytes> read_open_file(const RegularFile& file);

}  // namespace vexlo::image::detail

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#include "vexlo/core/part_file.hpp"

namespace vexlo::image::detail {

// The next value of the process-wide counter of temporary files.
std::uint64_t next_tmp_number();

// `target` with its extension (if any) replaced by `ext`.
std::string with_extension(const std::string& target, const std::string& ext);

// A fresh exclusive "{stem}.{n}.tmp" beside the target (the name form the
// clean-up at start knows), its folder made first when asked.
core::Result<core::PartFile> open_temp(const std::string& target, bool make_folder);

// Makes the target's folder, writes a fresh "{n}.tmp" (a core::PartFile)
// beside the target with `write`, then renames it onto the target. The
// temporary is removed on any failure. Caches skip the syncs; a file the
// user keeps asks for Durable.
core::Status write_via_temp(const std::string& target, const std::function<core::Status(std::FILE*)>& write,
                            core::PartFile::Sync sync = core::PartFile::Sync::Cache);
// The same for a new file, always synced: the temporary takes the target's
// name, or the next free name of its stem when a file is there (never over a
// file), with `mtime` as its modification time when one is given. Answers
// the path written.
core::Result<std::string> write_new_via_temp(const std::string& target,
                                             const std::function<core::Status(std::FILE*)>& write,
                                             const std::optional<timespec>& mtime = std::nullopt);
// A part file written in full named `target` or the next free name of its
// stem (files::free_name), synced; the path taken.
core::Result<std::string> name_new(core::PartFile& part, const std::string& target);

}  // namespace vexlo::image::detail
