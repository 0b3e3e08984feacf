// The anchor of a checked, durable copy job: `cp -r` of the folder, one
// `sync -f` of the disk it went to, then `sha256sum` of every source and every
// copy, as the job hashes each and reads each copy back before it says done.
#pragma once

#include <string>
#include <vector>

namespace vexlo::bench {

inline std::vector<std::string> checked_copy_anchor(const std::string& from, const std::string& to) {
    return {
        "/bin/sh",
        "-c",
        "cp -r -- \"$1\" \"$2\" && sync -f \"$2\" && find \"$1\" \"$2\" -type f -exec sha256sum -- {} + > /dev/null",
        "sh",
        from,
        to};
}

}  // namespace vexlo::bench
