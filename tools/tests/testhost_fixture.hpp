// What more than one of the test host's test files uses: the sockets of a
// process, a plain JPEG, a library seeded before the host starts, and waiting
// for the host to end.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "fixtures.hpp"
#include "host_process.hpp"
#include "vexlo/image/thumbs.hpp"
#include "vexlo/index/storage/db.hpp"
#include "vexlo/index/storage/folder_store.hpp"

namespace {

namespace fs = std::filesystem;
using vexlo::testing::eventually;

// Every socket of the process: its remote addresses on TCP and UDP.
std::vector<std::string> peers_of(pid_t pid) {
    std::set<std::string> inodes;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto target = fs::read_symlink(fd.path(), ec).string();
        if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> remotes;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
            if (inodes.count(inode)) remotes.push_back(std::string(table) + " " + local + " -> " + remote);
        }
    }
    return remotes;
}

// A fresh data home whose library (with its folder "/photos") `seed` fills
// before any host starts.
fs::path seeded_home(const std::function<void(vexlo::index::Db&, std::int64_t folder)>& seed) {
    char tmpl[] = "/tmp/vexlo-testhost-XXXXXX";
    const fs::path home = ::mkdtemp(tmpl);
    const fs::path data = home / "app.vexlo.desktop";
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    auto db = vexlo::index::Db::open(data / "vexlo.db");
    EXPECT_TRUE(db) << db.error().log_form();
    if (!db) return home;
    auto folder = vexlo::index::FolderStore(*db).add_folder("/photos");
    EXPECT_TRUE(folder);
    if (folder) seed(*db, *folder);
    return home;
}

// Waits up to the time for the host to end; its status as finish() gives it, or -1.
int finish_within(Host& h, std::chrono::seconds within) {
    int code = -1;
    eventually(
        [&] {
            int status = 0;
            if (::waitpid(h.pid, &status, WNOHANG) != h.pid) return false;
            h.pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        within);
    return code;
}

void write_jpeg(const fs::path& file, std::uint8_t grey) {
    vexlo::image::Picture pic{320, 240, vexlo::image::PixelLayout::Rgb8,
                              std::vector<std::uint8_t>(320 * 240 * 3, grey)};
    auto jpeg = vexlo::image::jpeg::encode(pic, 80);
    ASSERT_TRUE(jpeg);
    vexlo::image::testing::write_bytes(file.string(), *jpeg);
}

}  // namespace
