// AutoScan: keeps the library current without the user asking. Every local
// library folder is watched recursively (FsWatcher); once a folder's contents
// changed and then stayed quiet for the quiet time, a scan of it is requested.
// Folders on network file systems are not watched but rescanned every period
// set with set_network_period (never while none is set); cloud-library
// folders are left alone. Paths the program is about to write itself are
// announced with ignore() and their events are dropped for 60 s.
//
// One worker thread owns the watchers, the pending changes and the timers; it
// re-reads the folder list at most once per list gap. Watch handlers run on
// the notification thread and only send messages and read the ignored paths.
// A folder that the system's watch limit allowed only partly is kept as it is
// and walked again no sooner than kPartialRetry later, never on every re-read.
//
// Thread-safety: ignore, set_network_period and stop may be called from any
// thread. The scan callback is called on the worker thread. Destroying an
// AutoScan stops and joins the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::app {

// The paths the program writes itself, by their key form, with the time each was announced.
class Ignored {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kKeep{60};

    // The key of a path: backslashes as slashes, lower case (ASCII), without a leading "//?/".
    static std::string normal(std::string_view path);

    void record(std::string_view path, Clock::time_point now = Clock::now());
    // True when every path's key was announced less than 60 s ago; drops older entries.
    bool all_ignored(const std::vector<std::string>& paths, Clock::time_point now = Clock::now());

private:
    void expire(Clock::time_point now);
    std::mutex mu_;
    std::map<std::string, Clock::time_point> entries_;
};

// Whether a changed path could concern the library: a photo or video by its
// extension, or a name without extension (a folder, most often).
bool path_of_interest(std::string_view path);

struct AutoScan {
public:
    using NetworkTest = std::function<bool(const std::string& path)>;
    using ScanCallback = std::function<void(std::vector<std::int64_t> folder_ids)>;
    using Duration = std::chrono::milliseconds;
    static constexpr std::chrono::minutes kPartialRetry{10};

    // The set-up passes is_network_path, request_scan, 3 s, 1 s and 5 s.
    // watch_limit > 0 caps the folders watched below the system's limit (for tests).
    // A worker thread the system refuses is an error; a change watcher the
    // system refuses is logged once and the network rescans go on without it.
    static core::Result<std::shared_ptr<AutoScan>> start(index::Db db, NetworkTest network_test, ScanCallback scan,
                                                         Duration quiet, Duration message_wait, Duration list_gap,
                                                         std::size_t watch_limit = 0);
    ~AutoScan();
    AutoScan(const AutoScan&) = delete;
    AutoScan& operator=(const AutoScan&) = delete;

    void ignore(std::string_view path);
    // Rescans of network folders every period; none turns them off.
    void set_network_period(std::optional<Duration> period);
    // Stops and joins the worker; later calls do nothing.
    void stop();

    // The ids of the folders watched at the last folder-list re-read, how many
    // folder watches were made so far, and how many re-reads were done (for
    // tests and diagnostics).
    std::vector<std::int64_t> watched() const;
    std::uint64_t watches_made() const;
    std::uint64_t rereads() const;

    struct Channel;
    struct Worker;

private:
    AutoScan() = default;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<Ignored> ignored_;
    std::mutex worker_mu_;
    std::thread worker_;
};

}  // namespace vexlo::app
