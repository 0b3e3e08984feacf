// The fake mail server (tools/fakes/fake_smtp.py) as a child process of one
// test: started in a folder of its own, stopped by closing its input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace vexlo::mail::testing {

// Debian's interpreter: the one that has the aiosmtpd package.
inline constexpr const char* kPython = "/usr/bin/python3";

// Owns the child process and the write end of its input pipe. Copying is off because two owners
// would close the same descriptor and wait for the same child.
class FakeSmtp {
public:
    // Blocks until the server prints its first line, so a test can connect as soon as this
    // returns. If a pipe or the start fails, the port stays 0, which tests check for.
    FakeSmtp(std::filesystem::path dir, std::string mode, std::string password = "secret") : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        int in[2], out[2];
        // Close-on-exec keeps the child from inheriting the parent's ends; if it held the write
        // end of its own input, closing ours would never end that input. The copies made as
        // descriptors 0 and 1 stay open in the child.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string script = VEXLO_FAKE_SMTP, folder = dir_.string();
        // The array only points into these strings, so they must live until the spawn call
        // returns.
        std::vector<char*> argv = {const_cast<char*>(kPython),
                                   const_cast<char*>(script.c_str()),
                                   const_cast<char*>(folder.c_str()),
                                   mode.data(),
                                   password.data(),
                                   nullptr};
        if (::posix_spawn(&pid_, kPython, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // "READY 2525" gives port 2525; any other line leaves it at 0.
        if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
    }
    // Closes the input, then polls up to 100 times at 50 ms, about 5 seconds, for the child to
    // end.
    ~FakeSmtp() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            // It ends when its input closes; the kill is for a server that hangs.
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the loop has already collected the child, this call returns -1 and not 0, so no
            // signal goes to a process id that is no longer ours.
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
    }
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    int port() const { return port_; }
    std::string ca_file() const { return (dir_ / "cert.pem").string(); }
    std::filesystem::path message(int n) const { return dir_ / (std::to_string(n) + ".eml"); }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// What parse_mail.py makes of a message file, one "key:value" line each.
inline std::vector<std::string> parse_with_python(const std::filesystem::path& file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = VEXLO_PARSE_MAIL, path = file.string();
    std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>(script.c_str()),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, kPython, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // Output is read to its end before waiting for the child; the other way round, a full pipe
    // would leave both waiting for each other. The read ends because the parent has closed its own
    // write end.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace vexlo::mail::testing
