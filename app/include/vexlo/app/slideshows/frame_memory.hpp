// Where a window stood before the slideshow moved it to another screen for
// full screen, so that leaving full screen puts it back. One per application
// state, whichever window sends the commands; guarded by its own mutex.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "vexlo/app/shell/window_ops.hpp"

namespace vexlo::app {

class FrameMemory {
public:
    struct Frame {
        WindowPosition position;
        bool maximized = false;
    };
    // Stores the frame only when none is held.
    template <class F>
    void keep_if_empty(F&& read) {
        std::lock_guard lock(mu_);
        if (!frame_) frame_ = read();
    }
    std::optional<Frame> take() {
        std::lock_guard lock(mu_);
        return std::exchange(frame_, std::nullopt);
    }

private:
    std::mutex mu_;
    std::optional<Frame> frame_;
};

}  // namespace vexlo::app
