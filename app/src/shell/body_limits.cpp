/*
 * Refuses a body larger than the limit for its kind with a text naming both sizes; exactly the
 * limit still passes.
 */
#include "vexlo/app/shell/body_limits.hpp"

#include <fmt/format.h>

namespace vexlo::app {

std::optional<std::string> oversized_body(std::size_t bytes, bool raw) {
    const std::size_t limit = body_limit(raw);
    if (bytes <= limit) return std::nullopt;
    return fmt::format("Too much was sent at once: {:.1f} MB, where at most {} MB is taken.",
                       double(bytes) / double(1u << 20), limit >> 20);
}

}  // namespace vexlo::app
