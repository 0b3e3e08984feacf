// The first-run folder suggestions: the user's well-known folders (from the
// XDG user folders, falling back to ~/Pictures and the like), answered at
// once, then a search thread that counts their media, looks through the home
// folder for more, and ends with "suggestions-done".
//
// Thread safety: `run_sniff_with` runs on the caller's thread and starts
// scoped threads of its own that it joins before it returns; the emitter is
// called on the caller's thread only.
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
#include "vexlo/index/scan/suggest.hpp"

namespace vexlo::app {

class CommandTable;

namespace sniff {

namespace fs = std::filesystem;
using index::suggest::Suggestion;

struct SuggestionCount {
    std::string path;
    std::uint64_t n = 0;
    bool capped = false;
};

struct Looking {
    std::string label;
};
struct Done {};
using SniffEvent = std::variant<Looking, SuggestionCount, Suggestion, Done>;
using Emitter = std::function<void(const SniffEvent&)>;

struct SniffLimits {
    std::chrono::milliseconds count_budget{2000};
    std::chrono::milliseconds home_budget{10000};
};
inline constexpr std::uint64_t kCountCap = 10000;
inline constexpr std::uint64_t kMinimum = 50;

// The user's folders: XDG user folders, else the usual names in the home folder.
index::suggest::Places user_places(const drives::Env& env, bool wider);

// Counts each suggestion (when `count`), searches the home folder (when
// given) and then emits Done.
void run_sniff_with(bool count, const std::vector<Suggestion>& suggestions, const std::optional<fs::path>& home,
                    const SniffLimits& limits, const Emitter& emit);

// The event's name and JSON payload.
std::pair<EventName, std::string> event_of(const SniffEvent& e);

}  // namespace sniff

void register_suggest_commands(CommandTable& table);

}  // namespace vexlo::app
