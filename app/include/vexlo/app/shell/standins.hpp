// Stand-ins for the services of subsystems that are not built yet. Each keeps
// the name and the few operations the shell uses, so that AppState and the
// set-up hook keep their final shape; each is replaced by the real service
// when its library lands.
//
// Thread-safety: as each real service promises (every type here is safe to
// share between threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/app/mosaic/mosaic_job.hpp"
#include "vexlo/index/import/copier.hpp"

namespace vexlo::app {

using CopyJob = index::copier::CopyJob;

// Managed state of the search feature.
struct FindState {
    std::mutex mu;
};
struct FindJob {
    double secs_per_picture = 0.4;
};

}  // namespace vexlo::app
