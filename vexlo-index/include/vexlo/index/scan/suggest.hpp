// Folder suggestions for a new library: the well-known places of the user
// that exist, counting the photos and videos under a folder within a time
// budget and a cap, and looking a few levels into a folder for more folders
// full of media. Folder walks never follow symbolic links.
//
// Pure functions on the caller's thread; nothing here touches the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/enum_words.hpp"
#include "vexlo/core/json_write.hpp"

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
void write_json(core::json::Writer& w, const Suggestion& s);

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

// Folders down to three levels below each root that hold at least `minimum`
// media files, as "further" suggestions; none inside, equal to or around a
// known one, and nothing inside a folder once it is offered. Ends when the
// budget is spent.
void look_further_with(const std::vector<fs::path>& roots, const std::vector<Suggestion>& known,
                       Clock::duration budget, std::uint64_t minimum, const std::function<void(Suggestion)>& found);

}  // namespace vexlo::index::suggest

namespace vexlo::core {
template <>
struct EnumWords<index::suggest::SuggestionKind> {
    static constexpr std::array<std::string_view, 2> words{"known", "further"};
};
}  // namespace vexlo::core
