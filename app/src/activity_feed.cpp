/*
 * Turns scan counters into task updates and hands updates to the activity. While nothing has been
 * counted for indexing, the scan gives one running Scan entry; after that Scan is reported as done
 * and a Read entry counts the files.
 */
#include "vexlo/app/activity_feed.hpp"

namespace vexlo::app::activity_feed {

using core::RunState;
using core::TaskKind;
using core::TaskUpdate;

void apply(core::Activity& activity, std::vector<TaskUpdate> updates) {
    for (const TaskUpdate& u : updates) {
        if (u.state == RunState::Done)
            activity.finish_with(u);
        else
            activity.report(u);
    }
}

std::vector<TaskUpdate> from_scan(const index::scanner::ScanProgress& p, std::uint64_t cloud_bytes_read) {
    std::vector<TaskUpdate> out;
    if (p.to_index != 0) {
        TaskUpdate scan;
        scan.kind = TaskKind::Scan;
        scan.state = RunState::Done;
        scan.done = p.seen;
        scan.total = p.seen;
        out.push_back(scan);
        TaskUpdate read;
        read.kind = TaskKind::Read;
        // With 10 of 40 indexed, Read is Running; at 40 of 40 it is Done, which apply() passes to
        // finish_with.
        read.state = p.indexed < p.to_index ? RunState::Running : RunState::Done;
        read.done = p.indexed;
        read.total = p.to_index;
        read.bytes_done = cloud_bytes_read;
        out.push_back(read);
        return out;
    }
    TaskUpdate scan;
    scan.kind = TaskKind::Scan;
    scan.state = RunState::Running;
    scan.done = p.seen;
    if (!p.place.empty()) scan.note = "Looking in " + p.place;
    out.push_back(scan);
    return out;
}

}  // namespace vexlo::app::activity_feed
