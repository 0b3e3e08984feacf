/*
 * Takes a picture save from the user's choice to a file on disk and, if wanted, into the library.
 * plan checks the name, format and folder and settles the target; run then calls the caller's
 * writer, adds the result to the library, tags it and tells the app. From the write on, the path
 * the writer returned counts, not the planned one. Folders are matched on normalised paths, so
 * case and the direction of slashes make no difference. The last functions look up the user's
 * pictures and documents folders.
 */
#include "vexlo/app/creations/saved.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "vexlo/analysis/pipeline.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/autoscan.hpp"
#include "vexlo/app/scan/folder_suggest.hpp"
#include "vexlo/core/dates.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/image/files.hpp"
#include "vexlo/image/photo_meta.hpp"
#include "vexlo/index/browse/user_tag_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/scan/scanner.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/index/storage/setting_store.hpp"

namespace vexlo::app {

namespace json = core::json;

namespace saved {

namespace {

core::VexloError says(std::string text) { return core::VexloError::invalid(std::move(text)); }

// One scalar value of UTF-8 text (the JSON reader hands valid UTF-8 only;
// a stray byte is taken as itself).
char32_t next_scalar(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte matches no pattern and counts as one.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so nothing is read past
    // the end and i still moves on, which the loop in clean_name relies on.
    if (i + std::size_t(len) > s.size()) return char32_t(s[i++] & 0xff);
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    // Each following byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3f);
    i += std::size_t(len);
    return c;
}

// The reverse of next_scalar: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xc0 | (c >> 6));
        out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    } else {
        out += char(0xf0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3f));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
}

// The White_Space property of Unicode.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Drops control characters and the ones Windows forbids in file names. With both slashes gone, a
// name cannot lead into another folder.
bool is_removed(char32_t c) {
    if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
    return std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos;
}

// Drops from both ends only. If everything matches, a meets b and the result is empty.
template <class Pred>
void trim(std::u32string& s, Pred drop) {
    std::size_t a = 0, b = s.size();
    while (a < b && drop(s[a])) ++a;
    while (b > a && drop(s[b - 1])) --b;
    s = s.substr(a, b - a);
}

// stat follows links, so a link to a folder counts as one. Any failure, such as a lack of
// permission, reads as no folder.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both spellings of JPEG share the ending "jpg". Any other format gives nullopt, which plan
// reports to the user.
std::optional<std::string> ending_of(const std::string& format) {
    const std::string f = core::lower_case(format);
    if (f == "jpg" || f == "jpeg") return "jpg";
    if (f == "png" || f == "gif" || f == "webp") return f;
    return std::nullopt;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool blank(const std::string& s) { return std::all_of(s.begin(), s.end(), ascii_space); }

std::string trimmed(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && ascii_space(s[a])) ++a;
    while (b > a && ascii_space(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A time before 1970 becomes 0. Otherwise 5 s and 250,000,000 ns give 5250.
std::int64_t mtime_ms(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::string clean_name(std::string_view name) {
    std::u32string kept;
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = next_scalar(name, i);
        if (!is_removed(c)) kept += c;
    }
    // Spaces are trimmed twice because removing dots can bare new ones: " . Beach day. " becomes
    // ". Beach day.", then " Beach day", then "Beach day".
    trim(kept, is_space);
    trim(kept, [](char32_t c) { return c == U'.'; });
    trim(kept, is_space);
    // Counted in code points before encoding, so the cut cannot split a UTF-8 sequence.
    if (kept.size() > 120) kept.resize(120);
    std::string out;
    for (char32_t c : kept) append_utf8(out, c);
    return out;
}

// Makes a form for comparing only, since lower case may not name the real file. "\\?\C:\Pics\"
// becomes "c:/pics". The root "/" becomes empty, and folder_holding then lets it hold every path
// that starts with a slash.
std::string normal(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    s = core::lower_case(s);
    if (s.starts_with("//?/")) s.erase(0, 4);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::optional<std::int64_t> folder_holding(const std::vector<core::Folder>& folders, std::string_view path) {
    const std::string p = normal(path);
    std::optional<std::int64_t> best;
    std::size_t best_len = 0;
    for (const auto& f : folders) {
        const std::string n = normal(f.path);
        // The slash after the prefix is required so that /pics does not hold /pics2/a.jpg.
        const bool holds = p == n || (p.starts_with(n) && p.size() > n.size() && p[n.size()] == '/');
        if (!holds) continue;
        // The longest folder wins, so with /a and /a/b in the library, /a/b/c belongs to /a/b. On
        // equal lengths the later one is taken.
        if (!best || f.path.size() >= best_len) {
            best = f.id;
            best_len = f.path.size();
        }
    }
    return best;
}

core::Result<Plan> plan(const index::Db& db, const SaveChoice& choice, const std::optional<std::string>& original) {
    const std::string name = clean_name(choice.name);
    if (name.empty()) return core::fail(says("Type a name for the picture."));
    const auto ending = ending_of(choice.format);
    if (!ending) return core::fail(says("Choose a format for the picture."));
    std::string folder;
    // A named folder comes first, then the original's own. With neither, the save is refused.
    if (choice.dir && !blank(*choice.dir)) {
        folder = *choice.dir;
    } else if (!original) {
        return core::fail(says("Choose a folder to save in."));
    } else {
        folder = std::filesystem::path(*original).parent_path().string();
        if (folder.empty()) return core::fail(says("The original's folder is not known."));
    }
    if (!is_directory(folder)) return core::fail(says("The folder " + folder + " is not there."));
    Plan out;
    // A failed listing is not an error here: folder_id stays empty, and run then saves the picture
    // without adding it to the library.
    if (auto folders = index::FolderStore(db).list_folders()) out.folder_id = folder_holding(*folders, folder);
    out.target = image::files::free_name(folder, name, *ending);
    out.choice = choice;
    return out;
}

std::uint8_t quality(const SaveChoice& choice) { return std::clamp<std::uint8_t>(choice.quality, 1, 100); }

std::string say(const core::VexloError& error) {
    using K = core::VexloError::Kind;
    return error.kind() == K::Image || error.kind() == K::Invalid ? error.text() : error.user_message();
}

// Records a file already on disk as a photo and returns its id. The file is read once, and those
// bytes give both the metadata and the size.
core::Result<std::int64_t> put_in_library(const index::Db& db, const analysis::PhotoPipeline* pipeline,
                                          std::int64_t folder_id, const std::string& path) {
    auto bytes = image::files::read_file(path);
    if (!bytes) return core::fail(says(bytes.error().text()));
    struct stat st {};
    // A failed stat leaves the time at 0 and does not stop the import.
    const std::int64_t mtime = ::stat(path.c_str(), &st) == 0 ? mtime_ms(st) : 0;
    core::PhotoMeta meta = image::meta::read_meta_bytes(path, *bytes);
    meta.kind = core::MediaKind::Photo;
    // The date found in the file is kept before the date rules may replace it, and both go to the
    // store. The rules are given seconds, hence the division of mtime.
    const auto exif_at = meta.taken_at;
    meta.taken_at = index::SettingStore(db).date_rules().effective(meta.taken_at, mtime / 1000);
    const auto size = std::int64_t(bytes->size());
    auto id = index::PhotoStore(db).upsert_photo_dated(folder_id, path, size, mtime, meta, exif_at);
    if (!id) return core::fail(says(id.error().user_message()));
    // There may be no pipeline; the photo is then stored but not queued for analysis.
    if (pipeline)
        pipeline->enqueue_first(
            {index::scanner::Candidate{path, folder_id, size, mtime, false, core::MediaKind::Photo}});
    return *id;
}

core::Result<std::string> run(App& app, const AppState& state, AutoScan& autoscan, const Plan& plan,
                              const Writer& write) {
    // Must come before the write, so that autoscan has been told about the path by the time the
    // file appears.
    autoscan.ignore(plan.target);
    auto written = write(plan.target, quality(plan.choice));
    if (!written) return core::fail(says(say(written.error())));
    const std::string& path = *written;
    // The writer may have settled on another path, which has to be ignored too.
    if (path != plan.target) autoscan.ignore(path);
    std::optional<std::int64_t> id;
    // Needs both a library folder that holds the target and the user's wish. Otherwise id stays
    // empty and no event is sent below.
    if (plan.folder_id && plan.choice.library) {
        auto added = put_in_library(state.db, state.pipeline.get(), *plan.folder_id, path);
        if (!added) return core::fail(added.error());
        id = *added;
    }
    // The picture is already written by now, so a failed tag is only logged and the save still
    // succeeds.
    const std::string tag = trimmed(plan.choice.tag);
    if (!tag.empty())
        if (auto tagged = index::UserTagStore(state.db).tag_path_when_known(path, tag); !tagged)
            std::fprintf(stderr, "[save] cannot tag the saved picture: %s\n", tagged.error().user_message().c_str());
    if (id) {
        app.emit("frame-saved", "null");
        if (plan.choice.show) app.emit("show-frame", core::json::write(ShowFrame{*id}));
    }
    return path;
}

// A failed listing of the folders reads as not known.
bool save_folder_known(const index::Db& db, const std::string& dir) {
    auto folders = index::FolderStore(db).list_folders();
    return folders && folder_holding(*folders, dir).has_value();
}

namespace {

// Passes on only a folder that exists at this moment, so callers need not check again.
std::optional<std::string> existing_folder(const std::optional<std::filesystem::path>& folder) {
    if (!folder || !is_directory(folder->string())) return std::nullopt;
    return folder->string();
}

}  // namespace

std::optional<std::string> pictures_folder(const std::function<std::optional<std::string>(const char*)>& env) {
    return existing_folder(sniff::user_places(env, false).pictures);
}

std::optional<std::string> documents_folder(const std::function<std::optional<std::string>(const char*)>& env) {
    return existing_folder(sniff::user_places(env, true).documents);
}

// An unknown name and a folder that is not there both give nullopt, so the caller cannot tell them
// apart.
std::optional<std::string> user_folder(std::string_view which,
                                       const std::function<std::optional<std::string>(const char*)>& env) {
    if (which == "pictures_folder") return pictures_folder(env);
    if (which == "documents_folder") return documents_folder(env);
    return std::nullopt;
}

}  // namespace saved
}  // namespace vexlo::app
