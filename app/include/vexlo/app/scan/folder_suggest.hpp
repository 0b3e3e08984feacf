// The first-run folder suggestions: the user's well-known folders (from the
// XDG user folders, falling back to ~/Pictures and the like), answered at
// once, then a search thread that counts their media, looks through the home
// folder for more, probes the other drives, and ends with "suggestions-done".
//
// Thread safety: `run_sniff_with` runs on the caller's thread and starts
// scoped threads of its own that it joins before it returns; the drive probes
// run on threads of the given group, which may outlive the call (a probe
// still running at the deadline is given up). The emitter is called on the
// caller's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/shell/events.hpp"
#include "vexlo/core/threads.hpp"
#include "vexlo/index/scan/suggest.hpp"

namespace vexlo::app {

class CommandTable;

namespace sniff {

namespace fs = std::filesystem;
using index::suggest::Suggestion;

// The payload of "suggestion-count": media files counted under a folder,
// capped when the count stopped at its limit.
struct SuggestionCount {
    std::string path;
    std::uint64_t n = 0;
    bool capped = false;
};
VEXLO_RECORD(SuggestionCount, "SuggestionCount", path, n, capped)

struct Looking {
    std::string label;
};
struct Done {};
using SniffEvent = std::variant<Looking, SuggestionCount, Suggestion, Done>;
using Emitter = std::function<void(const SniffEvent&)>;

struct SniffLimits {
    int retries = 3;  // extra attempts to list a network drive
    std::chrono::milliseconds count_budget{2000};
    std::chrono::milliseconds home_budget{10000};
    std::chrono::milliseconds probe_budget{10000};
    std::chrono::milliseconds drives_deadline{25000};
    std::chrono::milliseconds retry_pause{1500};
};
inline constexpr std::uint64_t kCountCap = 10000;
inline constexpr std::uint64_t kMinimum = 50;

// The user's folders: XDG user folders, else the usual names in the home folder.
index::suggest::Places user_places(const drives::Env& env, bool wider);

using VolumeLabel = std::function<std::optional<std::string>(const std::string& drive_root)>;

// Counts each suggestion (when `count`), searches the home folder (when
// given), probes the drives (when there are any) and then emits Done. The
// drive probes run on threads of `probes`.
void run_sniff_with(bool count, const std::vector<Suggestion>& suggestions, const std::optional<fs::path>& home,
                    const std::vector<drives::DriveRoot>& drive_roots, const VolumeLabel& volume_label,
                    const SniffLimits& limits, const Emitter& emit, core::ThreadGroup& probes);

// Whether the folder can be listed within retries + 1 attempts, `pause` apart.
bool reachable(const fs::path& folder, int retries, std::chrono::milliseconds pause);
// The suggestion of a network drive that cannot be reached right now.
Suggestion unreachable(const std::string& path, const std::string& label);

// The event's name and JSON payload.
std::pair<EventName, std::string> event_of(const SniffEvent& e);

}  // namespace sniff

void register_suggest_commands(CommandTable& table);

}  // namespace vexlo::app
