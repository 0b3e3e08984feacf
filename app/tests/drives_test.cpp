// Drives over a mount table fixture and folders made by the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "temp_folder.hpp"
#include "vexlo/app/scan/drives.hpp"

namespace vexlo::app::drives {
namespace {

namespace fs = std::filesystem;

struct TempDir : ::vexlo::testing::TempFolder {
    TempDir() : TempFolder("vexlo-drives") {}
};

// Builds one line in the format of Linux's mountinfo. The mount options come before the dash and
// the filesystem type after it, so line(2, "/mnt", "ext4", "ro") describes a read-only ext4 mount
// on /mnt. The point is written unescaped and so must not contain spaces.
std::string line(int id, const std::string& point, const std::string& type,
                 const std::string& options = "rw,relatime") {
    return std::to_string(id) + " 1 8:1 / " + point + " " + options + " shared:1 - " + type + " /dev/x rw\n";
}

TEST(Drives, MountTableIsReadWithEscapesAndOptionalFields) {
    // The number of optional fields before the lone dash varies from none to two here, so the type
    // has to be found from the dash and not by counting columns.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /mnt/my\\040share rw - cifs //srv/share rw\n"
        "31 22 0:41 / /srv/nas rw shared:7 master:2 - nfs4 srv:/nas rw\n"
        "broken line\n"
        "32 22 0:42 / /home/me/remote rw - fuse.sshfs me@host: rw\n";
    const Mounts m = Mounts::parse(text);
    // Five lines go in and four mounts come out: the broken line is skipped without losing the one
    // after it.
    ASSERT_EQ(m.mounts.size(), 4u);
    // Spaces in mount points are written as the octal escape \040 and must be decoded, or paths
    // inside the share would not match.
    EXPECT_EQ(m.mounts[1], (Mount{"/mnt/my share", "cifs"}));
    EXPECT_EQ(m.mounts[2], (Mount{"/srv/nas", "nfs4"}));
    // A mount is read-only if "ro" stands in either option list, before the dash (snap) or at the
    // end (Card). It must be a whole option: errors=remount-ro on Stick does not count.
    EXPECT_EQ(
        Mounts::parse("1 1 7:0 / /snap/core/1 ro,nodev - squashfs /dev/loop0 ro\n"
                      "2 1 8:2 / /media/me/Card rw - vfat /dev/sdb1 ro,fmask=22\n"
                      "3 1 8:3 / /media/me/Stick rw - vfat /dev/sdc1 rw,errors=remount-ro\n")
            .mounts,
        (std::vector<Mount>{
            {"/snap/core/1", "squashfs", true}, {"/media/me/Card", "vfat", true}, {"/media/me/Stick", "vfat", false}}));

    // /srv/nasty begins with the same letters as /srv/nas but is not inside it, so matching has to
    // go by whole path components. The path with ".." leaves the share and is judged by where it
    // ends up.
    struct Case {
        const char* path;
        bool network;
    } cases[] = {
        {"/srv/nas/photos/2024", true}, {"/srv/nas", true},
        {"/srv/nasty", false},          {"/mnt/my share/a", true},
        {"/home/me/remote/x", true},    {"/home/me/pictures", false},
        {"/srv/nas/../local", false},   {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_network_path(m, c.path), c.network) << c.path;
    // No mount lies on /home/me itself, so the answer is the nearest mount above it, the root. The
    // remote folder below it does not count.
    EXPECT_EQ(m.holding("/home/me")->type, "ext4");
    EXPECT_TRUE(m.is_point("/srv/nas"));
    EXPECT_FALSE(m.is_point("/srv"));

    // A link into a network mount counts as on the network.
    TempDir t;
    // The link itself lies on a local disk; just its target is under the nfs mount, so the path
    // must be resolved before it is compared with the table.
    const Mounts with_tmp = Mounts::parse(text + line(40, (t.path / "share").string(), "nfs"));
    fs::create_directories(t.path / "share" / "pics");
    fs::create_directory_symlink(t.path / "share" / "pics", t.path / "link");
    EXPECT_TRUE(is_network_path(with_tmp, t.path / "link"));
}

TEST(Drives, RemovableVolumesAreMountPointsInTheVolumeFolders) {
    TempDir t;
    const fs::path media = t.path / "media" / "me";
    const fs::path run = t.path / "run" / "media" / "me";
    // Root is never mounted in the table below, so it must be left out like any other plain
    // folder.
    for (const char* name : {"b", "Card", "A", "share", "Root"}) fs::create_directories(media / name);
    fs::create_directories(run / "Stick");
    fs::create_directories(media / "Card" / "DCIM");
    fs::create_directories(media / "Leftover");  // a folder nothing is mounted on
    // Mounted as a volume, yet not a camera card: the DCIM entry has to be a folder for the card
    // flag to be set.
    std::ofstream(media / "A" / "DCIM") << "a file, not a folder";

    const std::string table = line(1, "/", "ext4") + line(2, (media / "b").string(), "vfat") +
                              line(3, (media / "Card").string(), "exfat") + line(4, (media / "A").string(), "vfat") +
                              line(5, (media / "share").string(), "cifs") + line(6, (run / "Stick").string(), "vfat") +
                              line(7, (media / "Card").string(), "exfat") +         // mounted twice: listed once
                              line(8, (media / "Card" / "DCIM").string(), "vfat");  // not directly inside
    const fs::path file = t.path / "mountinfo";
    std::ofstream(file) << table;

    const auto list = removable_roots(Mounts::read(file), {media.string(), run.string()});
    // A, Card, b and Stick remain. The share is dropped because cifs is a network type, and the
    // inner DCIM mount because it is not directly inside a volume folder.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].label, "A");  // upper case sorts first
    EXPECT_FALSE(list[0].card);
    EXPECT_EQ(list[1], (Removable{(media / "Card").string(), "Card", "vol:Card", true}));
    EXPECT_EQ(list[2].label, "b");
    // Volumes of the second folder follow those of the first. Sorting by label across both would
    // have put Stick before b.
    EXPECT_EQ(list[3].path, (run / "Stick").string());
    EXPECT_EQ(vexlo::core::json::write(list[1]),
              R"({"path":")" + (media / "Card").string() + R"(","label":"Card","key":"vol:Card","card":true})");
    EXPECT_EQ(vexlo::core::json::write(std::vector<Removable>{}), "[]");

    // A mount table that cannot be read gives an empty list and no error.
    EXPECT_TRUE(removable_roots(Mounts::read(t.path / "no-such-file"), {media.string()}).empty());
}

TEST(Drives, VolumeRootOfAPath) {
    const std::vector<std::string> folders = {"/media/me", "/run/media/me"};
    // The root is the first component below a volume folder, so the folder itself, with or without
    // a slash, has none, and /media/meme does not count as inside /media/me. Windows paths are
    // judged by their form alone: the drive letter is raised to upper case, doubled separators are
    // reduced to one, and a server without a share has no root.
    struct Case {
        const char* path;
        std::optional<VolumeRoot> root;
    } cases[] = {
        {"/media/me/Card/DCIM/100/IMG.JPG", VolumeRoot{"/media/me/Card", "\"Card\""}},
        {"/run/media/me/USB STICK", VolumeRoot{"/run/media/me/USB STICK", "\"USB STICK\""}},
        {"/media/me/", std::nullopt},
        {"/media/me", std::nullopt},
        {"/media/meme/Card", std::nullopt},
        {"/home/me/Pictures", std::nullopt},
        {"e:\\photos", VolumeRoot{"E:\\", "drive E:"}},
        {"\\\\server\\\\share\\x", VolumeRoot{"\\\\server\\share", "\\\\server\\share"}},
        {"\\\\server", std::nullopt},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(removable_root(c.path, folders), c.root) << c.path;
}

TEST(Drives, CloudDriveFoldersFromTheEnvironment) {
    TempDir t;
    const fs::path storage = t.path / "Library" / "CloudStorage";
    fs::create_directories(storage / "OneDrive-Personal");
    fs::create_directories(storage / "OneDrive-Business");
    fs::create_directories(storage / "Dropbox");
    std::ofstream(storage / "OneDrive-Notes") << "a file";

    std::map<std::string, std::string> vars = {
        {"OneDrive", "/od"}, {"OneDriveConsumer", "/od"}, {"OneDriveCommercial", ""}, {"HOME", t.path.string()}};
    // Looks into vars by reference, so changing the map changes the environment the functions see.
    // A variable that is set but empty is returned as an empty string, not as missing, and the
    // functions have to skip it.
    const Env env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    const std::string personal = (storage / "OneDrive-Personal").string();
    const std::string business = (storage / "OneDrive-Business").string();
    // The value /od, set by two variables, is listed once, and the folders found on disk follow in
    // name order. Dropbox does not match the name, and OneDrive-Notes is a file.
    EXPECT_EQ(onedrive_folders(env), (std::vector<std::string>{"/od", business, personal}));
    // The personal list keeps /od twice, once per variable, so a caller must expect duplicates.
    // The business folder is left out.
    EXPECT_EQ(personal_onedrive_folders(env), (std::vector<std::string>{"/od", "/od", personal}));

    vars = {};
    // With HOME gone as well, the storage folder cannot be located, although it still exists on
    // disk.
    EXPECT_TRUE(onedrive_folders(env).empty());
}

TEST(Drives, OtherDrivesAreTheLocalDrivesMountedInTheDriveFolders) {
    // Folders stand in for /media/me and /mnt.
    TempDir t;
    const std::string media = (t.path / "media" / "me").string(), mnt = (t.path / "mnt").string();
    // Mixes mounts that should be listed with ones that should not: the system root, a network
    // share, tmpfs and squashfs, a mount deeper than one level, and one outside both folders.
    const std::string table =
        line(1, "/", "ext4") + line(2, media + "/USB", "exfat") + line(3, media + "/Card", "vfat", "ro,nosuid") +
        line(4, media + "/NAS", "nfs4") + line(5, mnt, "ext4") + line(6, mnt + "/backup", "btrfs") +
        line(7, mnt + "/wsl", "tmpfs") + line(8, mnt + "/live", "squashfs", "ro") +
        line(9, mnt + "/disc", "iso9660", "ro") + line(10, media + "/USB", "exfat") +  // mounted twice: once
        line(11, media + "/USB/inner", "vfat") +                                       // not directly inside
        line(12, media + "/Gone", "ext4") + line(13, media + "/Gone", "cifs") +        // hidden by a share
        line(14, "/srv/data", "ext4");
    const auto roots = other_drives(Mounts::parse(table), {media, mnt});
    std::vector<std::string> paths;
    for (const auto& r : roots) {
        paths.push_back(r.path);
        EXPECT_FALSE(r.network);
    }
    // A read-only drive is still a drive, so Card and the disc stay. A mount on the drive folder
    // itself counts too, which is why mnt is in the list. Gone is missing because the later cifs
    // mount on the same point covers the local one.
    EXPECT_EQ(paths, (std::vector<std::string>{media + "/Card", media + "/USB", mnt, mnt + "/backup", mnt + "/disc"}));
    EXPECT_TRUE(other_drives(Mounts::read(t.path / "no-such-file"), {media}).empty());

    EXPECT_EQ(drive_folders().back(), "/mnt");
    EXPECT_EQ(volume_label(media + "/USB"), "USB");
    EXPECT_EQ(volume_label("/mnt"), std::nullopt);
    // /mnt has no label, so its name falls back to the full path, while a drive inside it goes by
    // its last component.
    EXPECT_EQ(drive_name({"/mnt", false}), "/mnt");
    EXPECT_EQ(drive_name({"/mnt/backup", false}), "backup");
}

}  // namespace
}  // namespace vexlo::app::drives
