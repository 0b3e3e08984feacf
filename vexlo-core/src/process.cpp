/*
 * Runs a program to its end or to a time limit and returns its exit code with what it wrote to
 * standard output and standard error. One loop both drains the two pipes and checks on the child,
 * because a child facing a full pipe would block and not finish. The child's input is /dev/null,
 * so it cannot wait for typing.
 */
#include "vexlo/core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vexlo::core::process {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies made by
    // dup2 on 1 and 2 do not carry the flag.
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
};

}  // namespace

Result<Outcome> run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return fail(VexloError::invalid("no program to run"));
    Pipe out, err;
    if (!out.open() || !err.open()) return fail(VexloError::from_errno(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return fail(VexloError::from_errno(rc));
    ::close(out.fd[1]);
    ::close(err.fd[1]);
    // With the parent's write ends closed, a read can reach end of file once the last writer is
    // gone. The -1 stops ~Pipe from closing them again.
    out.fd[1] = err.fd[1] = -1;

    Outcome result;
    // The program's own end decides, not its pipes: a program it started may keep them open.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool ended = false;
    for (;;) {
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        // Waits at most 100 ms so that the child's end and the deadline are noticed even when no
        // output comes; after the end it only collects what is left. poll skips descriptors of -1,
        // so with both pipes closed this is a plain pause.
        const int n = ::poll(fds, 2, ended ? 0 : 100);
        bool read_any = false;
        if (n > 0) {
            char buf[4096];
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
                    read_any = true;
                } else {
                    ::close(i == 0 ? out.fd[0] : err.fd[0]);
                    (i == 0 ? out.fd[0] : err.fd[0]) = -1;
                }
            }
        }
        if (ended && !read_any) break;
        if (!ended) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR))
                ended = true;
            else if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                ::kill(pid, SIGKILL);
                // Reaps the killed child so that it does not stay behind as a zombie.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                ended = true;
            }
        }
        if (out.fd[0] < 0 && err.fd[0] < 0 && ended) break;
    }
    // A program ended by a signal, including the kill above, has no exit code and yields -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace vexlo::core::process
