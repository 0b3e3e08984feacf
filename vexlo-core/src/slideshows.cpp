#include "vexlo/core/slideshows.hpp"

#include "vexlo/core/json.hpp"

namespace vexlo::core {}  // namespace vexlo::core
