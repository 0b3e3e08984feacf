// Folder suggestions: known places, bounded media counts, and the search a
// few levels deep for more folders of media.
#include "vexlo/index/scan/suggest.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "vexlo/core/media_kind.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/scan/walker.hpp"

namespace vexlo::index::suggest {

namespace {

// Trailing separators and "." pieces do not make another folder.
fs::path plain(const fs::path& p) {
    // Works on the text alone: "a/./b/" becomes "a/b/", whose empty last piece is then cut to give
    // "a/b". The root stays as it is. Links are not resolved, so two routes to one folder count as
    // two.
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
        // Whole pieces are compared, so "/photos" contains "/photos/2024" but not "/photos2". If
        // inner ends first, outer lies deeper and the answer is false.
        if (ii == i.end() || *oi != *ii) return false;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_media(const walk::Entry& e) {
    if (!e.is_regular()) return false;
    return core::media_kind(e.path).has_value();
}

// Ends when the tree, the time or the cap runs out; the last two set the stopped mark. With a cap
// of 3, a folder of exactly 3 files also gives stopped, because the walk does not look further.
// Time is checked between entries, so one slow entry can overrun the budget.
Count count_walk(walk::Walk walk, Clock::duration budget, std::uint64_t cap) {
    const auto start = Clock::now();
    Count c;
    while (auto item = walk.next()) {
        if (Clock::now() - start >= budget) return {c.n, true};
        // Entries that could not be read are passed over without a trace in the count.
        if (!*item || !is_media(**item)) continue;
        if (++c.n >= cap) return {c.n, true};
    }
    return c;
}

// Names the home-folder search never offers (it still looks inside them).
constexpr std::array<std::string_view, 22> kNotOffered{"venv",
                                                       "boot",
                                                       "music",
                                                       "users",
                                                       "target",
                                                       "appdata",
                                                       "library",
                                                       "windows",
                                                       "recovery",
                                                       "perflogs",
                                                       "msocache",
                                                       "programdata",
                                                       "windows.old",
                                                       "$winreagent",
                                                       "applications",
                                                       "node_modules",
                                                       "$recycle.bin",
                                                       "$windows.~bt",
                                                       "program files",
                                                       "site-packages",
                                                       "program files (x86)",
                                                       "system volume information"};

}  // namespace

std::optional<Suggestion> known(const fs::path& path, std::string label, bool ticked) {
    std::error_code ec;
    // With the error code form, a folder that is absent or cannot be examined yields no suggestion
    // rather than an exception.
    if (!fs::is_directory(path, ec)) return std::nullopt;
    return Suggestion{
        core::lossy_utf8(path.string()), std::move(label), SuggestionKind::Known, ticked, std::nullopt, std::nullopt};
}

// The order of the calls below is the order shown, and it settles duplicates: the first label
// wins. If the pictures folder is itself OneDrive's "Pictures", it appears once, as "Pictures".
std::vector<Suggestion> known_places(const Places& p) {
    std::vector<Suggestion> out;
    std::vector<fs::path> paths;
    const auto add = [&](const fs::path& path, const char* label, bool ticked) {
        for (const auto& had : paths) {
            if (same_folder(had, path)) return;
        }
        if (auto s = known(path, label, ticked)) {
            // Both lists grow together, so one index means the same place in each; the nesting
            // pass below depends on it.
            paths.push_back(path);
            out.push_back(std::move(*s));
        }
    };
    const auto under = [&](const std::optional<fs::path>& base, const char* sub, const char* label, bool ticked) {
        // A base that is not set is skipped, and a null sub means the base itself.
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
            // contains is also true for a folder and itself, so equal folders are ruled out first.
            // The first match in list order is named, not the nearest: "Pictures/Camera Roll" gets
            // "Pictures" when both are offered.
            if (!same_folder(paths[j], paths[i]) && contains(paths[j], paths[i])) {
                out[i].included_in = out[j].name;
                break;
            }
        }
    }
    return out;
}

// Gives the walk no folder filter, unlike the skipping form below.
Count count_media(const fs::path& folder, Clock::duration budget, std::uint64_t cap) {
    return count_walk(walk::Walk(folder, false), budget, cap);
}

// The filter answers true for a folder the walk should stay out of, so media inside junk folders
// is not counted.
Count count_media_skipping(const fs::path& folder, Clock::duration budget, std::uint64_t cap) {
    return count_walk(
        walk::Walk(folder, false, [](const fs::path& f) { return junk(core::lossy_utf8(f.filename().string())); }),
        budget, cap);
}

// The whole name is compared without regard to case: "Target" is junk, "targets" is not. Names
// starting with a dot always are, and the empty check comes first because front() needs a
// character.
bool junk(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '.') return true;
    const std::string l = lower_ascii(std::string(name));
    for (std::string_view j : {"venv", "target", "__pycache__", "node_modules", "$recycle.bin", "site-packages",
                               "system volume information"}) {
        if (l == j) return true;
    }
    return false;
}

std::string with_commas(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "1234567" gets one with 6
        // left and one with 3 left, giving "1,234,567". The check on i keeps "123" from starting
        // with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::optional<Suggestion> probe_root(const fs::path& folder, std::string label, std::string_view extra,
                                     Clock::duration budget, std::uint64_t minimum) {
    const Count c = count_media_skipping(folder, budget, 10000);
    // Applies to a count cut short by time as well, so a slow folder may be dropped although it
    // holds enough.
    if (c.n < minimum) return std::nullopt;
    // A stopped count is a lower bound and reads like "10,000+"; a completed one reads like "about
    // 1,250".
    const std::string count = c.stopped ? with_commas(c.n) + "+" : "about " + with_commas(c.n);
    std::string note = count + " photos and videos";
    if (!extra.empty()) note += " \u00b7 " + std::string(extra);
    return Suggestion{core::lossy_utf8(folder.string()),
                      std::move(label),
                      SuggestionKind::Further,
                      false,
                      std::move(note),
                      std::nullopt};
}

namespace {

// The answers of the probe threads; it outlives the call while a late probe
// still holds it.
struct ProbeChannel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, std::optional<Suggestion>>> answers;

    void send(std::size_t index, std::optional<Suggestion> s) {
        {
            std::lock_guard lock(mu);
            answers.emplace_back(index, std::move(s));
        }
        cv.notify_one();
    }
};

}  // namespace

// Starts all probes at once and passes their answers on in order of arrival, under one shared
// deadline. The callback runs on the calling thread, once for each probe, with those still
// unanswered reported last as timed out.
void probe_all_with(std::vector<Probe> probes, Clock::duration timeout,
                    const std::function<void(ProbeResult)>& callback, core::ThreadGroup& threads) {
    auto channel = std::make_shared<ProbeChannel>();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // The thread gets its own copy of run and a share of the channel, so a probe that outlasts
        // this call touches none of its locals.
        auto started = threads.start("vexlo-probe", [channel, i, run = probes[i].run](std::stop_token) {
            // A probe that throws answers nothing; the group logs what it threw.
            struct Answer {
                ProbeChannel& to;
                std::size_t index;
                std::optional<Suggestion> result;
                // Sending from the destructor covers both ways out: after a throw, result is still
                // empty and the probe is reported as having found nothing.
                ~Answer() { to.send(index, std::move(result)); }
            } answer{*channel, i, std::nullopt};
            if (run) answer.result = run();
        });
        // No answer will come from such a probe, so it ends up among the timed out.
        if (!started)
            std::fprintf(stderr, "[suggest] the probe of %s cannot start: %s\n", probes[i].label.c_str(),
                         started.error().log_form().c_str());
    }
    const auto deadline = Clock::now() + timeout;
    std::vector<bool> answered(probes.size(), false);
    std::size_t left = probes.size();
    std::unique_lock lock(channel->mu);
    while (left > 0) {
        // The condition is checked once more at the deadline, so answers already queued are still
        // delivered, even when the callback used up the time.
        if (!channel->cv.wait_until(lock, deadline, [&] { return !channel->answers.empty(); })) break;
        auto [index, result] = std::move(channel->answers.front());
        channel->answers.pop_front();
        answered[index] = true;
        --left;
        // Released for the callback, so that other probes can send meanwhile.
        lock.unlock();
        if (result)
            callback({probes[index].label, ProbeResult::Found{std::move(*result)}});
        else
            callback({probes[index].label, ProbeResult::Nothing{}});
        lock.lock();
    }
    lock.unlock();
    for (std::size_t i = 0; i < probes.size(); ++i)
        if (!answered[i]) callback({probes[i].label, ProbeResult::TimedOut{}});
}

// Searches below each root for folders with enough media that are not covered by a known place.
// All roots share one budget, so a slow first root can leave nothing for the later ones.
void look_further_with(const std::vector<fs::path>& roots, const std::vector<Suggestion>& known, Clock::duration budget,
                       std::uint64_t minimum, const std::function<void(Suggestion)>& found) {
    const auto start = Clock::now();
    const auto spent = [&] { return Clock::now() - start >= budget; };
    std::vector<fs::path> known_paths;
    for (const auto& k : known) known_paths.emplace_back(k.path);

    // Whether the folder is offered; the walk then does not go into it.
    const auto offer = [&](const fs::path& folder) -> bool {
        const std::string name = core::lossy_utf8(folder.filename().string());
        if (name.empty() || name.front() == '.') return false;
        const std::string l = lower_ascii(name);
        // The table is in lower case, so the name is lowered before the look-up.
        if (std::find(kNotOffered.begin(), kNotOffered.end(), l) != kNotOffered.end()) return false;
        if (walk::is_app_library(folder)) return false;
        for (const auto& k : known_paths) {
            // Both directions count: a folder inside a known place is covered by it, and a folder
            // around one would offer the same files again. The walk still enters the latter, so
            // its other subfolders get their turn.
            if (contains(k, folder) || contains(folder, k)) return false;
        }
        const auto left = [&] {
            const auto used = Clock::now() - start;
            // Never negative: with the time used up it is zero, which makes a count stop at its
            // first entry.
            return used >= budget ? Clock::duration::zero() : budget - used;
        };
        // A cheap first look, capped at minimum, settles whether the folder qualifies. Only then
        // is the longer count for the note made, which starts again from zero.
        const Count quick =
            count_media(folder, std::min<Clock::duration>(left(), std::chrono::milliseconds(200)), minimum);
        if (quick.n < minimum) return false;
        const Count full =
            count_media(folder, std::min<Clock::duration>(left(), std::chrono::milliseconds(500)), 10000);
        // Only a count that reached the cap gets the plus sign; one cut short by time shows the
        // number it got to.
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
            // True keeps the walk out of the folder. An offered folder is therefore not searched
            // for smaller ones inside it, and once the time is spent no further folder is entered.
            return spent() || offer(f);
        });
        w.max_depth = 3;
        while (auto item = w.next()) {
            if (spent()) return;
            if (!*item || !(*item)->is_folder()) continue;
            // The folder the filter has just judged also arrives as an entry; without this check
            // it would be counted again and could be offered twice.
            if (judged && *judged == (*item)->path) continue;
            // The answer is not needed, as the walk does not enter this folder anyway.
            offer((*item)->path);
        }
        if (spent()) return;
    }
}

}  // namespace vexlo::index::suggest
