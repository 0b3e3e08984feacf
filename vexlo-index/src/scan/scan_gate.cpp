/*
 * Lets one holder at a time through a shared atomic flag: try_start flips it from false to true or
 * returns nothing, and the guard sets it back when destroyed or assigned over.
 */
#include "vexlo/index/scan/scan_gate.hpp"

namespace vexlo::index::scanner {

ScanGuard& ScanGuard::operator=(ScanGuard&& other) noexcept {
    if (this != &other) {
        if (busy_) busy_->store(false, std::memory_order_release);
        busy_ = std::move(other.busy_);
    }
    return *this;
}

ScanGuard::~ScanGuard() {
    if (busy_) busy_->store(false, std::memory_order_release);
}

std::optional<ScanGuard> ScanGate::try_start() const {
    bool expected = false;
    if (!busy_->compare_exchange_strong(expected, true, std::memory_order_seq_cst)) return std::nullopt;
    return ScanGuard(busy_);
}

}  // namespace vexlo::index::scanner
