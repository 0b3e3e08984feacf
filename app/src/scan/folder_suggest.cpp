// suggest_folders and suggest_more: the known places answered at once, the
// counting and the home-folder search on a thread of their own.
#include "vexlo/app/scan/folder_suggest.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "vexlo/core/threads.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/imports.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

namespace sniff {

namespace {

namespace suggest = index::suggest;

// The folder of one XDG_…_DIR line of user-dirs.dirs, or none. A folder set
// to the home folder itself means the user has none of that kind.
std::optional<fs::path> user_dir(const std::string& text, const char* key, const fs::path& home) {
    std::istringstream lines(text);
    // The "=" belongs to the match, so a longer key that merely begins with this one does not
    // pass.
    const std::string want = std::string(key) + "=";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(want)) continue;
        std::string v = line.substr(want.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        fs::path p;
        // Traced with home /home/u: the value "$HOME/Bilder" loses five characters, leaving
        // /Bilder, and relative_path makes that Bilder, giving /home/u/Bilder. Without
        // relative_path the absolute right side would replace home in the join.
        if (v.starts_with("$HOME"))
            p = home / fs::path(v.substr(5)).relative_path();
        else if (v.starts_with("/"))
            p = v;
        else
            return std::nullopt;
        // The second comparison levels out a trailing slash, which lexically_normal keeps. The
        // bare value "$HOME" becomes /home/u/ here, which differs from /home/u until both sides
        // get the slash.
        if (p.lexically_normal() == home.lexically_normal() ||
            (p / "").lexically_normal() == (home / "").lexically_normal())
            return std::nullopt;
        return p;
    }
    return std::nullopt;
}

// A channel of search events from the scoped threads to the emitting one.
class Channel {
public:
    // The queue has no upper limit, so a sender never waits for the reader, and the lock is given
    // up before the reader is woken.
    void send(SniffEvent e) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(e));
        }
        cv_.notify_one();
    }
    // Each sender calls this once, after its last send. The count and the queue change under the
    // same lock, so receive cannot see the end while an event is still unread.
    void close_one() {
        {
            std::lock_guard lock(mu_);
            --open_;
        }
        cv_.notify_one();
    }
    // Sets the number of senders without the lock, so it has to run before the first of them
    // starts.
    void open(int n) { open_ = n; }
    // The next event, or none once every sender has closed and all is read.
    std::optional<SniffEvent> receive() {
        std::unique_lock lock(mu_);
        // Waiting events win over the closed state: with open_ at 0 and two events queued, two
        // calls return them and the third returns none. With no senders at all the first call
        // returns none at once.
        cv_.wait(lock, [&] { return !queue_.empty() || open_ == 0; });
        if (queue_.empty()) return std::nullopt;
        SniffEvent e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<SniffEvent> queue_;
    int open_ = 0;
};

}  // namespace

// Without a HOME the result stays empty, home included, which in turn keeps suggest_more from
// starting a home search. The narrow and the wider form differ only in documents, downloads and
// desktop.
index::suggest::Places user_places(const drives::Env& env, bool wider) {
    suggest::Places p;
    const auto home_text = env("HOME");
    if (!home_text || home_text->empty()) return p;
    const fs::path home(*home_text);
    p.home = home;
    std::string dirs;
    const auto config = env("XDG_CONFIG_HOME");
    // A variable that is set but empty counts as unset, or the file would be looked up relative to
    // the working directory.
    const fs::path config_dir = config && !config->empty() ? fs::path(*config) : home / ".config";
    // A file that cannot be opened leaves the text empty, so each kind takes its English fallback
    // name below home.
    if (std::ifstream in(config_dir / "user-dirs.dirs"); in) dirs.assign(std::istreambuf_iterator<char>(in), {});
    const auto folder = [&](const char* key, const char* fallback) {
        if (auto d = user_dir(dirs, key, home)) return d;
        return std::optional<fs::path>(home / fallback);
    };
    p.pictures = folder("XDG_PICTURES_DIR", "Pictures");
    p.videos = folder("XDG_VIDEOS_DIR", "Videos");
    if (wider) {
        p.documents = folder("XDG_DOCUMENTS_DIR", "Documents");
        p.downloads = folder("XDG_DOWNLOAD_DIR", "Downloads");
        p.desktop = folder("XDG_DESKTOP_DIR", "Desktop");
    }
    for (const std::string& f : drives::onedrive_folders(env)) p.onedrive.emplace_back(f);
    return p;
}

// Opens a listing rather than asking for attributes, so the folder must really be readable. With
// retries at 2 there are up to three attempts and two pauses; the first attempt is not delayed.
bool reachable(const fs::path& folder, int retries, std::chrono::milliseconds pause) {
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(pause);
        std::error_code ec;
        fs::directory_iterator listing(folder, ec);
        if (!ec) return true;
    }
    return false;
}

Suggestion unreachable(const std::string& path, const std::string& label) {
    return Suggestion{path, label, suggest::SuggestionKind::Further, false, "not reachable right now", std::nullopt};
}

namespace {

// One probe per drive, reported until the deadline; a network drive still
// running then is offered as not reachable.
void sniff_drives(const std::vector<drives::DriveRoot>& roots, const VolumeLabel& volume_label,
                  const SniffLimits& limits, Channel& ch, core::ThreadGroup& threads) {
    ch.send(Looking{"your other drives"});
    // Kept apart from the probes, which are moved away below, because a timed-out result is
    // matched by its label to find the path and whether it was a network drive.
    struct Kept {
        std::string label;
        bool network;
        std::string path;
    };
    std::vector<Kept> kept;
    std::vector<suggest::Probe> probes;
    for (const drives::DriveRoot& root : roots) {
        const std::string name = drives::drive_name(root);
        std::string label = (root.network ? "Network drive " : "Drive ") + name;
        kept.push_back({label, root.network, root.path});
        probes.push_back(
            {label, [root, label, volume_label, limits]() -> std::optional<Suggestion> {
                 if (root.network && !reachable(root.path, limits.retries, limits.retry_pause))
                     return unreachable(root.path, label);
                 // A volume name is looked up for local drives alone; network drives, and local
                 // ones without a name, keep the label built above, such as "Drive " plus the
                 // drive's name.
                 const auto volume = root.network || !volume_label ? std::nullopt : volume_label(root.path);
                 return suggest::probe_root(root.path, volume.value_or(label), "", limits.probe_budget, kMinimum);
             }});
    }
    suggest::probe_all_with(
        std::move(probes), limits.drives_deadline,
        [&](suggest::ProbeResult r) {
            if (auto* found = std::get_if<suggest::ProbeResult::Found>(&r.outcome)) {
                ch.send(std::move(found->suggestion));
                return;
            }
            // Probes that ended without a find stay silent. Of those that ran out of time, just
            // the network drives are reported.
            if (!std::holds_alternative<suggest::ProbeResult::TimedOut>(r.outcome)) return;
            const auto k = std::find_if(kept.begin(), kept.end(), [&](const Kept& e) { return e.label == r.label; });
            if (k != kept.end() && k->network) ch.send(unreachable(k->path, k->label));
        },
        threads);
}

}  // namespace

// Runs up to three searches side by side and calls emit on the calling thread alone, so the
// emitter needs no locking against them. It blocks until the searches have closed the channel and
// their threads are joined.
void run_sniff_with(bool count, const std::vector<Suggestion>& suggestions, const std::optional<fs::path>& home,
                    const std::vector<drives::DriveRoot>& drive_roots, const VolumeLabel& volume_label,
                    const SniffLimits& limits, const Emitter& emit, core::ThreadGroup& probes) {
    Channel ch;
    // Must match the threads started below, one close_one for each. Counting with a home folder
    // but no drives gives 1 + 1 + 0 = 2; one too many would leave receive waiting forever, one too
    // few could end it early.
    ch.open(int(count) + int(home.has_value()) + int(!drive_roots.empty()));
    {
        // Declared after the channel and inside its own block, so the jthreads are joined before
        // the channel they refer to goes away, also when emit throws.
        std::vector<std::jthread> threads;
        if (count) {
            threads.emplace_back([&] {
                core::name_this_thread("vexlo-sniff-count");
                for (const auto& s : suggestions) {
                    // Folders are counted one after the other, each with its own budget, and each
                    // result is sent at once, so a slow folder delays just those behind it.
                    const auto c = suggest::count_media(s.path, limits.count_budget, kCountCap);
                    ch.send(SuggestionCount{s.path, c.n, c.stopped});
                }
                ch.close_one();
            });
        }
        if (home) {
            threads.emplace_back([&] {
                core::name_this_thread("vexlo-sniff-home");
                ch.send(Looking{"your home folder"});
                // The suggestions already made are handed over along with the home folder, so the
                // search knows what has been offered.
                suggest::look_further_with({*home}, suggestions, limits.home_budget, kMinimum,
                                           [&](Suggestion s) { ch.send(std::move(s)); });
                ch.close_one();
            });
        }
        if (!drive_roots.empty()) {
            threads.emplace_back([&] {
                core::name_this_thread("vexlo-sniff-drive");
                sniff_drives(drive_roots, volume_label, limits, ch, probes);
                ch.close_one();
            });
        }
        while (auto e = ch.receive()) emit(*e);
    }
    // Sent after the block has joined its threads, which makes it the last event of a run, and
    // sent even when no search was started.
    emit(Done{});
}

// Pairs each kind of event with the name and JSON text that go to the front end. A new alternative
// of SniffEvent needs its own overload here. Done carries no data and so sends the JSON null.
std::pair<EventName, std::string> event_of(const SniffEvent& e) {
    struct Visit {
        std::pair<EventName, std::string> operator()(const Looking& l) const {
            return {EventName("suggestion-looking"), core::json::write(l.label)};
        }
        std::pair<EventName, std::string> operator()(const SuggestionCount& c) const {
            return {EventName("suggestion-count"), core::json::write(c)};
        }
        std::pair<EventName, std::string> operator()(const Suggestion& s) const {
            return {EventName("suggestion-found"), core::json::write(s)};
        }
        std::pair<EventName, std::string> operator()(const Done&) const {
            return {EventName("suggestions-done"), "null"};
        }
    };
    return std::visit(Visit{}, e);
}

}  // namespace sniff

namespace {

using sniff::Suggestion;

// The search runs on a thread of the app's jobs, joined at exit.
core::Status start_sniff(App& app, bool count, std::vector<Suggestion> list, std::optional<std::filesystem::path> home,
                         std::vector<drives::DriveRoot> drive_roots) {
    // The returned status tells whether the thread started, not how the search went; results
    // arrive later as events. The lists are moved into the job because the command has returned by
    // then.
    return app.jobs().start(
        "vexlo-suggest", [&app, count, list = std::move(list), home, roots = std::move(drive_roots)](std::stop_token) {
            sniff::run_sniff_with(
                count, list, home, roots, [](const std::string& root) { return drives::volume_label(root); }, {},
                [&app](const sniff::SniffEvent& e) {
                    auto [name, payload] = sniff::event_of(e);
                    // Runs on the job's thread, not on the one that handled the command.
                    app.emit(name, std::move(payload));
                },
                app.jobs());
        });
}

core::Result<std::vector<Suggestion>> suggest_folders(App& app) {
    // No system photo library on this platform: the known places alone.
    auto list = index::suggest::known_places(sniff::user_places(drives::process_env(), false));
    // The list is copied into the job, since the same list is also the reply. If the thread cannot
    // start the command fails as a whole, although the places are already known.
    if (auto started = start_sniff(app, true, list, std::nullopt, {}); !started) return core::fail(started.error());
    return list;
}

core::Result<std::vector<Suggestion>> suggest_more(App& app) {
    const auto env = drives::process_env();
    // Works out the first answer again instead of remembering it, so the command does not depend
    // on suggest_folders having run before.
    const auto first = index::suggest::known_places(sniff::user_places(env, false));
    const auto places = sniff::user_places(env, true);
    auto wider = index::suggest::known_places(places);
    std::vector<Suggestion> reply;
    for (const auto& s : wider) {
        // Compared by path, so a wider kind that points at a folder from the first answer, such as
        // downloads set to the pictures folder, is not offered a second time.
        const bool offered =
            std::any_of(first.begin(), first.end(), [&](const Suggestion& f) { return f.path == s.path; });
        if (offered) continue;
        reply.push_back(s);
        reply.back().ticked = false;
    }
    // The search gets the full wider list, including the places left out of the reply, so those
    // are counted again and are known to the home search. The reply has to be complete before this
    // move.
    if (auto started = start_sniff(app, true, std::move(wider), places.home, drives::other_drives()); !started)
        return core::fail(started.error());
    return reply;
}

}  // namespace

void register_suggest_commands(CommandTable& t) {
    using commands::imports::In;
    t.on([](const In<"suggest_folders">& in) { return suggest_folders(in.app()); });
    t.on([](const In<"suggest_more">& in) { return suggest_more(in.app()); });
}

}  // namespace vexlo::app
