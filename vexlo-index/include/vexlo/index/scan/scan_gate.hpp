// ScanGate: lets one library scan job run at a time.
//
// Copies share one flag. try_start takes the gate with a compare-and-swap and
// hands out a ScanGuard, whose destruction frees it again. Lock-free and safe
// to use from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace vexlo::index::scanner {

class ScanGuard {
public:
    explicit ScanGuard(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
    ScanGuard(ScanGuard&& other) noexcept = default;
    ScanGuard& operator=(ScanGuard&& other) noexcept;
    ScanGuard(const ScanGuard&) = delete;
    ScanGuard& operator=(const ScanGuard&) = delete;
    ~ScanGuard();

private:
    std::shared_ptr<std::atomic<bool>> busy_;
};

class ScanGate {
public:
    ScanGate() : busy_(std::make_shared<std::atomic<bool>>(false)) {}

    bool is_busy() const { return busy_->load(std::memory_order_acquire); }

    // A guard when the gate was free; none while a job holds it.
    std::optional<ScanGuard> try_start() const;

private:
    std::shared_ptr<std::atomic<bool>> busy_;
};

}  // namespace vexlo::index::scanner
