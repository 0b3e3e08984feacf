// MosaicJob: the one mosaic job of the application (indexing tile photos or
// building the full picture), shared through AppState. Its fields are
// individual atomics and `busy` is the gate: an atomic exchange lets only one
// job start. The folders never change after set-up. The target's cell
// colours of the latest draft are kept under their own mutex, so that a new
// gap or blend redraws without decoding the target again.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vexlo::app {

// The cell colours of one target (photo, focus, zoom and grid), by its key.
struct TargetColours {
    std::mutex mu;
    std::string key;
    std::vector<std::array<std::uint8_t, 3>> colours;
    std::uint64_t decodes = 0;
};

struct MosaicJob {
    MosaicJob(std::filesystem::path mosaic, std::filesystem::path thumbs)
        : mosaic_dir(std::move(mosaic)), thumbs_dir(std::move(thumbs)) {}

    const std::filesystem::path mosaic_dir;  // the built mosaic's files
    const std::filesystem::path thumbs_dir;  // the thumbnail cache, for indexing
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> cancel{false};
    std::atomic<std::uint8_t> phase{0};  // 0 idle, 1 indexing, 2 building
    TargetColours targets;
};

}  // namespace vexlo::app
