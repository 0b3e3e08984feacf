// FsWatcher: recursive file-system change notification over inotify. One
// inotify instance and one notification thread serve every watched tree; a
// tree is a folder and every folder below it, with one inotify watch per
// folder. Folders created (or moved in) below a watched folder are added as
// they appear. A queue overflow of the kernel is reported to every tree as an
// Overflow event (something changed, no one knows where), and shortly after it
// the trees are walked again so that folders made during the overflow are
// watched too.
//
// When the system's limit of inotify watches is reached, a tree keeps the
// watches it got and reports itself as partly watched; it is not walked again
// by the watcher.
//
// Thread-safety: watch_tree and dropping a Tree may be called from any thread.
// The handler runs on the notification thread, one event at a time, and must
// not call back into the watcher. Dropping the FsWatcher stops and joins that
// thread; no handler call happens after it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

struct FsEvent {
    enum class Kind : std::uint8_t {
        Created,   // a file or folder appeared
        Removed,   // a file or folder went
        Content,   // a file's content was written
        Renamed,   // a name moved away or arrived
        Overflow,  // events were lost; paths is empty
    };
    Kind kind = Kind::Created;
    std::vector<std::string> paths;  // absolute
};

class FsWatcher {
public:
    // `tag` is the value given to watch_tree for the tree the event belongs to.
    using Handler = std::function<void(std::uint64_t tag, const FsEvent& event)>;

    // Opens the inotify instance and starts the notification thread.
    // max_watches > 0 sets a limit of its own below the system's (for tests).
    static core::Result<std::unique_ptr<FsWatcher>> start(Handler handler, std::size_t max_watches = 0);
    ~FsWatcher();
    FsWatcher(const FsWatcher&) = delete;
    FsWatcher& operator=(const FsWatcher&) = delete;

    struct State;

    // One watched tree; dropping it removes its watches.
    class Tree {
    public:
        Tree(std::shared_ptr<State> state, std::uint64_t id, std::size_t folders, bool partial)
            : state_(std::move(state)), id_(id), folders_(folders), partial_(partial) {}
        Tree(Tree&&) noexcept = default;
        Tree& operator=(Tree&&) noexcept;
        Tree(const Tree&) = delete;
        Tree& operator=(const Tree&) = delete;
        ~Tree();

        std::uint64_t id() const { return id_; }
        std::size_t folders() const { return folders_; }  // folders watched when it was made
        bool partial() const { return partial_; }         // the watch limit was reached
    private:
        void release();
        std::shared_ptr<State> state_;
        std::uint64_t id_ = 0;
        std::size_t folders_ = 0;
        bool partial_ = false;
    };

    // Watches the folder and every folder below it (links are not followed
    // below the root). Fails when the root itself cannot be watched.
    core::Result<Tree> watch_tree(const std::filesystem::path& root, std::uint64_t tag);

private:
    explicit FsWatcher(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace vexlo::app
