// Writing a planned export into a folder or into one zip file. The folder
// writer never replaces a file (verified copies that take a numbered name, and
// new files moved in without replacing); the zip writer stores media as they
// are, deflates only the list file, and leaves no zip and no part file unless
// it completes. Items that cannot be read are skipped and reported; what
// concerns the destination ends the export.
//
// Thread safety: run_export runs on the caller's thread (the export's worker);
// the stop flag may be set from any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/index/export/export_plan.hpp"

namespace vexlo::core::json {
class Writer;
}

namespace vexlo::index::exporting {

namespace fs = std::filesystem;

struct ExportTo {
    bool zip = false;
    std::string path;
};

struct ExportProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::string current;
};
VEXLO_RECORD(ExportProgress, "ExportProgress", done, total, bytes_done, bytes_total, current)

struct ExportReport {
    std::uint64_t exported = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> problems;  // at most 20
    std::uint64_t skipped = 0;
    bool stopped = false;
    std::optional<std::string> failed;
    std::string output;
};
VEXLO_RECORD(ExportReport, "ExportReport", exported, bytes, problems, skipped, stopped, failed, output)

inline constexpr std::string_view kZipTaken =
    "A file with that name is already there. Type another name for the zip file.";

using OnExport = std::function<void(const ExportProgress&)>;

// Entries of this size or more are written in ZIP64 form from the start.
inline constexpr std::uint64_t kZip64From = 3ull << 30;

ExportReport run_export(const ExportPlan& plan, const ExportTo& to, const std::atomic<bool>& stop,
                        const OnExport& on_progress);

// Writes `bytes` into `folder` as `name`, or as "stem (n).ext" from 2 on when
// the name is taken; never replaces a file. The path written, or the errno.
std::expected<fs::path, int> write_new(const fs::path& folder, const std::string& name, std::string_view bytes);

// An I/O failure as words: "the disk is full" for ENOSPC, else the system's text.
std::string describe(int err);

}  // namespace vexlo::index::exporting
