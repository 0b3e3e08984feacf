// Keeping imported items: copies chosen items of an open import source into
// a library folder (by day, by month or flat, optionally in one subfolder),
// each copy read back, logged in an import batch and optionally tagged.
// Kept items of an Inbox source leave the Inbox. Runs on the caller's thread;
// the stop flag may be set from any other.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::core {
struct Photo;
}
namespace vexlo::index {
class Db;
}

namespace vexlo::index::keep {

namespace fs = std::filesystem;

// 0 by day, 1 by month, anything else flat.
struct Layout {
    std::uint8_t code = 2;
    fs::path dir(const fs::path& root, std::optional<std::int64_t> taken) const;
};

struct KeepProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    bool operator==(const KeepProgress&) const = default;
};
VEXLO_RECORD(KeepProgress, "KeepProgress", done, total, bytes_done, bytes_total)

struct KeepReport {
    std::int64_t batch = 0;
    std::uint64_t copied = 0;
    std::uint64_t already = 0;
    std::uint64_t failed = 0;
    std::vector<std::string> problems;  // at most 5
    std::uint64_t bytes = 0;
    bool stopped = false;
};
VEXLO_RECORD(KeepReport, "KeepReport", batch, copied, already, failed, problems, bytes, stopped)

inline constexpr const char* kSubfolderSentence =
    "A folder name cannot have \\ / : * ? \" < > | in it, or start or end with a dot, and is at most 80 characters.";

// None for an absent or blank name, else the trimmed name; refuses names
// that are not one plain folder level.
core::Result<std::optional<std::string>> clean_subfolder(const std::optional<std::string>& name);

struct KeepRequest {
    std::int64_t source_id = 0;
    std::vector<std::int64_t> photo_ids;
    std::int64_t dest_folder = 0;
    Layout layout;
    std::optional<std::string> subfolder;
    // The caller's word that the source lives in the Inbox; originals are
    // removed only when their canonical path is inside `inbox` as well.
    bool in_inbox = false;
    fs::path inbox;
    std::optional<std::string> tag;
};

using OnKeep = std::function<void(const KeepProgress&)>;

core::Result<KeepReport> run_keep(const Db& db, const KeepRequest& request, const std::atomic<bool>& stop,
                                  const OnKeep& on_progress);

// After a kept item: an Inbox original is removed with its source row; one
// that cannot be removed stays and gets a problem line.
core::Status leave(const Db& db, const core::Photo& photo, bool in_inbox, const fs::path& inbox,
                   std::vector<std::string>& problems);

}  // namespace vexlo::index::keep
