// Zip archives as import sources: the listing that decides what will be
// extracted and why the rest is left out, the safe relative path of each
// entry, and the extraction into an Inbox folder with size and CRC checks.
//
// Archives are outside input: every name, size and time in them is checked
// before use. Extraction never overwrites a file and never leaves a partly
// written one under a real name. Listing and extraction run on the caller's
// thread; the stop flag may be set from any other thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index::zipsrc {

using core::Result;

struct ZipLimits {
    std::uint64_t max_entries = 500'000;
    std::uint64_t max_ratio = 200;  // for entries over 1 MiB
    std::uint64_t max_total_bytes = 2ull << 40;
};

enum class SkipKind : std::uint8_t {
    Folder,
    NotMedia,
    Encrypted,
    UnsafeName,
    TooBig,
    Link,
    Archive,
    TakeoutWardrobe,
    TakeoutCopy,
};

struct SkipReason {
    SkipKind kind = SkipKind::Folder;
    std::string why;  // the worded reason of an unsafe name
    bool operator==(const SkipReason&) const = default;
};

struct ZipEntry {
    std::uint64_t index = 0;
    std::string name;  // as stored, decoded
    std::string path;  // where it is extracted to, relative
    std::uint64_t size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc32 = 0;
    std::optional<std::int64_t> modified;  // ms, the DOS time read as UTC
    std::optional<core::MediaKind> kind;
    std::optional<SkipReason> skip;
};

struct ZipListing {
    std::vector<ZipEntry> entries;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    std::uint64_t other = 0;
    std::uint64_t archives = 0;
    std::uint64_t encrypted = 0;
    std::uint64_t unsafe_names = 0;
    std::uint64_t too_big = 0;
    std::uint64_t bytes = 0;
};

struct ExtractProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    bool operator==(const ExtractProgress&) const = default;
};
VEXLO_RECORD(ExtractProgress, "ExtractProgress", done, total, bytes_done, bytes_total, photos, videos)

struct ExtractReport {
    std::uint64_t extracted = 0;
    std::uint64_t bytes = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> problems;  // at most 5
    bool stopped = false;
};
VEXLO_RECORD(ExtractReport, "ExtractReport", extracted, bytes, failed, problems, stopped)

// A relative path that stays inside the folder it is extracted to, or why
// the name cannot be one.
struct SafeName {
    std::optional<std::string> path;
    std::string reason;
};
SafeName safe_name(std::string_view name);
// One path component with unsafe characters replaced and trailing dots and
// blanks removed.
std::string clean_part(std::string_view part);
// "a/IMG_1.JPG", 2 -> "a/IMG_1-2.JPG".
std::string numbered_name(std::string_view path, std::uint32_t n);
// Entry names as bytes: UTF-8 when valid, else code page 437.
std::string decode_name(std::string_view raw);

// (album, file name), lower case, for ".../Google Photos/ALBUM/FILE".
std::optional<std::pair<std::string, std::string>> takeout_place(std::string_view name);
bool is_takeout_wardrobe(std::string_view name);

Result<ZipListing> list_zip(const std::filesystem::path& archive);
Result<ZipListing> list_zip_with(const std::filesystem::path& archive, const ZipLimits& limits);

using OnExtract = std::function<void(const ExtractProgress&)>;

// Extracts the entries the listing (of this same archive) keeps into `dest`,
// made when missing. Entries that fail are counted and described; they do
// not fail the run.
Result<ExtractReport> extract_zip(const std::filesystem::path& archive, const ZipListing& listing,
                                  const std::filesystem::path& dest, const std::atomic<bool>& stop,
                                  const OnExtract& on_progress);

// An archive open for reading entries; owns the reader.
class Archive {
public:
    static Result<Archive> open(const std::filesystem::path& path);
    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

private:
    friend struct ArchiveAccess;
    struct Impl;
    explicit Archive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct ExtractOutcome {
    enum class Kind : std::uint8_t { Done, Stopped, Failed };
    Kind kind = Kind::Done;
    std::uint64_t bytes = 0;
    std::string reason;
};

// The part file of one entry being extracted, ".vexlo-extract-{pid}-{n}.part":
// named in its place only once its bytes are on the disk.
std::string extract_part_name(std::uint64_t n);
inline constexpr std::string_view kExtractPartPrefix = ".vexlo-extract-";

// One entry into `dest`; `on_chunk` gets the bytes written so far.
ExtractOutcome extract_one(Archive& archive, const ZipEntry& entry, const std::filesystem::path& dest,
                           const std::atomic<bool>& stop, const std::function<void(std::uint64_t)>& on_chunk);

}  // namespace vexlo::index::zipsrc
