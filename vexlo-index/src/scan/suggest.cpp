// Folder suggestions: known places, bounded media counts, and the search a
// few levels deep for more folders of media.
#include "vexlo/index/scan/suggest.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "vexlo/core/media_kind.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/scan/walker.hpp"

namespace vexlo::index::suggest {

namespace {

// Trailing separators and "." pieces do not make another folder.
fs::path plain(const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

bool same_folder(const fs::path& a, const fs::path& b) { return plain(a) == plain(b); }

// True when `outer` is `inner` or one of its parents, piece by piece.
bool contains(const fs::path& outer, const fs::path& inner) {
    const fs::path o = plain(outer), i = plain(inner);
    auto oi = o.begin(), ii = i.begin();
    for (; oi != o.end(); ++oi, ++ii) {
        if (ii == i.end() || *oi != *ii) return false;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_media(const walk::Entry& e) {
    if (!e.is_regular()) return false;
    return core::media_kind(e.path.filename().string()).has_value();
}

Count count_walk(walk::Walk walk, Clock::duration budget, std::uint64_t cap) {
    const auto start = Clock::now();
    Count c;
    while (auto item = walk.next()) {
        if (Clock::now() - start >= budget) return {c.n, true};
        if (!*item || !is_media(**item)) continue;
        if (++c.n >= cap) return {c.n, true};
    }
    return c;
}

// Names the home-folder search never offers (it still looks inside them).
constexpr std::array<std::string_view, 22> kNotOffered{
    "venv",         "boot",        "music",          "users",         "target",
    "appdata",      "library",     "windows",        "recovery",      "perflogs",
    "msocache",     "programdata", "windows.old",    "$winreagent",   "applications",
    "node_modules", "$recycle.bin", "$windows.~bt",  "program files", "site-packages",
    "program files (x86)", "system volume information"};

}  // namespace

void write_json(core::json::Writer& w, const Suggestion& s) {
    w.begin_object();
    w.field("path", s.path);
    w.field("name", s.name);
    w.field("kind", s.kind);
    w.field("ticked", s.ticked);
    w.field("note", s.note);
    w.field("included_in", s.included_in);
    w.end_object();
}

std::optional<Suggestion> known(const fs::path& path, std::string label, bool ticked) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return std::nullopt;
    return Suggestion{core::lossy_utf8(path.string()), std::move(label), SuggestionKind::Known, ticked, std::nullopt,
                      std::nullopt};
}

std::vector<Suggestion> known_places(const Places& p) {
    std::vector<Suggestion> out;
    std::vector<fs::path> paths;
    const auto add = [&](const fs::path& path, const char* label, bool ticked) {
        for (const auto& had : paths) {
            if (same_folder(had, path)) return;
        }
        if (auto s = known(path, label, ticked)) {
            paths.push_back(path);
            out.push_back(std::move(*s));
        }
    };
    const auto under = [&](const std::optional<fs::path>& base, const char* sub, const char* label, bool ticked) {
        if (base) add(sub ? *base / sub : *base, label, ticked);
    };
    // The iCloud places are left out: this platform has no such service.
    under(p.pictures, nullptr, "Pictures", true);
    under(p.videos, nullptr, "Videos", true);
    for (const auto& root : p.onedrive) add(root / "Pictures", "OneDrive Pictures", true);
    under(p.home, "Dropbox/Camera Uploads", "Dropbox Camera Uploads", true);
    under(p.home, "Dropbox/Photos", "Dropbox Photos", true);
    under(p.pictures, "Camera Roll", "Camera Roll", true);
    under(p.pictures, "Screenshots", "Screenshots", true);
    under(p.documents, nullptr, "Documents", false);
    for (const auto& root : p.onedrive) add(root / "Documents", "OneDrive Documents", false);
    under(p.downloads, nullptr, "Downloads", false);
    under(p.desktop, nullptr, "Desktop", false);

    for (std::size_t i = 0; i < out.size(); ++i) {
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (!same_folder(paths[j], paths[i]) && contains(paths[j], paths[i])) {
                out[i].included_in = out[j].name;
                break;
            }
        }
    }
    return out;
}

Count count_media(const fs::path& folder, Clock::duration budget, std::uint64_t cap) {
    return count_walk(walk::Walk(folder, false), budget, cap);
}

Count count_media_skipping(const fs::path& folder, Clock::duration budget, std::uint64_t cap) {
    return count_walk(walk::Walk(folder, false,
                                 [](const fs::path& f) { return junk(core::lossy_utf8(f.filename().string())); }),
                      budget, cap);
}

bool junk(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '.') return true;
    const std::string l = lower_ascii(std::string(name));
    for (std::string_view j :
         {"venv", "target", "__pycache__", "node_modules", "$recycle.bin", "site-packages", "system volume information"}) {
        if (l == j) return true;
    }
    return false;
}

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

void look_further_with(const std::vector<fs::path>& roots, const std::vector<Suggestion>& known,
                       Clock::duration budget, std::uint64_t minimum, const std::function<void(Suggestion)>& found) {
    const auto start = Clock::now();
    const auto spent = [&] { return Clock::now() - start >= budget; };
    std::vector<fs::path> known_paths;
    for (const auto& k : known) known_paths.emplace_back(k.path);

    // Whether the folder is offered; the walk then does not go into it.
    const auto offer = [&](const fs::path& folder) -> bool {
        const std::string name = core::lossy_utf8(folder.filename().string());
        if (name.empty() || name.front() == '.') return false;
        const std::string l = lower_ascii(name);
        if (std::find(kNotOffered.begin(), kNotOffered.end(), l) != kNotOffered.end()) return false;
        if (walk::is_app_library(folder)) return false;
        for (const auto& k : known_paths) {
            if (contains(k, folder) || contains(folder, k)) return false;
        }
        const auto left = [&] {
            const auto used = Clock::now() - start;
            return used >= budget ? Clock::duration::zero() : budget - used;
        };
        const Count quick = count_media(folder, std::min<Clock::duration>(left(), std::chrono::milliseconds(200)), minimum);
        if (quick.n < minimum) return false;
        const Count full = count_media(folder, std::min<Clock::duration>(left(), std::chrono::milliseconds(500)), 10000);
        const std::string count = full.n >= 10000 && full.stopped ? "10,000+" : std::to_string(full.n);
        found(Suggestion{core::lossy_utf8(folder.string()), name, SuggestionKind::Further, false,
                         count + " photos and videos", std::nullopt});
        return true;
    };

    for (const auto& root : roots) {
        // The walk asks before it enters a folder; the deepest folders it
        // never enters are looked at as they come.
        std::optional<fs::path> judged;
        walk::Walk w(root, false, [&](const fs::path& f) {
            judged = f;
            return spent() || offer(f);
        });
        w.max_depth = 3;
        while (auto item = w.next()) {
            if (spent()) return;
            if (!*item || !(*item)->is_folder()) continue;
            if (judged && *judged == (*item)->path) continue;
            offer((*item)->path);
        }
        if (spent()) return;
    }
}

}  // namespace vexlo::index::suggest
