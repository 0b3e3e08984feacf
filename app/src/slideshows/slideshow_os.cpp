// Desktop, lock-screen and daily pictures, applying the slideshows' switches,
// and the screen-saver run. Nothing here hands a picture to the system (that
// is a Windows feature): the files are prepared and a fixed sentence answers.
#include "vexlo/app/slideshows/slideshow_os.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/slideshows.hpp"
#include "vexlo/app/shell/setup.hpp"
#include "vexlo/app/shell/startup.hpp"
#include "vexlo/app/shell/window_ops.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/slideshows/slideshow_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/library_paths.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

namespace {

// Compared with >= in run_daily, so a run that comes somewhat earlier than the day before is still
// due: 23 h 50 min is 85'800 s, above 72'000.
constexpr std::int64_t kDailyInterval = 72'000;  // 20 hours

std::int64_t unix_seconds() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is returned as 0.
    return s < 0 ? 0 : std::int64_t(s);
}

// A setting read that fails counts as unset; the caller goes on either way.
std::string setting_or_empty(const index::Db& db, const std::string& key) {
    // The result has two layers: the outer one is a failed read, the inner one a key with no
    // value. Both end as the empty string.
    auto v = index::SettingStore(db).get_setting(key);
    return v && *v ? **v : std::string();
}

// Settings written by these steps are bookkeeping: a failed write is logged and the step goes on.
void store_setting(const index::Db& db, const std::string& key, const std::string& value) {
    if (auto st = index::SettingStore(db).set_setting(key, value); !st)
        std::fprintf(stderr, "[slideshow] the setting %s could not be written: %s\n", key.c_str(),
                     st.error().log_form().c_str());
}

bool blank(std::string_view text) { return core::trim_white_space(text).empty(); }

// What candidates_of needs of a photo; either side may be unknown.
struct Sized {
    std::int64_t id;
    std::optional<std::uint32_t> width, height;
};

// Landscape or square photos of at least 1800 px, else any of that size, else all.
std::vector<std::int64_t> candidates_of(const std::vector<Sized>& photos) {
    // A photo with an unknown side is never big, so it can only be drawn from the last list. This
    // test also makes the plain dereferences of width and height further down valid.
    const auto big = [](const Sized& p) { return p.width && p.height && std::max(*p.width, *p.height) >= 1800; };
    std::vector<std::int64_t> wide, large, all;
    for (const Sized& p : photos) {
        all.push_back(p.id);
        if (!big(p)) continue;
        large.push_back(p.id);
        // 1800 x 1800 and 2400 x 1600 go into both lists, 1200 x 1800 only into large.
        if (*p.width >= *p.height) wide.push_back(p.id);
    }
    // The lists are not mixed: one wide photo among fifty large portraits is the only candidate.
    return !wide.empty() ? wide : !large.empty() ? large : all;
}

// The first photo chosen in a run, given again to the same slideshow.
struct ChoiceMemory {
    // run_daily makes one for each run, so a slideshow switched on for both the desktop and the
    // lock screen gives the same photo to both.
    std::optional<std::pair<std::int64_t, std::int64_t>> chosen;  // (slideshow, photo)
};

// Draws a photo of the slideshow, or nothing when its ids cannot be read or no photo is left. A
// remembered choice for this slideshow wins over both last and seed.
std::optional<std::int64_t> choose(const index::Db& db, std::int64_t slideshow, std::optional<std::int64_t> last,
                                   ChoiceMemory& memory, std::uint64_t seed) {
    if (memory.chosen && memory.chosen->first == slideshow) return memory.chosen->second;
    auto ids = index::SlideshowStore(db).slideshow_photo_ids(slideshow);
    if (!ids) return std::nullopt;
    std::vector<Sized> photos;
    for (const std::int64_t id : *ids) {
        auto p = index::PhotoStore(db).get_photo(id);
        // A photo that is gone or cannot be read is left out, and the draw goes on with the
        // others.
        if (p && *p) photos.push_back({id, (*p)->meta.width, (*p)->meta.height});
    }
    auto photo = draw_photo(candidates_of(photos), last, seed);
    if (photo) memory.chosen = {slideshow, *photo};
    return photo;
}

// The id is part of the name, so each photo gets a lock-screen file of its own: photo 42 becomes
// lockscreen-42.jpg.
std::string lock_file_name(std::int64_t photo) { return fmt::format("lockscreen-{}.jpg", photo); }

}  // namespace

// The data folder is taken as the parent of the posters folder. An empty or one-part posters path
// has no parent, and that is reported instead of preparing files relative to the working
// directory.
core::Result<fs::path> data_folder_of(const AppState& state) {
    fs::path data = state.posters_dir.parent_path();
    if (data.empty()) return core::fail(core::VexloError::invalid("Vexlo's data folder is not known."));
    return data;
}

// is_ours recognises pictures by this folder, so every file meant for the system must be made
// below it.
fs::path picture_folder(const fs::path& data) { return data / "slideshow"; }

// ---- desktop and lock-screen pictures ----

DesktopPicture desktop_get() { return {"", "10", "0"}; }

// Looks the photo up, finds its library file and writes a copy under the given name, returning the
// path of the copy. The steps before the copy can fail without touching an earlier file of that
// name.
core::Result<fs::path> picture_for(const index::Db& db, const fs::path& data, std::int64_t photo,
                                   const std::string& file_name) {
    auto p = index::PhotoStore(db).get_photo(photo);
    if (!p) return core::fail(core::VexloError::invalid(p.error().log_form()));
    if (!*p) return core::fail(core::VexloError::invalid("That photo is not in the library."));
    const fs::path target = picture_folder(data) / file_name;
    auto source = index::library_path(db, **p);
    if (!source) return core::fail(core::VexloError::invalid(source.error().log_form()));
    if (auto made = image::thumbs::email_copy(*source, target.string(), 3840, 92); !made)
        return core::fail(core::VexloError::invalid(made.error().log_form()));
    return target;
}

// Compares as lower-case text with backslashes, since Windows paths ignore case and take both
// separators: C:/Data/Slideshow/desktop.jpg counts as inside c:\data\slideshow. An empty path,
// which desktop_get returns here, is never ours.
bool is_ours(const std::string& picture, const fs::path& data) {
    const auto as_text = [](std::string_view s) {
        std::string t = core::lower_case(s);
        std::replace(t.begin(), t.end(), '/', '\\');
        return t;
    };
    const std::string folder = as_text(picture_folder(data).string());
    return !picture.empty() && as_text(picture).starts_with(folder);
}

void remember_desktop(const index::Db& db, const fs::path& data) {
    const DesktopPicture current = desktop_get();
    // The first remembered picture stays until restore_desktop empties the setting; a later call
    // must not put another picture in its place.
    if (!blank(setting_or_empty(db, "desktop_before"))) return;
    // A picture of our own must not be stored as the original, or a restore would bring back the
    // slideshow's picture.
    if (is_ours(current.path, data)) return;
    // Three lines, read back by desktop_original. With the values of desktop_get the text is
    // "\n10\n0": the path is empty, yet the whole is not blank and so counts as remembered.
    store_setting(db, "desktop_before", current.path + "\n" + current.style + "\n" + current.tile);
}

void remember_lock(const index::Db& db) {
    // No lock-screen picture of the system can be read here: nothing to remember.
    setting_or_empty(db, "lock_before");
}

// Picks the style from the longer side: 4000 x 3000 gives "10", 1024 x 768 gives "6". An
// unreadable photo or an unknown side also gives "6".
std::string desktop_style_of(const index::Db& db, std::int64_t photo) {
    auto p = index::PhotoStore(db).get_photo(photo);
    if (!p || !*p || !(*p)->meta.width || !(*p)->meta.height) return "6";
    return std::max(*(*p)->meta.width, *(*p)->meta.height) >= 1800 ? "10" : "6";
}

// Reads what remember_desktop stored. Blank text means nothing is remembered; a value with fewer
// lines gets style "10" and tile "0" for what is absent.
std::optional<DesktopPicture> desktop_original(const index::Db& db) {
    const std::string text = setting_or_empty(db, "desktop_before");
    if (blank(text)) return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Only a carriage return in front of a line feed belongs to the line end; one at the very
        // end of the text is kept as content.
        if (end < text.size() && line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return DesktopPicture{lines.empty() ? "" : lines[0], lines.size() > 1 ? lines[1] : "10",
                          lines.size() > 2 ? lines[2] : "0"};
}

// Forgets the remembered picture and answers with a sentence only if there was one and our picture
// is showing. An empty answer therefore covers two cases, which revert_desktop tells apart.
std::vector<std::string> restore_desktop(const index::Db& db, const fs::path& data) {
    const DesktopPicture current = desktop_get();
    const auto remembered = desktop_original(db);
    // Must come after desktop_original has read the setting. Emptying it lets the next
    // remember_desktop store a new original.
    store_setting(db, "desktop_before", "");
    if (!remembered) return {};
    // Our picture showing: the remembered one would go back to the system.
    if (is_ours(current.path, data)) return {std::string(kWindowsOnly)};
    return {};
}

// ---- the daily photo ----

DailyLast parse_daily_last(std::string_view text) {
    // One entry for each piece between commas, empty if the piece is no number. The loop pushes
    // before it can stop, so pieces[0] exists even for empty text.
    std::vector<std::optional<std::int64_t>> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string piece(
            core::trim_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start)));
        std::optional<std::int64_t> value;
        if (!piece.empty()) {
            char* end = nullptr;
            // strtoll sets errno on overflow but does not reset it on success, so an old error
            // would make a good number look bad.
            errno = 0;
            const long long v = std::strtoll(piece.c_str(), &end, 10);
            // strtoll stops at a zero byte inside the piece and would accept what stands before
            // it; this check looks at the whole piece.
            const bool digits_only = piece.find_first_not_of("+-0123456789") == std::string::npos &&
                                     piece.find_first_of("0123456789") != std::string::npos;
            if (errno == 0 && end && *end == '\0' && digits_only) value = v;
        }
        pieces.push_back(value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // run_daily writes 0 for "no photo", so zero and negative ids become empty here.
    const auto photo = [](std::optional<std::int64_t> v) { return v && *v > 0 ? v : std::nullopt; };
    DailyLast last;
    if (pieces.size() >= 4) {
        // "100,200,5,0" gives desktop time 100, lock time 200, desktop photo 5 and no lock photo.
        // An unreadable time becomes 0, which makes that picture due.
        last = {pieces[0].value_or(0), pieces[1].value_or(0), photo(pieces[2]), photo(pieces[3])};
    } else {
        // The older layout: one time for both pictures.
        const std::int64_t at = pieces[0].value_or(0);
        // "100,5,7" gives time 100 to both pictures, desktop photo 5 and lock photo 7.
        last = {at, at, pieces.size() > 1 ? photo(pieces[1]) : std::nullopt,
                pieces.size() > 2 ? photo(pieces[2]) : std::nullopt};
    }
    return last;
}

DailyClock DailyClock::system() {
    // Two sources: wall-clock seconds for the interval and nanoseconds as the seed for the draw.
    // Both are passed in through DailyClock, so a run can be repeated with fixed values.
    return {unix_seconds, [] {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
                return ns <= 0 ? std::uint64_t(1) : std::uint64_t(ns);
            }};
}

// Draws one candidate, the same one for the same list, last photo and seed.
std::optional<std::int64_t> draw_photo(std::vector<std::int64_t> candidates, std::optional<std::int64_t> last,
                                       std::uint64_t seed) {
    // The last photo is taken out only if another one remains, so a slideshow with a single photo
    // keeps showing it.
    if (last && std::any_of(candidates.begin(), candidates.end(), [&](std::int64_t c) { return c != *last; }))
        std::erase(candidates, *last);
    // Also guards the remainder below, which would divide by zero for an empty list.
    if (candidates.empty()) return std::nullopt;
    // The shifts spread the seed over all bits before the remainder picks an index from 0 to size
    // - 1. A seed equal to the constant makes x 0, which the shifts leave at 0, and the first
    // candidate is taken.
    std::uint64_t x = seed ^ 0x9E3779B97F4A7C15ULL;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return candidates[std::size_t(x % candidates.size())];
}

// Prepares the pictures that are due and returns the sentences for the user. Forcing skips the
// interval but not the switch: a picture with no slideshow chosen is left alone.
std::vector<std::string> run_daily(const index::Db& db, const fs::path& data, bool force_desktop, bool force_lock,
                                   const DailyClock& clock) {
    auto daily = index::SlideshowStore(db).daily_slideshows();
    if (!daily) return {daily.error().log_form()};
    const auto& [desktop, lock] = *daily;
    DailyLast last = parse_daily_last(setting_or_empty(db, "daily_photo_last"));
    const std::int64_t now = clock.now_seconds();
    // With now at 1'000'000, a last time of 928'000 is due (72'000 s) and 930'000 is not (70'000
    // s). A time of 0, as after a first start, is due under any present-day clock.
    const bool desktop_due = desktop && (force_desktop || now - last.desktop_at >= kDailyInterval);
    const bool lock_due = lock && (force_lock || now - last.lock_at >= kDailyInterval);
    // Leaving here keeps the stored times as they are; writing now would push the next picture
    // further away.
    if (!desktop_due && !lock_due) return {};

    std::vector<std::string> said;
    ChoiceMemory memory;
    if (desktop_due) {
        // Set before the outcome is known, so an empty slideshow or a failed copy also waits for
        // the next interval, unless forced.
        last.desktop_at = now;
        // Has to run before a new picture is prepared, while the user's own one may still be
        // showing.
        remember_desktop(db, data);
        if (auto photo = choose(db, desktop->id, last.desktop_photo, memory, clock.seed())) {
            // Kept even if the copy fails, so the next draw avoids this photo where it has
            // another.
            last.desktop_photo = *photo;
            if (auto made = picture_for(db, data, *photo, "desktop.jpg"); !made) {
                said.push_back(made.error().text());
            } else {
                desktop_style_of(db, *photo);  // what the system would be told; nothing takes it here
                said.emplace_back(kWindowsOnly);
            }
        } else {
            said.push_back(fmt::format("\"{}\" has no photos, so the desktop picture is not changed.", desktop->name));
        }
    }
    if (lock_due) {
        last.lock_at = now;
        remember_lock(db);
        // If the desktop step has just drawn from this same slideshow, memory gives its photo back
        // and neither last.lock_photo nor the seed counts.
        if (auto photo = choose(db, lock->id, last.lock_photo, memory, clock.seed())) {
            last.lock_photo = *photo;
            if (auto made = picture_for(db, data, *photo, lock_file_name(*photo)); !made)
                said.push_back(made.error().text());
            else
                said.emplace_back(kWindowsOnly);
        } else {
            said.push_back(fmt::format("\"{}\" has no photos, so the lock screen picture is not changed.", lock->name));
        }
    }
    // Four fields, so that parse_daily_last takes its newer layout, for example
    // "1700000000,1700000000,12,0" with no lock photo yet. A picture that was not due keeps its
    // old time and photo.
    store_setting(db, "daily_photo_last",
                  fmt::format("{},{},{},{}", last.desktop_at, last.lock_at, last.desktop_photo.value_or(0),
                              last.lock_photo.value_or(0)));
    return said;
}

std::vector<std::string> sync_tasks(bool wanted) {
    // The scheduled run would start "\"{program}\" --daily-photo"; this platform schedules nothing.
    if (!own_program()) return {"Vexlo could not find itself to schedule the daily photo."};
    // Reached only when the program's own path is known; the sentence about a missing path comes
    // first, even when no schedule is wanted.
    if (wanted) return {std::string(kNoSchedule)};
    return {};
}

// The run without a window: nothing is forced, so the interval decides, and both failures and the
// sentences of run_daily are dropped.
void run_daily_headless() {
    auto data = data_folder();
    if (!data) return;
    // Never a new library: a run before the first start has nothing to show.
    std::error_code ec;
    // Checked before opening, so that the open below meets a file that is already there.
    if (!fs::is_regular_file(*data / "vexlo.db", ec)) return;
    auto db = index::Db::open(*data / "vexlo.db");
    if (!db) return;
    run_daily(*db, *data, false, false);
}

// ---- applying the slideshow choices ----

bool copy_is_stale(const fs::path& source, const fs::path& copy) {
    struct stat s {
    }, c{};
    // A missing copy counts as stale and gets made. A missing source does too, which leaves the
    // error to the copying step.
    if (::stat(source.c_str(), &s) != 0 || ::stat(copy.c_str(), &c) != 0) return true;
    // fix_console_header overwrites two bytes in place, so a prepared copy still has the size of
    // its source and passes this test.
    if (s.st_size != c.st_size) return true;
    // Nanoseconds decide only within the same second. Equal times count as fresh.
    if (c.st_mtim.tv_sec != s.st_mtim.tv_sec) return c.st_mtim.tv_sec < s.st_mtim.tv_sec;
    return c.st_mtim.tv_nsec < s.st_mtim.tv_nsec;
}

namespace {

// Marks a Windows console program as a graphical one; any other file stays as it is.
core::Status fix_console_header(const fs::path& file) {
    const core::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return core::fail(core::VexloError::from_errno(errno));
    unsigned char head[4096];
    // Reads at most the first 4096 bytes; a file whose header lies beyond them is left unchanged.
    const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    if (n < 0) return core::fail(core::VexloError::from_errno(errno));
    const auto size = std::size_t(n);
    // The offset at 0x3C takes four bytes and ends at 64, so a shorter file cannot hold it. A
    // Linux program starts with other bytes and leaves here, with success.
    if (size < 64 || head[0] != 'M' || head[1] != 'Z') return {};
    // The file stores the header's offset with its lowest byte first; putting it together by hand
    // gives the same value on any machine.
    const std::uint32_t e = std::uint32_t(head[0x3C]) | std::uint32_t(head[0x3D]) << 8 |
                            std::uint32_t(head[0x3E]) << 16 | std::uint32_t(head[0x3F]) << 24;
    // Added in 64 bits: in 32 bits an offset of 0xFFFFFFFE plus 4 would wrap to 2 and pass the
    // check.
    if (std::uint64_t(e) + 4 > size || std::memcmp(head + e, "PE\0\0", 4) != 0) return {};
    // The two-byte subsystem field starts 0x5C after the signature, so it ends at 0x5E and must
    // lie within what was read.
    if (std::uint64_t(e) + 0x5E > size) return {};
    // In this header 3 means console and 2 graphical; any other value is kept.
    if ((head[e + 0x5C] | head[e + 0x5D] << 8) != 3) return {};
    const unsigned char gui[2] = {2, 0};
    if (::pwrite(fd.get(), gui, 2, off_t(e) + 0x5C) != 2) return core::fail(core::VexloError::from_errno(errno));
    return {};
}

// Lower-cases ASCII letters only, so .DLL and .Dll match whatever the locale.
bool is_dll(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; });
    return ext == ".dll";
}

// A day's switches as (desktop present, lock present); a failed read counts as none.
std::pair<std::optional<core::Slideshow>, std::optional<core::Slideshow>> daily_or_none(const index::Db& db) {
    auto d = index::SlideshowStore(db).daily_slideshows();
    if (!d) return {};
    return std::move(*d);
}

}  // namespace

// Prepares a folder with a copy of the program as Vexlo.scr and the libraries beside it. The first
// failure ends the step and its sentence is the answer; otherwise the answer is kNoSaver.
std::string saver_step(const index::Db& db, const fs::path& data, const core::Result<fs::path>& program) {
    if (!program) return program.error().text();
    const fs::path folder = program->parent_path();
    if (folder.empty()) return "Vexlo's folder is not known.";
    const fs::path saver = picture_folder(data) / "saver";
    std::error_code ec;
    fs::create_directories(saver, ec);
    if (ec) return fmt::format("Vexlo could not make the screen saver folder ({}).", ec.message());
    const fs::path scr = saver / "Vexlo.scr";
    // A fresh copy skips the header step too, as that belongs to the copying.
    if (copy_is_stale(*program, scr)) {
        fs::copy_file(*program, scr, fs::copy_options::overwrite_existing, ec);
        if (ec) return fmt::format("Vexlo could not copy itself as the screen saver ({}).", ec.message());
        if (auto fixed = fix_console_header(scr); !fixed)
            return fmt::format("Vexlo could not prepare the screen saver ({}).", fixed.error().text());
    }
    // With the error code passed in, an unreadable folder becomes a sentence instead of an
    // exception.
    fs::directory_iterator it(folder, ec);
    if (ec) return ec.message();
    for (const auto& entry : it) {
        if (!is_dll(entry.path())) continue;
        // Windows looks for a program's libraries in the program's own folder, so they keep their
        // names and lie next to Vexlo.scr.
        const fs::path to = saver / entry.path().filename();
        if (!copy_is_stale(entry.path(), to)) continue;
        fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return fmt::format("Vexlo could not copy {} for the screen saver ({}).",
                               core::lossy_utf8(entry.path().filename().string()), ec.message());
    }
    // Reached only when all copies are in place; an early return leaves the setting as it was.
    store_setting(db, "screen_saver_before", "");
    return std::string(kNoSaver);
}

// Brings everything in line with the switches: first the user's desktop picture is remembered or
// given back, then the schedule and the screen saver follow, and run_daily comes last. The
// sentences of all steps are joined in that order.
core::Result<std::vector<std::string>> slideshow_apply(const AppState& state) {
    auto data = data_folder_of(state);
    if (!data) return core::fail(data.error());
    const index::Db& db = state.db;
    std::vector<std::string> said;
    const auto append = [&said](std::vector<std::string> more) {
        said.insert(said.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };

    const auto first = daily_or_none(db);
    const bool daily = first.first || first.second;
    if (daily_or_none(db).first)
        remember_desktop(db, *data);
    else
        append(restore_desktop(db, *data));
    append(sync_tasks(daily));
    if (auto saver = index::SlideshowStore(db).screen_saver_slideshow(); saver && *saver)
        said.push_back(saver_step(db, *data, own_program()));

    const auto [desktop, lock] = daily_or_none(db);
    // A desktop that does not show our picture gets one at once, whatever the interval says.
    // desktop_get returns an empty path here, so this is true whenever the desktop switch is on.
    const bool force_desktop = desktop && !is_ours(desktop_get().path, *data);
    const std::string applied = setting_or_empty(db, "lock_applied_slideshow");
    bool force_lock = false;
    if (lock)
        force_lock = applied != std::to_string(lock->id);
    else if (!applied.empty())
        store_setting(db, "lock_applied_slideshow", "");
    append(run_daily(db, *data, force_desktop, force_lock));
    return said;
}

// ---- the screen saver ----

core::Result<fs::path> own_program() {
    std::error_code ec;
    // On Linux this link points to the file of the running program, wherever it was started from.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(core::VexloError::invalid(ec.message()));
    return p;
}

// Adds one line with the time in seconds to the log. Any failure is silent.
void saver_log(std::string_view text) {
    auto data = data_folder();
    if (!data) return;
    const fs::path folder = picture_folder(*data);
    std::error_code ec;
    fs::create_directories(folder, ec);  // a folder that cannot be made means no line
    const fs::path file = folder / "screen-saver.log";
    // Above 20'000 bytes the whole file is removed and the line below starts a new one. For a
    // missing file file_size sets ec, and nothing is removed.
    if (auto size = fs::file_size(file, ec); !ec && size > 20'000) fs::remove(file, ec);
    // Append mode puts each write at the current end, so two processes do not overwrite each
    // other's lines.
    const core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return;
    const std::string line = fmt::format("{} {}\n", unix_seconds(), text);
    // One write per line; a failed write means no line.
    if (::write(fd.get(), line.data(), line.size()) < 0) return;
}

// Logs the start with its arguments, then makes the main window borderless, topmost and full
// screen. All three changes have run before the loop looks at the first result.
void prepare_saver_window(App& app) {
    std::string args = "[";
    for (std::size_t i = 0; i < app.args().size(); ++i) {
        if (i) args += ", ";
        // Written as JSON, so quotes and line breaks inside an argument cannot split the log line.
        args += core::json::write(app.args()[i]);
    }
    saver_log("start " + args + "]");
    WindowOps* windows = app.shell().window_ops();
    if (!windows || !windows->has_window("main")) return;
    // Each change on its own: one that fails leaves the others to do.
    for (const auto& [what, st] : {std::pair{"decorations", windows->set_decorations("main", false)},
                                   std::pair{"always on top", windows->set_always_on_top("main", true)},
                                   std::pair{"full screen", windows->set_full_screen("main", true)}})
        if (!st) std::fprintf(stderr, "[shell] window %s failed: %s\n", what, st.error().log_form().c_str());
}

core::Result<std::optional<SaverShow>> saver_slideshow(const AppState& state) {
    auto show = index::SlideshowStore(state.db).screen_saver_slideshow();
    if (!show) return core::fail(core::VexloError::invalid(show.error().log_form()));
    // No slideshow chosen is a success with an empty value, which the caller must tell apart from
    // a failed read.
    if (!*show) return std::optional<SaverShow>{};
    auto photos = index::SlideshowStore(state.db).slideshow_photos((*show)->id);
    if (!photos) return core::fail(core::VexloError::invalid(photos.error().log_form()));
    return std::optional<SaverShow>{SaverShow{std::move(**show), std::move(*photos)}};
}

void register_slideshow_os_commands(CommandTable& t) {
    using commands::slideshows::In;
    // Shared by both picture commands. Even when the file has been made the answer is an error, as
    // the picture is not handed to the system.
    const auto set_picture = [](const AppState& state, std::int64_t id, bool desktop) -> core::Status {
        auto data = data_folder_of(state);
        if (!data) return core::fail(data.error());
        if (desktop)
            remember_desktop(state.db, *data);
        else
            remember_lock(state.db);
        // Fixed names, so each call replaces the picture of the one before.
        auto made = picture_for(state.db, *data, id, desktop ? "desktop.jpg" : "lockscreen.jpg");
        if (!made) return core::fail(made.error());
        if (desktop) desktop_style_of(state.db, id);  // what the system would be told
        return core::fail(core::VexloError::invalid(std::string(kWindowsOnly)));
    };
    // The helper is captured by value, since it is a local that ends with this function.
    t.on([set_picture](const In<"set_desktop_picture">& in) { return set_picture(in.state(), in.get<"id">(), true); });
    t.on([set_picture](const In<"set_lock_screen_picture">& in) {
        return set_picture(in.state(), in.get<"id">(), false);
    });
    t.on([](const In<"slideshow_daily_now">& in) -> core::Result<std::vector<std::string>> {
        auto data = data_folder_of(in.state());
        if (!data) return core::fail(data.error());
        // Both are forced, so the interval does not count, but a switch that is off still gives no
        // picture.
        return run_daily(in.state().db, *data, true, true);
    });
    t.on([](const In<"slideshow_apply">& in) { return slideshow_apply(in.state()); });
    t.on([](const In<"saver_slideshow">& in) { return saver_slideshow(in.state()); });
}

}  // namespace vexlo::app
