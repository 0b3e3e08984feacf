// Folder suggestions for a new library: the well-known places of the user
// that exist, counting the photos and videos under a folder within a time
// budget and a cap, probing several roots at once until a deadline, and
// looking a few levels into a folder for more folders full of media. Folder
// walks never follow symbolic links.
//
// Everything runs on the caller's thread except the probes of
// `probe_all_with`, each on a thread of the given group; nothing here touches
// the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::index::suggest {

namespace fs = std::filesystem;

enum class SuggestionKind : std::uint8_t { Known, Further };

struct Suggestion {
    std::string path;
    std::string name;
    SuggestionKind kind = SuggestionKind::Known;
    bool ticked = false;
    std::optional<std::string> note;
    std::optional<std::string> included_in;
    bool operator==(const Suggestion&) const = default;
};
VEXLO_RECORD(Suggestion, "FolderSuggestion", path, name, kind, ticked, note, included_in)

// The folders the caller knows for the user; an absent one is none.
struct Places {
    std::vector<fs::path> onedrive;
    std::optional<fs::path> pictures, videos, documents, downloads, desktop, home;
};

// The well-known places that exist, picture places ticked, each marked with
// the name of an earlier place that contains it.
std::vector<Suggestion> known_places(const Places& places);
// A "known" suggestion when the path is an existing folder.
std::optional<Suggestion> known(const fs::path& path, std::string label, bool ticked);

using Clock = std::chrono::steady_clock;
struct Count {
    std::uint64_t n = 0;
    bool stopped = false;  // the cap or the budget ended the count
    bool operator==(const Count&) const = default;
};
// Media files below the folder, every folder entered.
Count count_media(const fs::path& folder, Clock::duration budget, std::uint64_t cap);
// The same without entering junk folders (hidden, tool and system folders).
Count count_media_skipping(const fs::path& folder, Clock::duration budget, std::uint64_t cap);
bool junk(std::string_view name);

std::string with_commas(std::uint64_t n);

// A "further", unticked suggestion of the folder when it holds at least
// `minimum` media files (junk folders skipped, at most 10,000 counted within
// the budget), noted "about {n} photos and videos" or "{n}+ photos and videos"
// when the count stopped early, with " · {extra}" when extra is not empty.
std::optional<Suggestion> probe_root(const fs::path& folder, std::string label, std::string_view extra,
                                     Clock::duration budget, std::uint64_t minimum);

// One root to probe: its label, and the work that answers it.
struct Probe {
    std::string label;
    std::function<std::optional<Suggestion>()> run;
};
struct ProbeResult {
    struct Found {
        Suggestion suggestion;
    };
    struct Nothing {};
    struct TimedOut {};
    std::string label;
    std::variant<Found, Nothing, TimedOut> outcome;
};
// Runs every probe on a thread of `threads` and reports each result as it
// arrives; at the deadline (timeout after the start) every probe that has not
// answered is reported TimedOut, in probe order, and the call returns. Probes
// still running are not waited for: their threads stay with `threads`, which
// joins them, and their late results are dropped. A probe whose thread cannot
// be started never answers. The callback runs on the calling thread.
void probe_all_with(std::vector<Probe> probes, Clock::duration timeout,
                    const std::function<void(ProbeResult)>& callback, core::ThreadGroup& threads);

// Folders down to three levels below each root that hold at least `minimum`
// media files, as "further" suggestions; none inside, equal to or around a
// known one, and nothing inside a folder once it is offered. Ends when the
// budget is spent.
void look_further_with(const std::vector<fs::path>& roots, const std::vector<Suggestion>& known, Clock::duration budget,
                       std::uint64_t minimum, const std::function<void(Suggestion)>& found);

}  // namespace vexlo::index::suggest

namespace vexlo::core {
template <>
struct EnumWords<index::suggest::SuggestionKind> {
    static constexpr std::array<std::string_view, 2> words{"known", "further"};
};
}  // namespace vexlo::core
