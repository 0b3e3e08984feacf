/*
 * Measures the room on the disk that holds a folder and words the errors for a full one. reserve()
 * gives the space to keep free, free_bytes() the space there is, and is_library_full() recognizes
 * the errors again by their opening sentence.
 */
#include "vexlo/core/disk_room.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace vexlo::core::room {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMB = 1024 * 1024;
constexpr std::uint64_t kReserve = 64 * kMB;
constexpr std::uint64_t kLeastReserve = 2 * kMB;

// Every sentence of a full library disk begins so.
constexpr std::string_view kFull = "The disk that holds your Vexlo library is full.";

// Climbs to the nearest parent that exists, so a folder not created yet is measured by the disk it
// would be on.
std::optional<struct statvfs> stats_of(const fs::path& folder) {
    fs::path at = folder;
    std::error_code ec;
    while (at.has_parent_path() && at.parent_path() != at && !fs::is_directory(at, ec)) at = at.parent_path();
    struct statvfs st {};
    if (::statvfs(at.empty() ? "." : at.c_str(), &st) != 0) return std::nullopt;
    return st;
}

// Whole megabytes upwards: a user makes room in round amounts.
std::uint64_t in_whole_mb(std::uint64_t bytes) { return (bytes + kMB - 1) / kMB * kMB; }

}  // namespace

std::uint64_t reserve(const fs::path& folder) {
    const auto st = stats_of(folder);
    // A disk that cannot be measured gets the full 64 MB.
    if (!st) return kReserve;
    const std::uint64_t size = std::uint64_t(st->f_blocks) * std::uint64_t(st->f_frsize);
    // A tenth of the disk, held between 2 and 64 MB: 100 MB gives 10 MB, and 10 MB gives 2 MB.
    return std::max(kLeastReserve, std::min(kReserve, size / 10));
}

std::optional<std::uint64_t> free_bytes(const fs::path& folder) {
    const auto st = stats_of(folder);
    if (!st) return std::nullopt;
    // f_bavail leaves out blocks kept for the superuser, and f_frsize is the unit of the block
    // counts.
    return std::uint64_t(st->f_bavail) * std::uint64_t(st->f_frsize);
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double n = double(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger sizes stay in TB. 1536 bytes become "1.5 KB".
    while (n >= 1024 && unit + 1 < std::size(kUnits)) {
        n /= 1024;
        ++unit;
    }
    return fmt::format("{:.1f} {}", n, kUnits[unit]);
}

VexloError library_full(std::uint64_t need) {
    return VexloError::invalid(
        fmt::format("{} Make at least {} of room on it; until then the library can be looked at but not changed.",
                    kFull, size_text(in_whole_mb(need))));
}

VexloError library_full_at(const fs::path& folder) { return library_full(reserve(folder)); }

VexloError scan_stopped_full(std::uint64_t need) {
    return VexloError::invalid(fmt::format("{} The scan stopped: make at least {} of room on it, then scan again.",
                                           kFull, size_text(in_whole_mb(need))));
}

bool is_library_full(const VexloError& e) {
    // Relies on both messages above starting with kFull; a message that starts otherwise would not
    // be recognized.
    return e.kind() == VexloError::Kind::Invalid && std::string_view(e.text()).starts_with(kFull);
}

}  // namespace vexlo::core::room
