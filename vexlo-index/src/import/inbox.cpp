#include "vexlo/index/import/inbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vexlo/core/unique_fd.hpp"
#include "vexlo/core/text_case.hpp"
#include "vexlo/core/utf8.hpp"
#include "vexlo/index/import/source_store.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/import/sources.hpp"
#include "vexlo/index/import/zip_source.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace vexlo::index::inbox {

namespace fs = std::filesystem;
using core::VexloError;

namespace {

std::optional<std::string> real(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return std::nullopt;
    return std::string(buf);
}

// The canonical form of a path that may no longer exist (its parent must).
std::optional<std::string> canonical_of(const std::string& path) {
    if (auto r = real(path)) return r;
    if (errno != ENOENT) return std::nullopt;
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto parent = real(p.parent_path().string());
    if (!parent) return std::nullopt;
    return *parent == "/" ? "/" + name : *parent + "/" + name;
}

std::optional<std::uint32_t> leading_number(std::string_view name) {
    std::string_view digits = name.substr(0, name.find('-'));
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return n;
}

core::Status remove_children(int dir) {
    core::UniqueFd listing(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!listing) return core::fail(VexloError::from_errno(errno));
    DIR* d = ::fdopendir(listing.get());
    if (!d) return core::fail(VexloError::from_errno(errno));
    listing.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    const int read_err = errno;
    ::closedir(d);
    if (read_err) return core::fail(VexloError::from_errno(read_err));
    for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return core::fail(VexloError::from_errno(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            core::UniqueFd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) return core::fail(VexloError::from_errno(errno));
            if (auto s = remove_children(sub.get()); !s) return s;
        }
        if (::unlinkat(dir, n.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            return core::fail(VexloError::from_errno(errno));
    }
    return {};
}

}  // namespace

core::Result<fs::path> inbox_root(const fs::path& base) {
    const fs::path inbox = base / "inbox";
    std::error_code ec;
    fs::create_directories(inbox, ec);
    if (ec) return core::fail(VexloError::from_error_code(ec));
    if (!fs::is_directory(inbox, ec)) return core::fail(VexloError::from_errno(ENOTDIR));
    return inbox;
}

core::Result<fs::path> new_inbox_dir(const fs::path& inbox, std::string_view archive_name) {
    std::string_view stem = archive_name;
    if (stem.size() >= 4) {
        const std::string_view ext = stem.substr(stem.size() - 4);
        const auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
        if (ext[0] == '.' && lower(ext[1]) == 'z' && lower(ext[2]) == 'i' && lower(ext[3]) == 'p')
            stem.remove_suffix(4);
    }
    const zipsrc::SafeName safe = zipsrc::safe_name(stem);
    std::string folder = safe.path ? *safe.path : "zip";
    for (char& c : folder)
        if (c == '/') c = '_';

    std::uint32_t highest = 0;
    bool any = false;
    std::error_code ec;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto n = leading_number(it->path().filename().string())) {
            highest = std::max(highest, *n);
            any = true;
        }
    }
    if (ec) return core::fail(VexloError::from_error_code(ec));
    const fs::path dir = inbox / fmt::format("{}-{}", any ? std::uint64_t(highest) + 1 : 1, folder);
    if (::mkdir(dir.c_str(), 0777) != 0) return core::fail(VexloError::from_errno(errno));
    return dir;
}

core::Result<std::string> zip_key(const fs::path& archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return core::fail(VexloError::from_errno(errno));
    const std::int64_t ms =
        st.st_mtim.tv_sec < 0 ? 0 : std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const std::string name = core::lower_case(core::lossy_utf8(archive.filename().string()));
    return fmt::format("zip:{}:{}:{}", std::int64_t(st.st_size), ms, name);
}

bool is_in_inbox(const fs::path& inbox, const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
    const auto root = real(inbox.string());
    const auto at = canonical_of(path);
    if (!root || !at) return false;
    return at->size() > root->size() + 1 && at->starts_with(*root) && (*at)[root->size()] == '/';
}

core::Status remove_tree(const fs::path& folder) {
    core::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return {};
        return core::fail(VexloError::from_errno(errno));
    }
    if (auto s = remove_children(dir.get()); !s) return s;
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return core::fail(VexloError::from_errno(errno));
    return {};
}

core::Result<std::vector<std::int64_t>> discard_source(const Db& db, const fs::path& inbox, std::int64_t source_id) {
    auto sources = SourceStore(db).list_sources();
    if (!sources) return core::fail(sources.error());
    const source::SourceInfo* found = nullptr;
    for (const auto& s : *sources)
        if (s.id == source_id) found = &s;
    if (!found) return core::fail(VexloError::invalid("That is not an open source."));
    if (!is_in_inbox(inbox, found->path))
        return core::fail(VexloError::invalid("That is not in the Inbox, so Vexlo will not delete it."));
    if (auto s = remove_tree(found->path); !s)
        return core::fail(
            VexloError::invalid(fmt::format("Some of the Inbox could not be deleted ({}).", s.error().text())));
    return FolderStore(db).remove_source(source_id);
}

core::Result<std::uint64_t> remove_leftovers(const Db& db, const fs::path& inbox) {
    // Without the list of open sources nothing is deleted: their files would go too.
    auto sources = SourceStore(db).list_sources();
    if (!sources) return core::fail(sources.error());
    std::vector<std::string> open;
    for (const auto& s : *sources) {
        if (auto c = canonical_of(s.path)) open.push_back(*c);
        open.push_back(s.path);
    }
    const auto in_use = [&](const std::string& p) {
        const auto c = canonical_of(p);
        for (const std::string& o : open)
            if (o == p || (c && o == *c)) return true;
        return false;
    };
    std::uint64_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec || type != fs::file_type::directory) {
            ec.clear();
            continue;  // files and links in the Inbox are left alone
        }
        const std::string p = it->path().string();
        if (in_use(p)) continue;
        if (auto s = remove_tree(p); !s) return core::fail(s.error());
        ++removed;
    }
    if (ec) return core::fail(VexloError::from_error_code(ec));
    return removed;
}

core::Result<std::uint64_t> free_space(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return core::fail(core::VexloError::invalid("the path has a NUL in it"));
    fs::path at = path;
    std::error_code ec;
    while (at.has_parent_path() && at.parent_path() != at && !fs::is_directory(at, ec)) at = at.parent_path();
    struct statvfs st {};
    if (::statvfs(at.c_str(), &st) != 0) return core::fail(core::VexloError::from_errno(errno));
    return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

}  // namespace vexlo::index::inbox
