#include "vexlo/image/source.hpp"

#include <mutex>

namespace vexlo::image {

namespace {
std::mutex g_mutex;
LocalResolver g_resolver;
}  // namespace

void set_local_resolver(LocalResolver resolver) {
    std::lock_guard lock(g_mutex);
    g_resolver = std::move(resolver);
}

core::Result<std::string> local_file(const std::string& path, bool original) {
    if (!path.starts_with("cloud://")) return path;
    LocalResolver resolver;
    {
        std::lock_guard lock(g_mutex);
        // Copied under the lock but called after it, so a resolver may itself call
        // set_local_resolver without deadlock.
        resolver = g_resolver;
    }
    if (!resolver) return core::fail(core::VexloError::invalid("the cloud cache is not set up"));
    return resolver(path, original);
}

}  // namespace vexlo::image
