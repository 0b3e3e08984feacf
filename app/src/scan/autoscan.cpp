/*
 * Watches local library folders for changes and asks for a scan once a folder has been quiet for a
 * while; network folders are scanned on a timer instead. File events arrive on the watcher's
 * thread, are filtered there and become messages in a channel. One worker thread takes the
 * messages, re-reads the folder list now and then to add or drop watches, and calls the scan
 * callback. Public calls reach the worker through the channel, apart from the ignore list, which
 * has its own lock.
 */
#include "vexlo/app/scan/autoscan.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "vexlo/core/threads.hpp"
#include "vexlo/app/scan/fs_watch.hpp"
#include "vexlo/app/shell/runtime.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/media_kind.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::app {

using Clock = std::chrono::steady_clock;

// ---- ignored paths ----

std::string Ignored::normal(std::string_view path) {
    // Brings spellings of one path to a single key: \\?\C:\Pics\A.JPG turns into //?/c:/pics/a.jpg
    // and then c:/pics/a.jpg. Only ASCII letters are folded; other bytes stay as they are.
    std::string key(path);
    for (char& c : key) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    if (key.rfind("//?/", 0) == 0) key.erase(0, 4);
    return key;
}

// The caller must hold mu_. An entry goes once its age reaches kKeep, so the map stays bounded by
// what was recorded lately.
void Ignored::expire(Clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();)
        it = now - it->second >= kKeep ? entries_.erase(it) : std::next(it);
}

void Ignored::record(std::string_view path, Clock::time_point now) {
    std::lock_guard lock(mu_);
    expire(now);
    // Recording a path again restarts its age.
    entries_[normal(path)] = now;
}

// One path that is not on the list is enough for false, so an outside change mixed in with ignored
// ones still counts. An empty `paths` gives true when the list has entries; on_event returns
// before that can happen.
bool Ignored::all_ignored(const std::vector<std::string>& paths, Clock::time_point now) {
    std::lock_guard lock(mu_);
    expire(now);
    if (entries_.empty()) return false;
    for (const std::string& p : paths)
        if (!entries_.count(normal(p))) return false;
    return true;
}

// A name without a dot passes because it may be a folder, whose arrival or removal can matter as
// much as a photo's. So "a/Trip" passes, while "a/notes.txt" passes only if media_kind knows it.
bool path_of_interest(std::string_view path) {
    if (core::media_kind(path)) return true;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find('.') == std::string_view::npos;
}

// ---- the worker's channel ----

namespace {

struct FolderChanged {
    std::int64_t id;
};
struct NetworkPeriod {
    // Empty turns the periodic scans off.
    std::optional<AutoScan::Duration> period;
};
struct Stop {};
using Msg = std::variant<FolderChanged, NetworkPeriod, Stop>;

}  // namespace

// The state shared between the worker, the watcher's thread and callers of AutoScan; mu guards
// every field.
struct AutoScan::Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Msg> queue;
    std::vector<std::int64_t> watched;  // the worker's last folder-list re-read
    std::uint64_t watches_made = 0;
    std::uint64_t rereads = 0;  // folder-list re-reads done

    void send(Msg m) {
        {
            std::lock_guard lock(mu);
            queue.push_back(std::move(m));
        }
        cv.notify_one();
    }
    // Everything waiting, after at most `wait` for the first.
    std::deque<Msg> receive(Duration wait) {
        // A timeout gives an empty queue, which is normal: the worker still has its timed duties
        // to see to.
        std::unique_lock lock(mu);
        cv.wait_for(lock, wait, [&] { return !queue.empty(); });
        return std::exchange(queue, {});
    }
};

// ---- the worker ----

struct AutoScan::Worker {
    index::Db db;
    Duration quiet;
    Duration message_wait;
    Duration list_gap;
    NetworkTest network_test;
    ScanCallback scan;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<Ignored> ignored;

    struct Watched {
        std::string path;
        FsWatcher::Tree tree;
        std::optional<Clock::time_point> retry_at;  // set for a partly watched folder
    };
    std::unique_ptr<FsWatcher> fs;  // declared before the trees, so it outlives them
    std::unordered_map<std::int64_t, Watched> watchers;
    std::vector<std::int64_t> network;
    std::vector<std::pair<std::int64_t, Clock::time_point>> pending;  // in arrival order
    std::optional<Clock::time_point> last_reread;
    std::optional<Duration> network_period;
    Clock::time_point next_network{};
    std::unordered_set<std::string> warned;  // folders whose watch failure was logged

    // Called on the watcher's thread, so it may touch only the channel and the ignore list, which
    // lock for themselves; watchers and pending belong to the worker. An overflow means events
    // were lost, so no path can rule the folder out and it is reported unfiltered.
    void on_event(std::uint64_t folder, const FsEvent& e) {
        if (e.kind != FsEvent::Kind::Overflow) {
            if (e.paths.empty()) return;
            std::vector<std::string> wanted;
            for (const std::string& p : e.paths)
                if (path_of_interest(p)) wanted.push_back(p);
            if (wanted.empty()) return;
            if (ignored->all_ignored(wanted)) return;
        }
        channel->send(FolderChanged{std::int64_t(folder)});
    }

    // A further event restarts the quiet time but keeps the folder's place in line. With quiet at
    // 3 s and events at 0 s and 2 s, the folder falls due at 5 s.
    void touch(std::int64_t id, Clock::time_point now) {
        for (auto& [pid, at] : pending)
            if (pid == id) {
                at = now;
                return;
            }
        pending.emplace_back(id, now);
    }

    // Brings the watches in line with the stored folder list. Cloud folders get neither a watch
    // nor a timed scan, network folders go to the timed list, and the rest are watched.
    void sync(Clock::time_point now) {
        auto folders = index::FolderStore(db).list_folders();
        // A failed read leaves watches and network list as they were, rather than dropping them
        // all.
        if (!folders) return;
        network.clear();
        std::unordered_set<std::int64_t> local;
        for (const core::Folder& f : *folders) {
            if (core::cloudlib::is_cloud(f.path)) continue;
            if (network_test(f.path)) {
                network.push_back(f.id);
                continue;
            }
            local.insert(f.id);
            auto it = watchers.find(f.id);
            // A watch is kept while the path is the same and no retry is due; a folder that moved,
            // or was only partly watched and has waited long enough, is watched afresh.
            if (it != watchers.end() && it->second.path == f.path &&
                !(it->second.retry_at && now >= *it->second.retry_at))
                continue;
            if (!fs) continue;
            auto tree = fs->watch_tree(f.path, std::uint64_t(f.id));
            if (!tree) {
                watchers.erase(f.id);
                // Logged once per path, because a missing folder would otherwise add a line at
                // each re-read. Success clears the entry, so a later failure is logged again.
                if (warned.insert(f.path).second)
                    std::fprintf(stderr, "[autoscan] %s is not watched for now: %s\n", f.path.c_str(),
                                 tree.error().log_form().c_str());
                continue;
            }
            warned.erase(f.path);
            {
                std::lock_guard lock(channel->mu);
                ++channel->watches_made;
            }
            std::optional<Clock::time_point> retry;
            if (tree->partial()) retry = now + kPartialRetry;
            watchers.erase(f.id);  // the old watch goes before the new one is kept
            // emplace does nothing when the key exists, so without the erase above the new tree
            // would be thrown away and the old one kept.
            watchers.emplace(f.id, Watched{f.path, std::move(*tree), retry});
        }
        // Drops watches of folders that left the list or now count as cloud or network.
        for (auto it = watchers.begin(); it != watchers.end();)
            it = local.count(it->first) ? std::next(it) : watchers.erase(it);

        std::vector<std::int64_t> ids;
        for (const auto& [id, w] : watchers) ids.push_back(id);
        std::lock_guard lock(channel->mu);
        channel->watched = std::move(ids);
        ++channel->rereads;
    }

    void run() {
        name_this_thread("autoscan");
        for (;;) {
            auto messages = channel->receive(message_wait);
            // One time for the whole round, taken after the wait, so the messages just received
            // and the checks below agree on it.
            const auto now = Clock::now();
            for (Msg& m : messages) {
                // Stop ends the loop at once: later messages and folders still in their quiet time
                // are dropped without a scan.
                if (std::holds_alternative<Stop>(m)) return;
                if (auto* c = std::get_if<FolderChanged>(&m)) touch(c->id, now);
                if (auto* p = std::get_if<NetworkPeriod>(&m)) {
                    network_period = p->period;
                    // The first timed scan comes a full period after the setting, not straight
                    // away.
                    next_network = now + p->period.value_or(Duration::zero());
                }
            }
            if (!last_reread || now - *last_reread >= list_gap) {
                sync(now);
                // Set even if the list could not be read, so a failing store is asked again only
                // after list_gap.
                last_reread = now;
            }
            std::vector<std::int64_t> due;
            for (auto it = pending.begin(); it != pending.end();) {
                if (now - it->second >= quiet) {
                    due.push_back(it->first);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
            // The callback runs on this thread and holds up the loop; events meanwhile gather in
            // the channel. Folders that fell due in the same round go in one call.
            if (!due.empty()) scan(std::move(due));
            if (network_period && now >= next_network) {
                // Counted from now, not from the missed deadline, so a long scan is not followed
                // by a burst of overdue ones.
                next_network = now + *network_period;
                if (!network.empty()) scan(network);
            }
        }
    }
};

core::Result<std::shared_ptr<AutoScan>> AutoScan::start(index::Db db, NetworkTest network_test, ScanCallback scan,
                                                        Duration quiet, Duration message_wait, Duration list_gap,
                                                        std::size_t watch_limit) {
    std::shared_ptr<AutoScan> self(new AutoScan());
    self->channel_ = std::make_shared<Channel>();
    self->ignored_ = std::make_shared<Ignored>();

    auto worker = std::make_shared<Worker>(Worker{std::move(db), quiet, message_wait, list_gap, std::move(network_test),
                                                  std::move(scan), self->channel_, self->ignored_});
    // The callback holds a plain pointer because the worker owns the watcher; a shared one would
    // form a cycle and neither would be freed. It stays valid since the watcher is destroyed
    // before the worker goes.
    auto fs = FsWatcher::start([w = worker.get()](std::uint64_t folder, const FsEvent& e) { w->on_event(folder, e); },
                               watch_limit);
    if (fs)
        worker->fs = std::move(*fs);
    else
        std::fprintf(stderr, "[autoscan] folders are not watched: %s\n", fs.error().log_form().c_str());

    try {
        self->worker_ = std::thread([worker] {
            core::name_this_thread("vexlo-autoscan");
            try {
                worker->run();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[autoscan] the worker stopped: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[autoscan] the worker stopped\n");
            }
            // Watches go on this thread, before the notification thread is joined.
            worker->watchers.clear();
            worker->fs.reset();
        });
    } catch (const std::exception& e) {
        return core::fail(core::VexloError::io(std::string("the folder watcher could not start: ") + e.what()));
    }
    return self;
}

AutoScan::~AutoScan() { stop(); }

// May be called repeatedly: the lock lets one caller join and later ones find nothing to join. It
// waits for a scan in progress, so the scan callback must not call it, as a thread cannot join
// itself.
void AutoScan::stop() {
    std::lock_guard lock(worker_mu_);
    if (!worker_.joinable()) return;
    channel_->send(Stop{});
    worker_.join();
}

void AutoScan::ignore(std::string_view path) { ignored_->record(path); }

void AutoScan::set_network_period(std::optional<Duration> period) { channel_->send(NetworkPeriod{period}); }

// The state as of the last re-read, in no particular order; a folder added since is not in it yet.
std::vector<std::int64_t> AutoScan::watched() const {
    std::lock_guard lock(channel_->mu);
    return channel_->watched;
}

std::uint64_t AutoScan::watches_made() const {
    std::lock_guard lock(channel_->mu);
    return channel_->watches_made;
}

std::uint64_t AutoScan::rereads() const {
    std::lock_guard lock(channel_->mu);
    return channel_->rereads;
}

}  // namespace vexlo::app
