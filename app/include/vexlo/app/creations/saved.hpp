// Saving created pictures: the one road of every picture the user makes from
// the library (a built mosaic, a collage page, an edited copy). A command
// checks its own arguments, asks plan() for a folder and a free file name,
// then hands run() its writing step; run() registers the target with the
// auto-scan's ignore list, writes, adds the file to the library, tags it,
// announces it and answers the path written.
//
// No state of its own; database calls serialise in the library, the analysis
// queue in the pipeline. Several saves may run at once from blocking-pool
// threads. Failures are Invalid errors holding the sentence for the user, so
// a command answers them as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/json.hpp"
#include "vexlo/core/records.hpp"

namespace vexlo::index {
class Db;
}
namespace vexlo::analysis {
class PhotoPipeline;
}

namespace vexlo::app {

class App;
struct AppState;
struct AutoScan;

// The save-picture request of the interface's dialog.
struct SaveChoice {
    std::optional<std::string> dir;    // none or blank: beside the original
    std::string name;                  // without its ending
    std::string format;                // jpg, jpeg, png, gif, webp in any case
    std::uint8_t quality = 92;         // used clamped to 1..100
    std::optional<std::string> today;  // EXIF date form of now: date the picture today
    std::string tag;                   // a user tag; empty for none
    bool library = false;              // add the file when its folder is a library folder
    bool show = false;                 // then show it in Browse
};
VEXLO_RECORD_WITH(SaveChoice, "SaveChoice", (core::record::Options{.array_form = true}), dir, name, format, quality,
                  today, tag, library, show)

// The payload of "show-frame": the saved picture's row, to show in Browse.
struct ShowFrame {
    std::int64_t id = 0;
};
VEXLO_RECORD(ShowFrame, "ShowFrame", id)

namespace saved {

struct Plan {
    std::optional<std::int64_t> folder_id;  // the library folder holding the target
    std::string target;                     // folder + free file name
    SaveChoice choice;
};

// The name cleaned as every created picture's: control and reserved
// characters removed, white space and dots trimmed, at most 120 characters.
std::string clean_name(std::string_view name);

// Comparison form of a path: "/" for "\", lower case, no "//?/", no trailing "/".
std::string normal(std::string_view path);

// The library folder that is or contains the path (the longest stored path wins).
std::optional<std::int64_t> folder_holding(const std::vector<core::Folder>& folders, std::string_view path);

// Checks the request and chooses a free name; `original` is the picture the
// creation was made from, when there is one.
core::Result<Plan> plan(const index::Db& db, const SaveChoice& choice, const std::optional<std::string>& original);

std::uint8_t quality(const SaveChoice& choice);

// What the user reads of a writing step's error: the text of Image and
// Invalid errors, the user message of the others.
std::string say(const core::VexloError& error);

// Writes the complete file at (or, when the name was taken meanwhile, next
// to) the target and answers the path written.
using Writer = std::function<core::Result<std::string>(const std::string& target, std::uint8_t quality)>;

// The whole save after plan(): ignore registration, write, library, tag,
// "frame-saved" and "show-frame"; answers the path written. Blocking.
core::Result<std::string> run(App& app, const AppState& state, AutoScan& autoscan, const Plan& plan,
                              const Writer& write);

// Adds a new file of a library folder as a photo and queues it first for
// analysis; answers its id. `pipeline` may be null (nothing is queued).
core::Result<std::int64_t> put_in_library(const index::Db& db, const analysis::PhotoPipeline* pipeline,
                                          std::int64_t folder_id, const std::string& path);

bool save_folder_known(const index::Db& db, const std::string& dir);

// The user's Pictures folder (the XDG user folder, else ~/Pictures) when it is a folder.
std::optional<std::string> pictures_folder(const std::function<std::optional<std::string>(const char*)>& env);
// The user's Documents folder, likewise.
std::optional<std::string> documents_folder(const std::function<std::optional<std::string>(const char*)>& env);
// The answer of a host's "pictures_folder" or "documents_folder" shell request.
std::optional<std::string> user_folder(std::string_view which,
                                       const std::function<std::optional<std::string>(const char*)>& env);

}  // namespace saved
}  // namespace vexlo::app
