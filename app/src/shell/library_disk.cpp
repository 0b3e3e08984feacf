/*
 * Watches the disk that holds the library, stops scans when it is full and resumes writing once
 * there is room. A background task calls turn() every second; announced_ records whether the full
 * state has been told, need_ the room asked for, and posted_ the last sentence shown. announce()
 * enters that state and leave() ends it. The loop reaches the app only through the functions in
 * LibraryDiskInputs, which of() binds to the real state.
 */
#include "vexlo/app/shell/library_disk.hpp"

#include <algorithm>
#include <cstdio>

#include "scan/intake.hpp"
#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/scan/folder_states.hpp"
#include "vexlo/app/shell/notices.hpp"
#include "vexlo/app/scan/scan_jobs.hpp"
#include "vexlo/core/activity.hpp"
#include "vexlo/core/disk_room.hpp"
#include "vexlo/image/thumb_service.hpp"
#include "vexlo/index/storage/db.hpp"

namespace vexlo::app {

namespace {

constexpr std::chrono::milliseconds kEvery{1000};

bool scan_task_in_error(const core::Activity& activity) {
    const core::Snapshot s = activity.snapshot();
    return std::any_of(s.tasks.begin(), s.tasks.end(), [](const core::TaskSnapshot& t) {
        return t.kind == core::TaskKind::Scan && t.state == core::RunState::Error;
    });
}

}  // namespace

// With no files left this is the reserve; a long queue raises it to kRoomPerFile for each file.
std::uint64_t room_needed(std::uint64_t reserve, std::uint64_t files_left) {
    return std::max(reserve, files_left * kRoomPerFile);
}

void LibraryDiskLoop::turn() {
    if (!in_.full()) {
        const auto free = in_.free_space();
        // Free space that cannot be read is not taken as a full disk. Below kFullBelow the library
        // is marked full without waiting for a write to fail.
        if (!free || *free >= kFullBelow || !in_.mark_full) {
            if (announced_) leave();
            return;
        }
        in_.mark_full();
    }
    if (!announced_) {
        announce();
    } else {
        // Files refused since: the room asked for grows with them.
        need_ = std::max(need_, room_needed(in_.reserve(), in_.files_waiting()));
        post(core::room::library_full(need_).text());
        tell_folders(core::room::scan_stopped_full(need_).text());
    }
    // The sentence stays in the feed while the disk is full: a scan that
    // ends meanwhile closes the scan task.
    if (in_.activity && !scan_task_in_error(*in_.activity)) {
        const auto notices = in_.notices ? in_.notices->current() : std::vector<Notice>{};
        auto it =
            std::find_if(notices.begin(), notices.end(), [](const Notice& n) { return n.key == kLibraryFullNotice; });
        if (it != notices.end())
            in_.activity->report(
                {core::TaskKind::Scan, core::RunState::Error, 0, std::nullopt, 0, std::nullopt, it->text});
    }
    // The room the notice asked for: less would fill the disk again at once.
    const auto free = in_.free_space();
    // With need_ at 300 and 250 free the scans stay stopped; at 300 writing is tried again,
    // provided the reserve is no higher.
    if (!free || *free < std::max(need_, in_.reserve())) return;
    if (auto resumed = in_.resume(); !resumed) {
        std::fprintf(stderr, "[library] the disk has room again, but the library cannot write yet: %s\n",
                     resumed.error().log_form().c_str());
        // announced_ stays set, so the next turn tries again.
        return;
    }
    leave();
}

void LibraryDiskLoop::announce() {
    announced_ = true;
    // Counted before tell_folders clears the waiting files; afterwards the need would come out too
    // low.
    const std::uint64_t need = room_needed(in_.reserve(), in_.files_waiting());
    need_ = need;
    tell_folders(core::room::scan_stopped_full(need).text());
    post(core::room::library_full(need).text());
}

void LibraryDiskLoop::post(const std::string& text) {
    // turn() calls this every second; an unchanged sentence is not logged or posted again.
    if (text == posted_) return;
    posted_ = text;
    std::fprintf(stderr, "[library] %s\n", text.c_str());
    if (in_.notices) in_.notices->post({kLibraryFullNotice, NoticeKind::Problem, text});
    if (in_.activity)
        in_.activity->report({core::TaskKind::Scan, core::RunState::Error, 0, std::nullopt, 0, std::nullopt, text});
}

// Files keep arriving while the disk is full (a scan started meanwhile, the
// files that were being stored): each folder that loses some is told once.
void LibraryDiskLoop::tell_folders(const std::string& scan_text) {
    for (std::int64_t folder : in_.stop_scans()) {
        // A folder already marked with a problem gets no second error.
        if (in_.problems && in_.problems->has(folder)) continue;
        if (in_.problems) in_.problems->mark(folder);
        in_.scan_error(folder, scan_text);
    }
}

void LibraryDiskLoop::leave() {
    announced_ = false;
    // Forgotten so that the next full disk is announced even if its sentence is the same.
    posted_.clear();
    std::fprintf(stderr, "[library] the disk that holds the library has room again\n");
    if (in_.notices) in_.notices->clear(kLibraryFullNotice);
    if (in_.room_again) in_.room_again();
    // Only a scan task in error is closed; a scan that is running again is left alone.
    if (in_.activity && scan_task_in_error(*in_.activity)) in_.activity->finish(core::TaskKind::Scan);
}

// The functions share ownership of the state, but app is held by reference and must outlive the
// loop.
LibraryDiskInputs LibraryDiskInputs::of(App& app, const std::shared_ptr<AppState>& state) {
    LibraryDiskInputs in;
    in.full = [state] { return state->db.disk_full(); };
    in.mark_full = [state] { state->db.mark_full(); };
    in.free_space = [state] { return core::room::free_bytes(state->db.folder()); };
    in.reserve = [state] { return core::room::reserve(state->db.folder()); };
    in.resume = [state] { return state->db.resume_writes(); };
    in.files_waiting = [state] { return intake::waiting(*state) + state->db.unstored_files(); };
    in.stop_scans = [state] {
        // The folder ids are taken before intake::clear drops the files they come from.
        auto lost = intake::folders_waiting(*state);
        // Taking the unstored files also yields their folders; an id already in the list is not
        // added twice.
        for (std::int64_t id : state->db.take_unstored())
            if (std::find(lost.begin(), lost.end(), id) == lost.end()) lost.push_back(id);
        if (state->scan_gate.is_busy()) state->scan_cancel->store(true, std::memory_order_release);
        intake::clear(*state);
        return lost;
    };
    in.scan_error = [&app](std::int64_t folder, const std::string& message) {
        app.emit("scan-error", core::json::write(ScanErrorEvent{folder, message}));
    };
    // The thumbnails are kept beside the library: those that found no room are made again.
    in.room_again = [state] {
        if (state->thumbs) state->thumbs->forget_all_failures();
    };
    in.notices = state->notices;
    in.activity = state->activity;
    in.problems = state->scan_problems;
    return in;
}

core::Status start_library_disk_watch(Background& bg, App& app, std::shared_ptr<AppState> state) {
    return bg.start("vexlo-disk",
                    [loop = LibraryDiskLoop(LibraryDiskInputs::of(app, state))](const Sleeper& sleep) mutable {
                        run_every(sleep, kEvery, [&] { loop.turn(); });
                    });
}

}  // namespace vexlo::app
