/*
 * Works out what kind of storage a path lies on, and lists removable volumes, other drives and
 * OneDrive folders. The mount table is parsed into a list of mounts, and questions about a path
 * are answered by the mount that holds it. Most lookups come in pairs: one takes its mounts,
 * folders or environment as arguments, the other fills them in from the running system. Failures
 * to read something give empty or negative answers, not errors.
 */
#include "vexlo/app/scan/drives.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "vexlo/core/utf8.hpp"

namespace vexlo::app::drives {

namespace fs = std::filesystem;

namespace {

// The kernel writes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits give one byte: \040 is 0, 4 and 0, so 4 << 3 = 32, a space. A
        // backslash without three such digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out.push_back(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of spaces count as one separator. The pieces are views into `line`, so its text must
// outlive them.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// True when `point` is `path` or one of its parent folders.
bool covers(std::string_view point, std::string_view path) {
    // The root needs its own case: the test below wants a slash right after the point, and in
    // "/home" that place holds an "h".
    if (point == "/") return !path.empty() && path.front() == '/';
    if (path.size() < point.size() || path.compare(0, point.size(), point) != 0) return false;
    // The slash check stops /mnt/a from covering /mnt/ab.
    return path.size() == point.size() || path[point.size()] == '/';
}

// Works on the text alone and follows no links: /a/b/../c/ becomes /a/c. Mount points carry no
// trailing slash, so it is cut here too, except from "/" itself.
std::string normal_text(const fs::path& path) {
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
    std::string text = abs.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

Mounts Mounts::parse(std::string_view text) {
    Mounts out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        // Split before unescaping, or a mount point with a space in its name would fall into two
        // fields.
        auto fields = split_spaces(text.substr(pos, end - pos));
        pos = end + 1;
        // id parent major:minor root point options [optional...] - type source super-options
        if (fields.size() < 7) continue;
        // The number of optional fields varies, so the type is found from the dash. In "36 25 8:17
        // / /mnt/My\040Card rw shared:1 - vfat /dev/sdb1 rw" the point is field 4, the dash field
        // 7 and the type field 8.
        auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
        if (dash == fields.end() || dash + 1 == fields.end()) continue;
        std::string point = unescape(fields[4]);
        if (point.empty() || point.front() != '/') continue;
        // The mount's own options, then the file system's: either may say read-only.
        const auto says_ro = [](std::string_view options) {
            for (std::size_t at = 0; at <= options.size();) {
                const std::size_t stop = std::min(options.find(',', at), options.size());
                // Whole options are compared, so "errors=remount-ro" does not count as read-only.
                if (options.substr(at, stop - at) == "ro") return true;
                at = stop + 1;
            }
            return false;
        };
        const bool ro = says_ro(fields[5]) || (dash + 3 < fields.end() && says_ro(*(dash + 3)));
        out.mounts.push_back({std::move(point), std::string(*(dash + 1)), ro});
    }
    return out;
}

Mounts Mounts::read(const fs::path& mountinfo) {
    std::ifstream in(mountinfo, std::ios::binary);
    // An unreadable table gives no mounts, and then no path counts as being on a network.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

Mounts Mounts::system() { return read("/proc/self/mountinfo"); }

// The deepest mount wins: with "/" and "/mnt/nas" mounted, /mnt/nas/a belongs to the second. On
// equal length the later one wins (>=), since it hides the earlier. The pointer leads into
// `mounts` and is good only while that vector is unchanged. Null means nothing covers the path.
const Mount* Mounts::holding(std::string_view path) const {
    const Mount* best = nullptr;
    for (const Mount& m : mounts)
        if (covers(m.point, path) && (!best || m.point.size() >= best->point.size())) best = &m;
    return best;
}

bool Mounts::is_point(std::string_view path) const {
    return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& m) { return m.point == path; });
}

bool is_network_type(std::string_view t) {
    for (std::string_view n :
         {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "webdav", "davfs", "ftp", "fuse.sshfs", "fuse.curlftpfs"})
        if (t == n) return true;
    return false;
}

bool is_network_path(const Mounts& mounts, const fs::path& path) {
    if (path.empty()) return false;
    const std::string text = normal_text(path);
    // The plain text is tried first, as it needs no disk access; canonical below has to visit the
    // path, which can take long on a share that does not answer.
    if (const Mount* m = mounts.holding(text); m && is_network_type(m->type)) return true;
    std::error_code ec;
    // Catches a link on a local disk that leads to a share, such as ~/pics pointing to
    // /mnt/nas/pics. A path that does not exist cannot be resolved and counts as local.
    fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const std::string real_text = normal_text(real);
    if (real_text == text) return false;
    const Mount* m = mounts.holding(real_text);
    return m && is_network_type(m->type);
}

bool is_network_path(const fs::path& path) { return is_network_path(Mounts::system(), path); }

std::vector<std::string> volume_folders() {
    std::string user;
    if (const char* u = std::getenv("USER"); u && *u) {
        user = u;
    } else {
        // The reentrant form: folder states are read on several threads at once,
        // and getpwuid's one static record would be shared by them.
        passwd record{};
        passwd* pw = nullptr;
        // The record's strings point into this buffer, so the name is copied out before it goes.
        // If the record does not fit, the call fails and the name stays empty.
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &pw) == 0 && pw && pw->pw_name)
            user = pw->pw_name;
    }
    // The name becomes part of a path, so one with a slash, or "." or "..", would lead to some
    // other folder. Without a usable name there are no volume folders.
    if (user.empty() || user.find('/') != std::string::npos || user == "." || user == "..") return {};
    return {"/media/" + user, "/run/media/" + user};
}

std::vector<Removable> removable_roots(const Mounts& mounts, const std::vector<std::string>& folders) {
    std::vector<Removable> out;
    for (const Mount& m : mounts.mounts) {
        const fs::path point(m.point);
        const std::string parent = point.parent_path().string();
        // Only direct children count: with /media/u in `folders`, /media/u/CARD is taken and
        // /media/u/CARD/sub is not.
        if (m.point == "/" || std::find(folders.begin(), folders.end(), parent) == folders.end()) continue;
        if (std::any_of(out.begin(), out.end(), [&](const Removable& r) { return r.path == m.point; })) continue;
        // A later mount over the same point decides the type.
        const Mount* top = mounts.holding(m.point);
        if (!top || is_network_type(top->type)) continue;
        Removable r;
        r.path = m.point;
        r.label = point.filename().string();
        // Built from the folder name alone, so the key is the same under /media/u and
        // /run/media/u.
        r.key = "vol:" + r.label;
        std::error_code ec;
        // Cameras keep their pictures in DCIM, so its presence marks a card. A read error counts
        // as no card.
        r.card = fs::is_directory(point / "DCIM", ec);
        out.push_back(std::move(r));
    }
    std::sort(out.begin(), out.end(), [](const Removable& a, const Removable& b) { return a.path < b.path; });
    return out;
}

std::vector<Removable> removable_roots() { return removable_roots(Mounts::system(), volume_folders()); }

// Goes by the spelling of the path and asks neither disk nor mount table, so it also answers for a
// volume that is not plugged in.
std::optional<VolumeRoot> removable_root(std::string_view path, const std::vector<std::string>& folders) {
    if (path.size() < 2) return std::nullopt;
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (is_letter(path[0]) && path[1] == ':') {
        // The letter is put in upper case so that e:\pics and E:\pics give the same root, E:\,
        // labelled "drive E:".
        const char letter = char(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
        return VolumeRoot{std::string{letter, ':', '\\'}, std::string("drive ") + letter + ":"};
    }
    if (path.substr(0, 2) == "\\\\") {
        std::vector<std::string_view> parts;
        std::size_t i = 2;
        // Takes server and share: \\nas\photos\2024 gives \\nas\photos. A server name alone is no
        // root.
        while (i <= path.size() && parts.size() < 2) {
            std::size_t end = path.find('\\', i);
            if (end == std::string_view::npos) end = path.size();
            if (end > i) parts.push_back(path.substr(i, end - i));
            i = end + 1;
        }
        if (parts.size() < 2) return std::nullopt;
        std::string root = "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
        return VolumeRoot{root, root};
    }
    for (const std::string& folder : folders) {
        // The path must go on past the folder and a slash: /media/u/CARD/DCIM/1.jpg gives
        // /media/u/CARD, while /media/u and /media/user2/CARD do not match /media/u.
        if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
            path[folder.size()] != '/')
            continue;
        std::string_view rest = path.substr(folder.size() + 1);
        std::string_view component = rest.substr(0, rest.find('/'));
        if (component.empty()) continue;
        return VolumeRoot{folder + "/" + std::string(component), "\"" + std::string(component) + "\""};
    }
    return std::nullopt;
}

std::optional<VolumeRoot> removable_root(std::string_view path) { return removable_root(path, volume_folders()); }

// Tells mounts made by the system from drives that hold a user's files. squashfs and erofs count
// only when mounted read-only, as with packaged application images.
bool is_system_mount(const Mount& m) {
    for (std::string_view t :
         {"proc",   "sysfs",       "tmpfs",    "devtmpfs", "devpts",   "cgroup",     "cgroup2", "securityfs",
          "pstore", "bpf",         "debugfs",  "tracefs",  "configfs", "fusectl",    "mqueue",  "hugetlbfs",
          "autofs", "binfmt_misc", "efivarfs", "nsfs",     "ramfs",    "rpc_pipefs", "overlay"})
        if (m.type == t) return true;
    return m.read_only && (m.type == "squashfs" || m.type == "erofs");
}

std::vector<std::string> drive_folders() {
    std::vector<std::string> out = volume_folders();
    out.emplace_back("/mnt");
    return out;
}

// Unlike removable_roots, this also accepts a mount on one of the folders itself, such as a disk
// mounted straight on /mnt.
std::vector<DriveRoot> other_drives(const Mounts& mounts, const std::vector<std::string>& folders) {
    std::vector<DriveRoot> out;
    const auto in_folders = [&](const std::string& point) {
        const std::string parent = fs::path(point).parent_path().string();
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::string& f) { return f == point || f == parent; });
    };
    for (const Mount& m : mounts.mounts) {
        if (m.point == "/" || !in_folders(m.point)) continue;
        if (std::any_of(out.begin(), out.end(), [&](const DriveRoot& r) { return r.path == m.point; })) continue;
        // A later mount over the same point decides what it is.
        const Mount* top = mounts.holding(m.point);
        if (!top || top->point != m.point || is_network_type(top->type) || is_system_mount(*top)) continue;
        out.push_back({m.point, false});
    }
    std::sort(out.begin(), out.end(), [](const DriveRoot& a, const DriveRoot& b) { return a.path < b.path; });
    return out;
}

std::vector<DriveRoot> other_drives() { return other_drives(Mounts::system(), drive_folders()); }

std::optional<std::string> volume_label(const std::string& drive_root) {
    const fs::path p(drive_root);
    const auto folders = drive_folders();
    // A folder that merely holds mounts, like /mnt, has no label of its own, and neither has "/",
    // which has no last part. drive_name then shows the whole path.
    if (!p.has_filename() || std::find(folders.begin(), folders.end(), drive_root) != folders.end())
        return std::nullopt;
    return core::lossy_utf8(p.filename().string());
}

std::string drive_name(const DriveRoot& root) {
    if (root.path.empty()) return "?";
    return volume_label(root.path).value_or(core::lossy_utf8(root.path));
}

// Lookups go through a function so that callers can supply their own variables. An unset variable
// gives nullopt, an empty one an empty string.
Env process_env() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

std::vector<std::string> onedrive_in_cloud_storage(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("OneDrive", 0) != 0) continue;
        std::error_code type_ec;
        if (!entry.is_directory(type_ec)) continue;
        out.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the result the same from call to call.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::vector<std::string> variables(const Env& env, std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names)
        if (auto v = env(name); v && !v->empty()) out.push_back(*v);
    return out;
}

// The place where macOS keeps the folders of cloud services. It is not checked here; where it is
// missing, the listing comes back empty.
std::optional<fs::path> cloud_storage(const Env& env) {
    auto home = env("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / "Library" / "CloudStorage";
}

}  // namespace

std::vector<std::string> onedrive_folders(const Env& env) {
    std::vector<std::string> all = variables(env, {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"});
    if (auto storage = cloud_storage(env))
        for (std::string& f : onedrive_in_cloud_storage(*storage)) all.push_back(std::move(f));
    std::vector<std::string> out;
    for (std::string& f : all)
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
    return out;
}

std::vector<std::string> onedrive_folders() { return onedrive_folders(process_env()); }

// OneDriveCommercial is left out, and from the macOS folder only the exact name OneDrive-Personal
// is taken. The consumer variable comes first. Repeats are not removed, so one path can appear
// twice when both variables name it.
std::vector<std::string> personal_onedrive_folders(const Env& env) {
    std::vector<std::string> out = variables(env, {"OneDriveConsumer", "OneDrive"});
    if (auto storage = cloud_storage(env))
        for (std::string& f : onedrive_in_cloud_storage(*storage))
            if (fs::path(f).filename() == "OneDrive-Personal") out.push_back(std::move(f));
    return out;
}

std::vector<std::string> personal_onedrive_folders() { return personal_onedrive_folders(process_env()); }

}  // namespace vexlo::app::drives
