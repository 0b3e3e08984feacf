// View-only links on the cloud drive: an item already in the user's OneDrive
// folder is linked where it is; anything else is uploaded into the share
// folder first (one request up to 4 MiB, else an upload session in 10 MiB
// chunks, retried on transport failures, 429 and 5xx) and the file, or the
// job's folder for several items, is linked.
//
// Thread-safety: a link job runs on one thread; two jobs may run at once on
// one Connection and then share its stop flag (the later start clears it).
// A Sender belongs to one job.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::app::graph {

class Connection;
class Clock;

inline constexpr std::size_t kMostLinked = 100;
inline constexpr std::uint64_t kOneRequestMost = 4194304;  // 4 MiB
inline constexpr std::uint64_t kChunkBytes = 10485760;     // 10 MiB

// The payload of "share-link-progress".
struct Progress {
    std::string phase;  // "looking", "uploading" or "linking"
    std::string file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    double mbps = 0;
};
VEXLO_RECORD(Progress, "ShareLinkProgress", phase, file, done, total, mbps)

using ProgressSink = std::function<void(const Progress&)>;

// The progress of one job: bytes of finished files, plus those of the file under way.
class Sender {
public:
    Sender(std::uint64_t total, ProgressSink sink, const Clock& clock);
    void say(std::string_view phase, std::string_view file, std::uint64_t extra) const;
    void finished(std::uint64_t bytes) { finished_ += bytes; }

private:
    std::uint64_t total_;
    std::uint64_t finished_ = 0;
    ProgressSink sink_;
    const Clock& clock_;
    std::chrono::steady_clock::time_point start_;
};

// The file's path below the folder (letter case aside, "\" read as "/"), or none.
std::optional<std::string> relative_in(std::string_view folder, std::string_view file);

// Uploads one file into the drive folder; answers the new item's id.
core::Result<std::string> upload_file(Connection& c, Sender& sender, const std::filesystem::path& path,
                                      std::string_view drive_folder);
// An anonymous view link to the drive item.
core::Result<std::string> create_link(Connection& c, std::string_view id);

// "Vexlo 2024-03-09 14.05.00": the folder of a several-item job, by the UTC time of its start.
std::string job_folder_name(std::chrono::system_clock::time_point started);

struct LinkJob {
    std::vector<std::string> paths;             // existing local files, in order
    std::vector<std::string> onedrive_folders;  // the user's personal OneDrive folders
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    ProgressSink progress;
};
// The link to the job's items; clears the stop flag first.
core::Result<std::string> make_link(Connection& c, const LinkJob& job);

}  // namespace vexlo::app::graph
