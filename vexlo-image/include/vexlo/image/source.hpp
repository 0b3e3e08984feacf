// Turning a library path into a readable local file.
//
// Library paths are plain file paths or "cloud://provider/id/name" items of a
// photo library that another program manages. The application installs the
// resolver of the cloud-file cache at start; until then cloud paths fail.
// set_local_resolver may be called at any time; local_file is thread-safe.
#pragma once

#include <functional>
#include <string>

#include "vexlo/core/error.hpp"

namespace vexlo::image {

using LocalResolver = std::function<core::Result<std::string>(const std::string& path, bool original)>;

void set_local_resolver(LocalResolver resolver);

// A plain path comes back unchanged; a cloud path goes to the resolver.
core::Result<std::string> local_file(const std::string& path, bool original);

}  // namespace vexlo::image
