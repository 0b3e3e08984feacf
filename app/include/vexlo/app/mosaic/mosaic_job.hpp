// MosaicJob: the one mosaic job of the application (indexing tile photos or
// building the full picture), shared through AppState. Its fields are
// individual atomics and `busy` is the gate: an atomic exchange lets only one
// job start. The folders never change after set-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace vexlo::app {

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
};

}  // namespace vexlo::app
