// The payloads of the import events: the read of a source ("import-scan",
// "import-scan-done"), the keep ("import-done") and the extraction of a zip
// ("import-extract", "import-extract-done"). The keep's progress goes out as
// index::keep::KeepProgress itself. Plain values; thread-safe to copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexlo/core/describe.hpp"
#include "vexlo/index/import/keep_imports.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/import/zip_source.hpp"

namespace vexlo::app::importer {

struct ImportScan {
    std::int64_t source = 0;
    std::uint64_t seen = 0;
    std::uint64_t indexed = 0;
    std::uint64_t to_index = 0;
};
VEXLO_RECORD(ImportScan, "ImportScan", source, seen, indexed, to_index)

// An error, or the source's summary (none when it cannot be read).
struct ImportScanDone {
    std::int64_t source = 0;
    std::optional<std::string> error;
    std::optional<index::source::SourceSummary> summary;
};
VEXLO_RECORD(ImportScanDone, "ImportScanDone", source, error, summary)

// An error or the keep's report.
struct ImportDone {
    std::int64_t source = 0;
    std::optional<std::string> error;
    std::optional<index::keep::KeepReport> report;
};
VEXLO_RECORD(ImportDone, "ImportDone", source, error, report)

struct ImportExtract {
    std::int64_t source = 0;
    index::zipsrc::ExtractProgress progress;
};
VEXLO_RECORD(ImportExtract, "ImportExtract", source, (flat, progress))

// An error or the extraction's report.
struct ImportExtractDone {
    std::int64_t source = 0;
    std::optional<std::string> error;
    std::optional<index::zipsrc::ExtractReport> report;
};
VEXLO_RECORD(ImportExtractDone, "ImportExtractDone", source, error, report)

}  // namespace vexlo::app::importer
