// Exporting library items into a folder or a zip file: the options and the
// destination as the export form sends them, the estimate it asks for on
// every change, the checks a destination must pass, and the run (one at a
// time, on a worker thread of its own, reporting "export-progress" and
// "export-done"), its stop, its result and the reveal of what it wrote.
//
// Thread safety: ExportState is shared by the commands and the worker; its
// gate is atomic and `last` is behind its mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/index/import/copier.hpp"
#include "vexlo/index/export/export_writer.hpp"

namespace vexlo::core::json {
class Value;
class Writer;
}  // namespace vexlo::core::json
namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class CommandTable;

// The options as the form sends them (an object, or an array in this order).
struct OptionsDto {
    std::string size;
    bool to_jpg = false;
    std::string names;
    std::string layout;
    bool include_private = false;
    bool include_hidden = false;
    bool list_file = false;

    core::Result<index::exporting::ExportOptions> parse() const;
};
VEXLO_RECORD_WITH(OptionsDto, "OptionsDto", (core::record::Options{.array_form = true}), size, to_jpg, names, layout,
                  include_private, include_hidden, list_file)

struct ToDto {
    std::string kind;  // "folder" or "zip"
    std::string path;
};
VEXLO_RECORD_WITH(ToDto, "ToDto", (core::record::Options{.array_form = true}), kind, path)

// The items of the set that the options leave out, by why.
struct LeftOut {
    std::uint64_t private_ = 0;
    std::uint64_t hidden = 0;
    std::uint64_t extra_copies = 0;
    std::uint64_t missing = 0;
};
VEXLO_RECORD(LeftOut, "LeftOut", (key, private_, "private"), hidden, extra_copies, missing)

struct Estimate {
    std::uint64_t items = 0;
    std::uint64_t bytes = 0;
    LeftOut left_out;
    std::uint64_t private_in_set = 0;
    std::uint64_t hidden_in_set = 0;
    std::uint64_t heic_in_set = 0;
    std::optional<std::uint64_t> free_bytes;
    bool dest_exists = false;
};
VEXLO_RECORD(Estimate, "Estimate", items, bytes, left_out, private_in_set, hidden_in_set, heic_in_set, free_bytes,
             dest_exists)

struct ExportDone {
    std::optional<std::string> error;
    index::exporting::ExportReport report;
};
VEXLO_RECORD(ExportDone, "ExportDone", error, report)

struct ExportState {
    index::copier::CopyJob job;
    std::mutex mu;
    std::optional<ExportDone> last;  // under mu
};

// A path as comparable text: "\" as "/", trailing slashes removed.
std::string norm(const std::string& path);

core::Result<Estimate> build_estimate(const index::Db& db, const std::vector<std::int64_t>& ids,
                                      const index::exporting::ExportOptions& options,
                                      const std::optional<std::string>& dest);

// Refuses a destination inside a library folder (links resolved first) or in
// the folder that holds one of the planned photos.
core::Status check_destination(const index::exporting::ExportTo& to, const std::vector<std::string>& library_folders,
                               const std::vector<std::string>& sources);

// Everything export_run checks before it starts, in order; the plan to run.
core::Result<index::exporting::ExportPlan> checked_plan(const index::Db& db, const std::vector<std::int64_t>& ids,
                                                        const OptionsDto& opts, const ToDto& to,
                                                        index::exporting::ExportTo& checked);

void register_export_commands(CommandTable& table);

}  // namespace vexlo::app
