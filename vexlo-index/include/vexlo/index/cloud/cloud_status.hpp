// Cloud-drive files: which cloud drive a path belongs to, whether a file is
// kept online only, and one process-wide meter of the files the program is
// waiting for, so that waiting shows as its own task and not as slow work.
//
// Linux has no online-only placeholder bit: is_online_only answers false, so
// watch() never registers anything here; watch_with() lets a caller supply
// its own test. The meter's one mutex is held only for the bookkeeping, never
// while a file is read; any thread may watch, end a watch or take a snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"

namespace vexlo::index::cloud {

namespace fs = std::filesystem;

// Source names.
inline constexpr std::string_view kOneDrive = "onedrive";
inline constexpr std::string_view kICloud = "icloud";
inline constexpr std::string_view kGoogleDrive = "google_drive";
inline constexpr std::string_view kOther = "other";

struct WaitingFile {
    std::string name;
    std::string_view source;
    std::uint64_t size = 0;
    std::uint64_t waited_ms = 0;
};

struct CloudCounts {
    std::vector<WaitingFile> waiting;  // largest first, then longest waiting first
    std::uint64_t found = 0;
    std::uint64_t arrived = 0;
    std::uint64_t bytes_found = 0;
    std::uint64_t bytes_arrived = 0;
    std::uint64_t longest_wait_ms = 0;
    std::uint64_t waiting_now = 0;
    std::uint64_t longest_waiting_ms = 0;
    std::uint64_t bytes_read = 0;
};

// The cloud state of one file, for the command that shows it.
struct CloudFile {
    std::string_view source;
    bool online_only = false;
    std::optional<std::string> problem;
};
VEXLO_RECORD(CloudFile, "CloudFile", source, online_only, problem)

class CloudMeter {
public:
    // Registers a wait; a path already waited for shares its entry.
    std::uint64_t found_at(const fs::path& path, std::string name, std::string_view source, std::uint64_t size);
    // Ends one watch of that id; the file arrives when its last watch ends.
    void arrived(std::uint64_t id, std::uint64_t size, std::uint64_t waited_ms);
    void add_bytes_read(std::uint64_t bytes);
    CloudCounts snapshot() const;

private:
    struct Waiting {
        std::string name;
        fs::path path;
        std::chrono::steady_clock::time_point since;
        std::string_view source;
        std::uint64_t id = 0;
        std::uint64_t size = 0;
        std::uint32_t watchers = 1;
    };
    mutable std::mutex mutex_;
    std::vector<Waiting> entries_;
    CloudCounts totals_;
    std::uint64_t last_id_ = 0;
};

// Guard of one watched file; ending it reports the arrival.
class Wait {
public:
    Wait(CloudMeter& meter, std::uint64_t id, std::uint64_t size)
        : meter_(&meter), id_(id), size_(size), start_(std::chrono::steady_clock::now()) {}
    Wait(Wait&& other) noexcept : meter_(other.meter_), id_(other.id_), size_(other.size_), start_(other.start_) {
        other.meter_ = nullptr;
    }
    Wait& operator=(Wait&&) = delete;
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    ~Wait();

    std::uint64_t id() const { return id_; }

private:
    CloudMeter* meter_;
    std::uint64_t id_;
    std::uint64_t size_;
    std::chrono::steady_clock::time_point start_;
};

using OnlineOnlyTest = std::function<bool(const fs::path&)>;

bool is_online_only(const fs::path& path);
std::string_view source_of(const fs::path& path);
CloudMeter& meter();
std::optional<Wait> watch(const fs::path& path);
std::optional<Wait> watch_with(CloudMeter& meter, const fs::path& path, const OnlineOnlyTest& test);
// None for an ordinary local file.
std::optional<CloudFile> describe(const fs::path& path);

}  // namespace vexlo::index::cloud
