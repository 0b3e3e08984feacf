// The plan of an export: which of the chosen photos go, how each is written
// (as it is, as a full-size JPEG from HEIC/HEIF, or as a smaller JPEG), under
// which clean and unique name inside the export, how many bytes it should
// take, and the text of the list file. The estimate shown while the user
// fills in the export form and the run itself use the same plan, so both
// agree on what is exported and under which names.
//
// Thread safety: plan_export and the name helpers are pure; export_rows reads
// through the shared Db handle, taking the writer for each photo in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::exporting {

inline constexpr std::string_view kListName = "vexlo-list.csv";
inline constexpr std::string_view kListHeader = "file,folder,taken,latitude,longitude,tags,people\r\n";

// The export facts of one photo.
struct ExportRow {
    core::Photo photo;
    std::string folder;               // path of the photo's library folder
    std::vector<std::string> tags;    // user tags, sorted
    std::vector<std::string> people;  // names of the named people on it, sorted, distinct
    bool is_private = false;          // share = 3
    bool hidden = false;
    bool dup = false;  // an extra copy of an exact duplicate
};

inline constexpr std::uint8_t kLayoutLibraryTree = 255;

struct ExportOptions {
    std::optional<std::uint32_t> smaller_edge;  // none: original size
    bool to_jpg = false;
    bool date_first = false;
    bool include_private = false;
    bool include_hidden = false;
    bool list_file = false;
    std::uint8_t layout = 0;  // 0 year/date, 1 year/month, 2 flat, 255 the library's own tree
};

enum class ExportHow : std::uint8_t { ToJpeg, Smaller, AsIs };

struct ExportItem {
    std::string source;  // the library path (local or cloud-library)
    std::string target;  // folder/name inside the export, "/"-separated
    ExportHow how = ExportHow::AsIs;
    std::uint32_t edge = 0;   // Smaller only
    std::uint64_t bytes = 0;  // estimate
    std::string folder;       // the library folder it is read beneath; empty for a cloud-library item
};

struct ExportPlan {
    std::vector<ExportItem> items;
    std::optional<std::string> list;
    std::uint64_t left_private = 0;
    std::uint64_t left_hidden = 0;
    std::uint64_t extra_copies = 0;
    std::uint64_t missing = 0;
    std::uint64_t bytes = 0;
};

// The rows of the ids in their order; ids without a photo are passed over.
core::Result<std::vector<ExportRow>> export_rows(const Db& db, const std::vector<std::int64_t>& ids);

ExportPlan plan_export(const std::vector<ExportRow>& rows, const ExportOptions& options);

// A file or folder name that every common file system takes: no control or
// reserved characters, no trailing dots or spaces, no device name, at most
// 120 characters.
std::string clean_name(std::string_view name);

// A list-file field, quoted when it holds a comma, a double quote, CR or LF.
std::string csv_field(std::string_view field);

// True for a path whose extension, lower-cased, is heic or heif.
bool is_heic(std::string_view path);

}  // namespace vexlo::index::exporting
