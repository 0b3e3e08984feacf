// The activity feed: turns what background jobs report into task updates of
// the activity registry. Plain functions; safe from any thread (the registry
// guards itself).
#pragma once

#include <cstdint>
#include <vector>

#include "vexlo/core/activity.hpp"
#include "vexlo/index/scanner.hpp"

namespace vexlo::app::activity_feed {

// Hands each update to the registry in order: a done update closes its task,
// any other is reported as progress.
void apply(core::Activity& activity, std::vector<core::TaskUpdate> updates);

// The scan and read tasks of a library scan from one progress record and the
// cloud bytes read so far.
std::vector<core::TaskUpdate> from_scan(const index::scanner::ScanProgress& progress, std::uint64_t cloud_bytes_read);

}  // namespace vexlo::app::activity_feed
