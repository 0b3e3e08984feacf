// A recording xdg-open put first on PATH for one test: each call appends its
// arguments, one per line, to a file; nothing is opened. The session bus is
// hidden meanwhile, so a reveal falls back to opening the folder.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "eventually.hpp"

namespace vexlo::app::testing {

class OpenerOnPath {
public:
    explicit OpenerOnPath(const std::filesystem::path& home, int exit_status = 0) : bin_(home / "fake-bin") {
        std::filesystem::create_directories(bin_);
        log_ = bin_ / "calls.log";
        const auto script = bin_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string()
                              << "'; done\nexit " << exit_status << "\n";
        ::chmod(script.c_str(), 0755);
        save("PATH", path_);
        save("DBUS_SESSION_BUS_ADDRESS", bus_);
        ::setenv("PATH", (bin_.string() + ":" + path_.value_or("/usr/bin:/bin")).c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~OpenerOnPath() {
        restore("PATH", path_);
        restore("DBUS_SESSION_BUS_ADDRESS", bus_);
    }
    OpenerOnPath(const OpenerOnPath&) = delete;
    OpenerOnPath& operator=(const OpenerOnPath&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The recorded arguments once there are at least `n` (a reveal does not wait for its opener).
    std::vector<std::string> wait_for_calls(std::size_t n) const {
        vexlo::testing::eventually([&] { return lines().size() >= n; });
        return lines();
    }

private:
    static void save(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::filesystem::path bin_;
    std::filesystem::path log_;
    std::optional<std::string> path_;
    std::optional<std::string> bus_;
};

}  // namespace vexlo::app::testing
