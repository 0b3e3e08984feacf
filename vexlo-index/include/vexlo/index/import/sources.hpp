// Import sources: folders outside the library (a folder, a volume, an
// extracted zip) registered as folder rows of kind 'source' while the user
// looks through them. Their items are photo rows hidden from the library
// (2 new, 3 already there); this header holds the records of that
// classification, the path rules that decide overlaps, and the source scan.
// Plain records and pure functions; the store is import/source_store.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::source {

struct SourceInfo {
    std::int64_t id = 0;
    std::string path;
    std::string key;
    std::string label;
    std::int64_t items = 0;  // present photo rows
    bool operator==(const SourceInfo&) const = default;
};

struct ItemState {
    enum class Kind : std::uint8_t { New, KeptBefore, LooksSame };
    Kind kind = Kind::New;
    std::string looks_like;  // LooksSame: the library photo's path
    bool operator==(const ItemState&) const = default;
};

struct SourceSummary {
    std::int64_t photos = 0;
    std::int64_t videos = 0;
    std::int64_t bytes = 0;
    std::uint64_t new_ = 0;
    std::uint64_t kept_before = 0;
    std::uint64_t looks_same = 0;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    bool operator==(const SourceSummary&) const = default;
};
VEXLO_RECORD(SourceSummary, "SourceSummary", photos, videos, bytes, (key, new_, "new"), kept_before, looks_same, first,
             last)

// The comparison form of a path: "/" separators, no trailing ones, lower case.
std::string plain(std::string_view path);
// One path lies inside the other, or they are the same.
bool overlaps(std::string_view a, std::string_view b);
// `path` relative to `root` (case-sensitive), or the whole path.
std::string relative_to(std::string_view root, std::string_view path);
// The file name in lower case.
std::string lower_name(std::string_view path);

// Walks the source and stores its files; refuses a folder that is no source.
// With `reads`, files that stopped the program are stored without being read.
core::Result<scanner::ScanCounts> scan_source(const Db& db, std::int64_t folder_id, const std::atomic<bool>& stop,
                                              const scanner::OnProgress& on_progress, const ReadGuard* reads = nullptr);

}  // namespace vexlo::index::source
