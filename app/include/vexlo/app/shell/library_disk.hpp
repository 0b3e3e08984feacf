// The watch over the disk that holds the library. When a write finds that
// disk full (Db::disk_full), or the disk has almost no room left (as at a
// start on a full disk, when no write was made yet), the running scan stops and drops the files it
// had not stored yet, each folder that lost files shows the error state and
// gets its "scan-error", and the notice bar and the activity feed say that
// the disk is full and how much room the library needs; the library can
// still be looked at. Once that much room is free, the writes that waited
// are made (Db::resume_writes) and the notice goes, without a restart.
//
// The loop belongs to one thread: turn() does one round, so the thread runs
// it every second and tests drive it directly. Its inputs are injectable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/app/shell/background.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core {
class Activity;
}

namespace vexlo::app {

class App;
class NoticeBoard;
class ScanProblems;
struct AppState;

// Less free room than this is a full disk, whether or not a write failed yet;
// the reserve asked for to leave that state is at least twice as much.
inline constexpr std::uint64_t kFullBelow = 1024 * 1024;

// The room a file still to be stored takes in the library: its rows, its
// grid thumbnail and its share of the indexes, with margin.
inline constexpr std::uint64_t kRoomPerFile = 64 * 1024;

// The room a library whose scan left `files_left` unstored needs: at least
// its reserve (core::room::reserve, never less than twice kFullBelow).
std::uint64_t room_needed(std::uint64_t reserve, std::uint64_t files_left);

struct LibraryDiskInputs {
    std::function<bool()> full;
    std::function<void()> mark_full;
    std::function<std::optional<std::uint64_t>()> free_space;
    std::function<std::uint64_t()> reserve;
    std::function<core::Status()> resume;
    // Files handed over by scans and not stored yet, and those the full disk refused.
    std::function<std::uint64_t()> files_waiting;
    // Stops the running scan and forgets the files not stored yet; answers
    // the folders that lost files, those the full disk refused included.
    // Called on every round while the disk is full.
    std::function<std::vector<std::int64_t>()> stop_scans;
    std::function<void(std::int64_t folder_id, const std::string& message)> scan_error;
    // Room was made: what failed for want of it may be tried again at once.
    std::function<void()> room_again;
    std::shared_ptr<NoticeBoard> notices;
    std::shared_ptr<core::Activity> activity;
    std::shared_ptr<ScanProblems> problems;

    // The inputs of the running application.
    static LibraryDiskInputs of(App& app, const std::shared_ptr<AppState>& state);
};

inline constexpr const char* kLibraryFullNotice = "library-full";

class LibraryDiskLoop {
public:
    explicit LibraryDiskLoop(LibraryDiskInputs in) : in_(std::move(in)) {}
    void turn();
    bool announced() const { return announced_; }

private:
    void announce();
    void tell_folders(const std::string& scan_text);
    void post(const std::string& text);
    void leave();
    LibraryDiskInputs in_;
    bool announced_ = false;
    std::uint64_t need_ = 0;
    std::string posted_;  // the notice's text
};

// Runs the loop every second on a thread of `bg`.
core::Status start_library_disk_watch(Background& bg, App& app, std::shared_ptr<AppState> state);

}  // namespace vexlo::app
