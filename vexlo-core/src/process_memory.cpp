/*
 * Reads the process's resident memory from Linux's /proc and tunes how glibc hands out large
 * blocks. The parser takes the text as an argument, so it works without the real file.
 */
#include "vexlo/core/process_memory.hpp"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace vexlo::core::process {

// Turns a line such as "VmRSS:  2048 kB" into 2.0 MB, and puts the resident size in both fields. A
// missing line or an unreadable number gives nullopt.
std::optional<MemoryUse> memory_from_status(std::string_view status) {
    constexpr std::string_view key = "VmRSS:";
    std::size_t at = 0;
    while (at < status.size()) {
        std::size_t end = status.find('\n', at);
        if (end == std::string_view::npos) end = status.size();
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kb = 0;
        // from_chars does not skip leading blanks, hence the trimming above, and it stops at the
        // first non-digit, which leaves the unit unread.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), kb);
        if (ec != std::errc() || ptr == line.data()) return std::nullopt;
        const double mb = static_cast<double>(kb) / 1024.0;
        return MemoryUse{mb, mb};
    }
    return std::nullopt;
}

std::optional<MemoryUse> memory() {
    std::ifstream in("/proc/self/status");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return memory_from_status(text.str());
}

// Blocks of at least the threshold get their own mapping, which goes back to the system when
// freed.
void map_large_blocks_directly() {
    // Setting the threshold also stops glibc from raising it after each
    // freed mapping; 1 MiB is well inside the values it accepts.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace vexlo::core::process
