// The scan of a library folder that stands for a whole photo library managed
// by another program ("cloud://{provider}"). It asks the provider to list its
// items and stores each as a photo row whose path is the item's cloud path;
// it reads no file, so nothing is downloaded.
//
// Runs on the caller's thread; the provider calls back on that thread. The
// stop flag is read once per item. A stopped scan keeps what it stored and
// marks nothing missing; the first database error ends the listing.
#pragma once

#include <atomic>
#include <cstdint>

#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/error.hpp"
#include "vexlo/index/scan/scanner.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::index::cloudscan {

struct ScanTotals {
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t missing = 0;
    bool stopped = false;
    bool operator==(const ScanTotals&) const = default;
};

core::Result<ScanTotals> scan_library(const Db& db, std::int64_t folder_id, core::cloudlib::Provider& provider,
                                      const std::atomic<bool>& stop, const scanner::OnProgress& on_progress);

}  // namespace vexlo::index::cloudscan
