// The number conventions of a comma-decimal language, as the desktop's toolkit
// sets them from the environment at start; "C" again when dropped. Shared by the
// tests of every library that reads or writes numbers as text.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vexlo::test {

class CommaDecimals {
public:
    CommaDecimals() {
        char tmpl[] = "/tmp/vexlo-locale-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        folder_ = tmpl;
        const std::string out = folder_ + "/de_DE.utf8";
        const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", "-c", out.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        std::setlocale(LC_NUMERIC, "de_DE.utf8");
    }
    ~CommaDecimals() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    CommaDecimals(const CommaDecimals&) = delete;
    CommaDecimals& operator=(const CommaDecimals&) = delete;

    // The C library itself now writes one half as "0,5".
    static bool active() {
        char text[8];
        std::snprintf(text, sizeof text, "%.1f", 0.5);
        return std::string(text) == "0,5";
    }

private:
    std::string folder_;
};

}  // namespace vexlo::test
