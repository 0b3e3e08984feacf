// JobJournal: the records of jobs under way that leave files behind when the
// program is killed (zip extraction, export, keeping imports, the sync-folder
// copy). Each record is one small file "{name}.json" in the journal folder of
// the data folder, on the disk before the job writes anything and removed
// when it ends. A record found at the next start belongs to a run that was
// killed: what it names is tidied (part files swept, work started again).
//
// Thread-safe: jobs of different names may begin and end at once.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::core {

class JobJournal {
public:
    struct Record {
        std::string name;
        std::string text;
    };

    explicit JobJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}

    const std::filesystem::path& folder() const { return folder_; }

    // Writes the record `name` (a plain name of letters, digits and "-")
    // holding `text`, replacing one of that name; synced before it returns.
    Status begin(std::string_view name, std::string_view text) const;
    // Removes the record; one that is not there is no failure.
    Status end(std::string_view name) const;
    // Every record there now, by name; at start, those of earlier runs.
    std::vector<Record> records() const;
    // The name form of a record being written (what a kill then leaves).
    static bool is_part(std::string_view file_name);

private:
    std::filesystem::path folder_;
};

}  // namespace vexlo::core
