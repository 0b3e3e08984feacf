/*
 * Watches folder trees through one inotify descriptor and reports changes to a handler under the
 * caller's tag. As inotify does not look below a folder, watch_tree registers a tree and then
 * walks it, adding a watch for the folders it meets. One thread polls the descriptor, turns kernel
 * events into FsEvents, watches folders that arrive and calls the handler. The tables from watch
 * to folder and from tree to watches mirror each other under one mutex, which is not held while
 * the handler runs. Dropping a Tree gives up its watches; destroying the watcher stops and joins
 * the thread.
 */
#include "vexlo/app/scan/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vexlo/core/threads.hpp"
#include "vexlo/app/shell/runtime.hpp"
#include "vexlo/core/unique_fd.hpp"
#include "vexlo/index/scan/walker.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;
using core::VexloError;

namespace {

// IN_ONLYDIR makes the add fail when the path has meanwhile become something other than a folder.
constexpr std::uint32_t kMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_ONLYDIR;
// Overflows come in bursts; the trees are walked again once this long after the last one.
constexpr auto kRewalkDelay = std::chrono::seconds(2);

}  // namespace

// Shared by the watcher and its Trees, so a Tree that outlives the watcher can still remove its
// watches through an open descriptor.
struct FsWatcher::State {
    core::UniqueFd inotify;
    core::UniqueFd wake;
    Handler handler;
    // A limit on top of the kernel's own; 0 means the kernel's alone applies.
    std::size_t max_watches = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;

    std::mutex mu;  // guards everything below
    // One watched folder. The kernel gives the same descriptor for a folder added twice, so
    // overlapping trees share an entry and owners lists their ids.
    struct Dir {
        std::string path;
        std::vector<std::uint64_t> owners;
    };
    std::unordered_map<int, Dir> dirs;
    // The map key is an internal id, while tag is the caller's number and is what the handler
    // gets; two trees may carry the same tag. wds is the reverse of Dir::owners, and both must
    // change together.
    struct TreeInfo {
        std::string root;
        std::uint64_t tag = 0;
        std::unordered_set<int> wds;
        bool partial = false;
    };
    std::unordered_map<std::uint64_t, TreeInfo> trees;
    std::uint64_t next_tree = 1;

    // One folder of a tree; errno on failure. Takes the lock.
    int add_one(std::uint64_t tree, const std::string& path, bool root) {
        std::lock_guard lock(mu);
        auto t = trees.find(tree);
        if (t == trees.end()) return ENOENT;  // dropped meanwhile
        // Uses the errno the kernel gives at its own limit, so add_below treats both limits alike.
        if (max_watches && dirs.size() >= max_watches) return ENOSPC;
        // The lock is held from here until the entry is stored, so the watching thread cannot look
        // up the new descriptor before it is known. The root may be a symbolic link, but links
        // below it are not followed.
        const int wd = ::inotify_add_watch(inotify.get(), path.c_str(), kMask | (root ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) return errno;
        Dir& d = dirs[wd];
        d.path = path;  // a moved folder keeps its watch under its new name
        if (std::find(d.owners.begin(), d.owners.end(), tree) == d.owners.end()) d.owners.push_back(tree);
        t->second.wds.insert(wd);
        return 0;
    }

    // Watches the folders below `top` (and `top` itself when asked). Answers
    // the number watched, or the errno of the top folder. Stops at the limit.
    std::pair<std::size_t, int> add_below(std::uint64_t tree, const fs::path& top, bool with_top, bool root) {
        std::size_t count = 0;
        if (with_top) {
            if (int err = add_one(tree, top.string(), root)) return {0, err};
            ++count;
        }
        index::walk::Walk walk(top, false, [](const fs::path& p) { return index::walk::is_app_library(p); });
        while (auto item = walk.next()) {
            if (!*item || !(*item)->is_folder()) continue;
            const int err = add_one(tree, (*item)->path, false);
            if (err == 0) {
                ++count;
            } else if (err == ENOSPC) {
                mark_partial(tree);
                break;
            }
        }
        return {count, 0};
    }

    void mark_partial(std::uint64_t tree) {
        std::string root;
        {
            std::lock_guard lock(mu);
            auto t = trees.find(tree);
            // The flag is set once and never taken back, so the warning is printed a single time
            // per tree.
            if (t == trees.end() || t->second.partial) return;
            t->second.partial = true;
            root = t->second.root;
        }
        std::fprintf(stderr,
                     "[autoscan] the system's limit of watched folders is reached; %s is only partly watched "
                     "(raise fs.inotify.max_user_watches)\n",
                     root.c_str());
    }

    // Removes a kernel watch only when its last owner leaves: with trees 1 and 2 both on a folder,
    // dropping 1 leaves owners at {2} and the watch in place. An unknown id does nothing.
    void drop_tree(std::uint64_t tree) {
        std::lock_guard lock(mu);
        auto t = trees.find(tree);
        if (t == trees.end()) return;
        for (int wd : t->second.wds) {
            auto d = dirs.find(wd);
            if (d == dirs.end()) continue;
            auto& owners = d->second.owners;
            owners.erase(std::remove(owners.begin(), owners.end(), tree), owners.end());
            if (owners.empty()) {
                ::inotify_rm_watch(inotify.get(), wd);
                dirs.erase(d);
            }
        }
        trees.erase(t);
    }

    // The kernel dropped the watch (folder deleted or watch removed).
    void forget_wd(int wd) {
        std::lock_guard lock(mu);
        // Finds nothing when drop_tree removed the watch itself, because the kernel sends
        // IN_IGNORED for that as well.
        auto d = dirs.find(wd);
        if (d == dirs.end()) return;
        for (std::uint64_t tree : d->second.owners)
            if (auto t = trees.find(tree); t != trees.end()) t->second.wds.erase(wd);
        dirs.erase(d);
    }

    // Called with the tag, not the internal id. An exception must not leave the watching thread,
    // as that would end the process.
    void deliver(std::uint64_t tree, const FsEvent& e) {
        try {
            handler(tree, e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "[autoscan] a change handler failed: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "[autoscan] a change handler failed\n");
        }
    }

    void overflowed() {
        // The tags are copied so that the handler runs without the lock; the mutex is not
        // recursive, and a handler that watches or drops a tree takes it again.
        std::vector<std::uint64_t> tags;
        {
            std::lock_guard lock(mu);
            for (const auto& [id, info] : trees) tags.push_back(info.tag);
        }
        FsEvent e{FsEvent::Kind::Overflow, {}};
        for (std::uint64_t tag : tags) deliver(tag, e);
    }

    // Events lost in an overflow may include new folders, which then have no watch; walking again
    // adds them, and known ones keep their entry. Partial trees are left out because they already
    // hit the limit. A tree dropped after the copy is refused by add_one.
    void rewalk_all() {
        std::vector<std::pair<std::uint64_t, std::string>> roots;
        {
            std::lock_guard lock(mu);
            for (const auto& [id, info] : trees)
                if (!info.partial) roots.emplace_back(id, info.root);
        }
        for (const auto& [id, root] : roots) add_below(id, root, true, true);
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            overflowed();
            return;
        }
        if (ev.mask & IN_IGNORED) {
            forget_wd(ev.wd);
            return;
        }
        std::string path;
        std::vector<std::uint64_t> owners;
        std::vector<std::uint64_t> tags;
        {
            std::lock_guard lock(mu);
            auto d = dirs.find(ev.wd);
            if (d == dirs.end()) return;
            path = d->second.path;
            owners = d->second.owners;
            for (std::uint64_t tree : owners)
                if (auto t = trees.find(tree); t != trees.end()) tags.push_back(t->second.tag);
        }
        // The name is empty when the event is about the watched folder itself, as with
        // IN_DELETE_SELF; the folder's own path is then the answer.
        if (ev.len > 0 && ev.name[0] != '\0') path += "/" + std::string(ev.name);

        FsEvent e;
        if (ev.mask & IN_CREATE)
            e.kind = FsEvent::Kind::Created;
        else if (ev.mask & (IN_DELETE | IN_DELETE_SELF))
            e.kind = FsEvent::Kind::Removed;
        else if (ev.mask & (IN_MOVED_FROM | IN_MOVED_TO))
            e.kind = FsEvent::Kind::Renamed;
        else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE))
            e.kind = FsEvent::Kind::Content;
        else
            return;

        // A folder that arrives is watched at once, with what it already holds.
        if ((ev.mask & IN_ISDIR) && (ev.mask & (IN_CREATE | IN_MOVED_TO)))
            for (std::uint64_t tree : owners) add_below(tree, path, true, false);

        // Moved only now, since the walk above still needs the path. The handler hears of a new
        // folder after its watches have been set.
        e.paths.push_back(std::move(path));
        for (std::uint64_t tag : tags) deliver(tag, e);
    }

    void run() {
        name_this_thread("fs-watch");
        // Aligned because the bytes are read in place as inotify_event.
        alignas(inotify_event) char buffer[64 * 1024];
        using Steady = std::chrono::steady_clock;
        constexpr auto kNever = Steady::time_point::max();
        auto rewalk_at = kNever;
        while (!stopping.load()) {
            int timeout = -1;
            if (rewalk_at != kNever) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(rewalk_at - Steady::now());
                // An overdue time gives 0 rather than a negative number, which poll would take as
                // waiting without end.
                timeout = int(std::max<std::int64_t>(0, left.count()));
            }
            // The wake descriptor is never read, since its one write comes with stopping already
            // set and the loop ends there.
            pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) {
                std::fprintf(stderr, "[autoscan] %s\n",
                             VexloError::from_errno(errno, "waiting for file changes failed").log_form().c_str());
                return;
            }
            if (stopping.load()) return;
            if (n > 0 && (fds[0].revents & POLLIN)) {
                const ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
                for (ssize_t at = 0; got > 0 && at + ssize_t(sizeof(inotify_event)) <= got;) {
                    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                    // Each overflow moves the time on: overflows at 0 s and 1.5 s lead to one walk
                    // at 3.5 s.
                    if (ev->mask & IN_Q_OVERFLOW) rewalk_at = Steady::now() + kRewalkDelay;
                    handle(*ev);
                    // Records vary in length: with a 16-byte header and a len of 16, the next one
                    // starts 32 bytes on.
                    at += ssize_t(sizeof(inotify_event) + ev->len);
                }
            }
            if (rewalk_at != kNever && Steady::now() >= rewalk_at) {
                rewalk_at = kNever;
                rewalk_all();
            }
        }
    }
};

FsWatcher::Tree& FsWatcher::Tree::operator=(Tree&& other) noexcept {
    if (this != &other) {
        // Gives up the tree held so far before taking the other. The source is left with an empty
        // state, so its destructor drops nothing although its id is unchanged.
        release();
        state_ = std::move(other.state_);
        id_ = other.id_;
        folders_ = other.folders_;
        partial_ = other.partial_;
    }
    return *this;
}

FsWatcher::Tree::~Tree() { release(); }

void FsWatcher::Tree::release() {
    if (state_) state_->drop_tree(id_);
    state_.reset();
}

core::Result<std::unique_ptr<FsWatcher>> FsWatcher::start(Handler handler, std::size_t max_watches) {
    auto state = std::make_shared<State>();
    state->handler = std::move(handler);
    state->max_watches = max_watches;
    state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->inotify) return core::fail(VexloError::from_errno(errno, "cannot watch for file changes"));
    state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!state->wake) return core::fail(VexloError::from_errno(errno, "cannot watch for file changes"));
    try {
        // A plain pointer is enough, since the watcher holds the state and joins the thread before
        // letting go.
        state->thread = std::thread([s = state.get()] {
            core::name_this_thread("vexlo-fs-watch");
            s->run();
        });
    } catch (const std::exception& e) {
        return core::fail(VexloError::io(std::string("cannot start the file-change thread: ") + e.what()));
    }
    return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(state)));
}

FsWatcher::FsWatcher(std::shared_ptr<State> state) : state_(std::move(state)) {}

FsWatcher::~FsWatcher() {
    // Set before the write, so the woken thread sees it. As the thread is joined here, the watcher
    // must not be destroyed from inside its own handler.
    state_->stopping.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto wrote = ::write(state_->wake.get(), &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
}

core::Result<FsWatcher::Tree> FsWatcher::watch_tree(const fs::path& root, std::uint64_t tag) {
    std::uint64_t id = 0;
    {
        // Registered before the walk, because add_one refuses unknown ids. Events can therefore
        // reach the handler before watch_tree returns.
        std::lock_guard lock(state_->mu);
        id = state_->next_tree++;
        state_->trees[id].root = root.string();
        state_->trees[id].tag = tag;
    }
    auto [count, err] = state_->add_below(id, root, true, true);
    // Only a failure at the root gets here; the entry made above is then taken out again.
    if (err != 0) {
        state_->drop_tree(id);
        return core::fail(VexloError::from_errno(err, "cannot watch " + root.string()));
    }
    bool partial = false;
    {
        std::lock_guard lock(state_->mu);
        // Read after the walk, so the Tree carries the state of that moment; a limit reached later
        // does not show in it.
        partial = state_->trees[id].partial;
    }
    return Tree(state_, id, count, partial);
}

}  // namespace vexlo::app
