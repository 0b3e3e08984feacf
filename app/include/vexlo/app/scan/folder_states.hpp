// Folder states: whether each library folder can be reached right now
// ("ok", "missing" or "disconnected"), and whether its last scan stopped
// before it was through ("error", for a folder that can be reached).
//
// Each folder is probed on a short-lived thread of its own and the answers are
// collected until one deadline shared by all folders, so a folder on a hung
// network share cannot hold the command. A path keeps at most one probe
// outstanding: while an earlier probe of it is still blocked, the path answers
// "disconnected" at once and no further thread is started, so repeated polls
// never pile up threads in the file system. The probe threads belong to the
// FolderProbes, which joins them when it goes (a probe hung in the file
// system holds that up until it returns).
//
// FolderProbes is safe to use from any thread; its probe threads share only
// the set of paths being probed (one mutex) and their own result slot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/records.hpp"
#include "vexlo/core/threads.hpp"

namespace vexlo::app {

// One element of the folder_states reply: {"id","state"}.
struct FolderState {
    std::int64_t id = 0;
    std::string state;
    bool operator==(const FolderState&) const = default;
};
VEXLO_RECORD(FolderState, "FolderState", id, state)

// The state word of one folder path: a cloud-library path is "ok"; a path on a
// removable volume whose root cannot be looked at is "disconnected"; a path
// that cannot be looked at is "missing"; anything else (also a file) "ok".
std::string folder_state_with(std::string_view path, const std::vector<std::string>& volume_folders);
std::string folder_state_with(std::string_view path);

class FolderProbes {
public:
    using Probe = std::function<std::string(const std::string& path)>;
    static constexpr std::chrono::milliseconds kDeadline{1500};

    explicit FolderProbes(Probe probe, std::chrono::milliseconds deadline = kDeadline);
    ~FolderProbes();

    // The states in the folders' order; returns by the deadline.
    std::vector<FolderState> states(const std::vector<core::Folder>& folders) const;

    // Probes still running (also those whose answer came too late to be used).
    std::size_t outstanding() const;

    struct Shared;

private:
    Probe probe_;
    std::chrono::milliseconds deadline_;
    std::shared_ptr<Shared> shared_;
    mutable core::ThreadGroup threads_;  // last: joined before the members above go
};

// The folders whose last scan stopped before it was through (the disk that
// holds the library filled up); a scan that goes through clears the mark.
// Thread-safe.
class ScanProblems {
public:
    void mark(std::int64_t folder_id);
    void clear(std::int64_t folder_id);
    bool has(std::int64_t folder_id) const;
    // "ok" becomes "error" for a marked folder.
    void apply(std::vector<FolderState>& states) const;

private:
    mutable std::mutex mu_;
    std::vector<std::int64_t> ids_;
};

// The prober of the folder_states command, over folder_state_with.
std::shared_ptr<FolderProbes> standard_folder_probes();
// An empty set of marks, for a new AppState.
std::shared_ptr<ScanProblems> no_scan_problems();

}  // namespace vexlo::app
