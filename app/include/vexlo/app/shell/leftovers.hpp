// What Vexlo's own writers leave behind when the program is killed in the
// middle of a write: temporaries beside thumbnails, posters, face crops, map
// tiles, cloud-cache files and job records. They are removed once after each
// start. (Part files of jobs in the user's folders go by their job's record:
// job_records.hpp.)
//
// Only those writers' own name forms are touched, only regular files that
// have not changed for a minute (a writer at work keeps its file fresh), and
// no symbolic link is followed. A user's own files there stay.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

class Background;

using OwnName = bool (*)(std::string_view file_name);

struct LeftoverFolder {
    std::filesystem::path folder;
    OwnName own;
};

// The folders of the data folder that writers leave temporaries in, each with
// its writer's name form.
std::vector<LeftoverFolder> leftover_folders(const std::filesystem::path& data_dir);

// Removes, anywhere below the folder, the regular files of the name form
// whose last change lies at least `min_age` back; the number removed.
std::uint64_t remove_leftovers(const LeftoverFolder& where, std::chrono::seconds min_age);

// Starts the one sweep over every leftover folder on a background thread;
// logs one line when anything was removed.
core::Status start_leftover_sweep(Background& bg, std::filesystem::path data_dir);

}  // namespace vexlo::app
