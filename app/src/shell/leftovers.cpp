/*
 * Removes temporary files that interrupted writes left in the data folder. A background task goes
 * once through a fixed list that pairs each folder with the test for its temporary names, and logs
 * the total if anything was removed.
 */
#include "vexlo/app/shell/leftovers.hpp"

#include <cstdio>
#include <ctime>
#include <string>

#include "vexlo/app/shell/background.hpp"
#include "vexlo/core/cloudlib.hpp"
#include "vexlo/core/job_journal.hpp"
#include "vexlo/core/sweep.hpp"
#include "vexlo/image/files.hpp"

namespace vexlo::app {

namespace fs = std::filesystem;

// Each test must recognise the names used by whatever writes to that folder.
std::vector<LeftoverFolder> leftover_folders(const fs::path& data_dir) {
    const OwnName image_writer = image::files::is_write_temporary;
    return {
        {data_dir / "thumbs", image_writer},
        {data_dir / "posters", image_writer},
        {data_dir / "faces", image_writer},
        {data_dir / "tiles", image_writer},
        {data_dir / "cloud-cache", core::cloudlib::is_part_file},
        {data_dir / "jobs", core::JobJournal::is_part},
    };
}

std::uint64_t remove_leftovers(const LeftoverFolder& where, std::chrono::seconds min_age) {
    // The cutoff is now minus min_age: at time 1000 with 60 seconds it is 940. This spares files
    // that may still be being written.
    return core::sweep_files(where.folder, where.own, std::time(nullptr) - std::time_t(min_age.count()));
}

core::Status start_leftover_sweep(Background& bg, fs::path data_dir) {
    return bg.start("vexlo-leftovers", [data_dir = std::move(data_dir)](const Sleeper&) {
        std::uint64_t removed = 0;
        for (const auto& where : leftover_folders(data_dir))
            removed += remove_leftovers(where, std::chrono::minutes(1));
        if (removed != 0)
            std::fprintf(stderr, "[cleanup] %llu temporary files of interrupted writes removed\n",
                         static_cast<unsigned long long>(removed));
    });
}

}  // namespace vexlo::app
