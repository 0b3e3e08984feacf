// The system pictures and the screen saver: desktop and lock-screen pictures
// prepared from library photos, the daily photo, applying the slideshows'
// switches, and the screen-saver run. This platform has no system call that
// takes these pictures, so each is prepared in full in the picture folder
// ("slideshow" in the data folder) and then answered with a fixed sentence.
//
// Thread safety: every function may run on any thread; the library calls take
// the library's own lock, and picture files are replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/slideshows.hpp"

namespace vexlo::core::json {
class Writer;
}
namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class App;
class CommandTable;
struct AppState;

inline constexpr std::string_view kWindowsOnly = "This is only available on Windows so far.";
inline constexpr std::string_view kNoSchedule =
    "Windows would not schedule the daily photo, so it only changes while Vexlo is open.";
inline constexpr std::string_view kNoSaver = "Windows would not let Vexlo be the screen saver.";

// The parent of the posters folder; fails with "Vexlo's data folder is not known.".
core::Result<std::filesystem::path> data_folder_of(const AppState& state);
std::filesystem::path picture_folder(const std::filesystem::path& data);

// ---- desktop and lock-screen pictures ----

struct DesktopPicture {
    std::string path;
    std::string style;
    std::string tile;
    bool operator==(const DesktopPicture&) const = default;
};

// The system's current desktop picture: none here (an empty path, style "10", tile "0").
DesktopPicture desktop_get();
// Prepares the photo under that name in the picture folder (longer edge at
// most 3840 px, JPEG quality 92); its full path, or the failure's sentence.
core::Result<std::filesystem::path> picture_for(const index::Db& db, const std::filesystem::path& data,
                                                std::int64_t photo, const std::string& file_name);
// The path lies in the picture folder (compared as lower-case text).
bool is_ours(const std::string& picture, const std::filesystem::path& data);
// Remembers the current desktop picture unless one is remembered or it is ours.
void remember_desktop(const index::Db& db, const std::filesystem::path& data);
void remember_lock(const index::Db& db);
// "10" for a photo whose longer side is at least 1800 px, else "6".
std::string desktop_style_of(const index::Db& db, std::int64_t photo);
std::optional<DesktopPicture> desktop_original(const index::Db& db);
// Forgets the remembered desktop picture (and would put it back); the sentences.
std::vector<std::string> restore_desktop(const index::Db& db, const std::filesystem::path& data);

// ---- the daily photo ----

// The setting "daily_photo_last": change times and the photos last chosen.
struct DailyLast {
    std::int64_t desktop_at = 0;
    std::int64_t lock_at = 0;
    std::optional<std::int64_t> desktop_photo;
    std::optional<std::int64_t> lock_photo;
    bool operator==(const DailyLast&) const = default;
};
DailyLast parse_daily_last(std::string_view text);

// The clock of a daily run: Unix seconds for the interval, and the draw's seed.
struct DailyClock {
    std::function<std::int64_t()> now_seconds;
    std::function<std::uint64_t()> seed;
    static DailyClock system();
};

// One of the candidates, the last photo left out when another is there.
std::optional<std::int64_t> draw_photo(std::vector<std::int64_t> candidates, std::optional<std::int64_t> last,
                                       std::uint64_t seed);

// Changes the due pictures (all forced ones) and records the run; the sentences.
std::vector<std::string> run_daily(const index::Db& db, const std::filesystem::path& data, bool force_desktop,
                                   bool force_lock, const DailyClock& clock = DailyClock::system());
// The scheduling of the daily run; the sentences.
std::vector<std::string> sync_tasks(bool wanted);

// ---- applying the slideshow choices ----

// Copies the program as "Vexlo.scr" (with the "dll" files of its folder) into
// the screen-saver folder when the copies are missing or stale; one sentence.
std::string saver_step(const index::Db& db, const std::filesystem::path& data,
                       const core::Result<std::filesystem::path>& program);
// The copy is to be (re)made: unreadable, of another size, or older than the source.
bool copy_is_stale(const std::filesystem::path& source, const std::filesystem::path& copy);
core::Result<std::vector<std::string>> slideshow_apply(const AppState& state);

// ---- the screen saver ----

// The running program's own file.
core::Result<std::filesystem::path> own_program();
// Appends "{seconds} {text}" to "screen-saver.log" in the picture folder of the
// data folder; starts it anew past 20,000 bytes. Never fails.
void saver_log(std::string_view text);
// Logs the start and makes the main window a borderless full-screen window on top.
void prepare_saver_window(App& app);

struct SaverShow {
    core::Slideshow show;
    std::vector<core::Photo> photos;
};
VEXLO_RECORD(SaverShow, "SaverShow", show, photos)
core::Result<std::optional<SaverShow>> saver_slideshow(const AppState& state);

void register_slideshow_os_commands(CommandTable& t);

}  // namespace vexlo::app
