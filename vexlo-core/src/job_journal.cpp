/*
 * Keeps one file per job in a folder: begin writes or replaces the record, end deletes it, and
 * records lists those still present, which are the jobs begun and not yet ended. The text is
 * stored as given, without a check that it is JSON. Names are limited to ASCII letters, digits and
 * hyphens, so a name cannot hold a slash or a dot and lead out of the folder.
 */
#include "vexlo/core/job_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "vexlo/core/file_ops.hpp"
#include "vexlo/core/part_file.hpp"
#include "vexlo/core/unique_fd.hpp"

namespace vexlo::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEnding = ".json";

bool plain(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

Status JobJournal::begin(std::string_view name, std::string_view text) const {
    if (!plain(name)) return fail(VexloError::invalid("a job record needs a plain name"));
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) return fail(VexloError::from_error_code(ec));
    const std::string file = std::string(name) + std::string(kEnding);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // For the name "a1" in process 42 the temporary file is ".a1.json.42.part". The process id
    // keeps two processes from sharing one, and is_part must keep matching this form.
    auto written = write_file_whole(folder_ / file, "." + file + "." + std::to_string(::getpid()) + ".part", bytes,
                                    PartFile::Replace::Update);
    if (!written) return fail(VexloError::from_errno(written.error()));
    return {};
}

Status JobJournal::end(std::string_view name) const {
    if (!plain(name)) return fail(VexloError::invalid("a job record needs a plain name"));
    UniqueFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing folder or record counts as success, so ending a job twice does no harm.
    if (!dir) return errno == ENOENT ? Status{} : fail(VexloError::from_errno(errno));
    const std::string file = std::string(name) + std::string(kEnding);
    if (file_ops().unlink_at(dir.get(), file.c_str()) != 0)
        return errno == ENOENT ? Status{} : fail(VexloError::from_errno(errno));
    // The record is gone for good only once the folder says so.
    if (file_ops().fsync(dir.get()) != 0) return fail(VexloError::from_errno(errno));
    return {};
}

bool JobJournal::is_part(std::string_view name) {
    return name.starts_with(".") && name.ends_with(".part") && name.find(".json.") != std::string_view::npos;
}

std::vector<JobJournal::Record> JobJournal::records() const {
    std::vector<Record> out;
    std::error_code ec;
    // The error_code forms keep the walk from throwing: a missing folder gives an empty list, and
    // an error midway ends the loop with the records read so far.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (!file.ends_with(kEnding) || file.starts_with(".")) continue;
        const std::string name = file.substr(0, file.size() - kEnding.size());
        if (!plain(name) || !it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        out.push_back({name, std::string(std::istreambuf_iterator<char>(in), {})});
    }
    // Directory order is unspecified, so the sort gives callers a stable one.
    std::sort(out.begin(), out.end(), [](const Record& a, const Record& b) { return a.name < b.name; });
    return out;
}

}  // namespace vexlo::core
