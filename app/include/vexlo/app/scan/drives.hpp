// Drives: small probes of the mounted file systems that the import, the folder
// states, the scan error sentences and the auto-scan share. Which volumes can
// be imported from (camera cards marked), the root and display name of the
// volume a path lies on, whether a path is on a network file system, and the
// user's cloud-drive folders.
//
// Linux stand-ins: the mount table is /proc/self/mountinfo; removable
// volumes are the mount points directly inside /media/$USER and
// /run/media/$USER, and the drives the folder suggestions probe are those and
// the drives mounted on or directly inside /mnt. Linux has no drive letters: a
// drive goes by its mount folder's name. The table and the folders are
// parameters, so tests use fixture files.
//
// Nothing here fails: what cannot be read is left out. No state is kept; every
// function may be called from any thread. Only `removable_roots` and
// `onedrive_*` touch the file system beyond the mount table, and none of them
// look inside a network mount.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexlo/core/describe.hpp"

namespace vexlo::app::drives {

// One line of the mount table.
struct Mount {
    std::string point;  // absolute, escapes undone
    std::string type;   // "ext4", "nfs4", "fuse.sshfs"
    bool read_only = false;
    bool operator==(const Mount&) const = default;
};

// The mount table, read once.
struct Mounts {
    std::vector<Mount> mounts;  // in the file's order (later mounts hide earlier ones)

    static Mounts read(const std::filesystem::path& mountinfo);
    static Mounts system();  // /proc/self/mountinfo
    static Mounts parse(std::string_view text);

    // The mount that holds the path: the last listed mount whose point is the
    // path or one of its parents. Purely by text, so a hung mount is never touched.
    const Mount* holding(std::string_view absolute_path) const;
    bool is_point(std::string_view absolute_path) const;
};

// Network file systems by their mount-table type.
bool is_network_type(std::string_view fs_type);

// True when the path lies on a network file system. The path's text decides
// first; only a path outside every network mount is resolved (links followed)
// and looked up again. False when nothing holds it.
bool is_network_path(const Mounts& mounts, const std::filesystem::path& path);
bool is_network_path(const std::filesystem::path& path);  // the system's mount table

// One mounted volume that can be imported from.
struct Removable {
    std::string path;   // the volume's mount point
    std::string label;  // its last component
    std::string key;    // "vol:{label}"
    bool card = false;  // holds a folder "DCIM"
    bool operator==(const Removable&) const = default;
};
VEXLO_RECORD(Removable, "Removable", path, label, key, card)

// The folders whose direct entries are removable volumes: /media/$USER and
// /run/media/$USER ($USER, else the account's name); none without a user name.
std::vector<std::string> volume_folders();

// The mount points directly inside one of the volume folders that are not
// network mounts, sorted by path byte by byte.
std::vector<Removable> removable_roots(const Mounts& mounts, const std::vector<std::string>& volume_folders);
std::vector<Removable> removable_roots();

// The volume a path lies on and its display name, by the path's text alone.
struct VolumeRoot {
    std::string root;
    std::string name;
    bool operator==(const VolumeRoot&) const = default;
};
std::optional<VolumeRoot> removable_root(std::string_view path, const std::vector<std::string>& volume_folders);
std::optional<VolumeRoot> removable_root(std::string_view path);

// A drive root offered to the drive probe of the folder suggestions.
struct DriveRoot {
    std::string path;
    bool network = false;
    bool operator==(const DriveRoot&) const = default;
};
// Kernel and system file systems, and read-only images of system software
// (snaps, live systems): never a drive of the user's photos.
bool is_system_mount(const Mount& mount);
// The folders whose mount points are drives: the volume folders and /mnt.
std::vector<std::string> drive_folders();
// The mount points on one of the drive folders or directly inside one, other
// than network and system mounts, sorted by path; each once.
std::vector<DriveRoot> other_drives(const Mounts& mounts, const std::vector<std::string>& drive_folders);
std::vector<DriveRoot> other_drives();
// The drive's name: its mount folder's last component ("/mnt" itself goes by
// its path).
std::string drive_name(const DriveRoot& root);
// The name the system gave the drive: its mount folder's name, for a drive
// directly inside a drive folder; none for a drive mounted on the folder itself.
std::optional<std::string> volume_label(const std::string& drive_root);

// Reads one environment variable; none when unset.
using Env = std::function<std::optional<std::string>(const char* name)>;
Env process_env();

// The cloud-drive folders: OneDrive, OneDriveConsumer, OneDriveCommercial,
// then the OneDrive folders of $HOME/Library/CloudStorage; each once.
std::vector<std::string> onedrive_folders(const Env& env);
std::vector<std::string> onedrive_folders();
// OneDriveConsumer, OneDrive, then CloudStorage's "OneDrive-Personal"; repeats kept.
std::vector<std::string> personal_onedrive_folders(const Env& env);
std::vector<std::string> personal_onedrive_folders();
// The folders inside `folder` whose names begin "OneDrive", sorted by path.
std::vector<std::string> onedrive_in_cloud_storage(const std::filesystem::path& folder);

}  // namespace vexlo::app::drives
