// Handing files, folders and links to the desktop: opening them with their
// default program, and revealing a file in the file manager. The Linux
// version asks the file manager over D-Bus (FileManager1.ShowItems) to
// select the file and, when no file manager answers, opens the folder that
// holds it; everything else goes through xdg-open, one argument per value and
// never a shell. The recording version (the test host and tests) starts no
// program: it keeps each hand-off and logs it as "[hand-off] …".
//
// Thread safety: safe to share between threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

class SystemOpener {
public:
    virtual ~SystemOpener() = default;
    // Opens a file, a folder or an https link and waits for the opener to
    // exit; a failure names the command and its exit status.
    virtual core::Status open(const std::string& target) const = 0;
    // Starts the reveal of a path and does not wait for it.
    virtual core::Status reveal(const std::string& path) const = 0;
};

class XdgSystemOpener final : public SystemOpener {
public:
    core::Status open(const std::string& target) const override;
    core::Status reveal(const std::string& path) const override;
};

struct HandOff {
    std::string what;  // "open" or "reveal"
    std::string target;
    bool operator==(const HandOff&) const = default;
};

class RecordingSystemOpener final : public SystemOpener {
public:
    core::Status open(const std::string& target) const override;
    core::Status reveal(const std::string& path) const override;
    std::vector<HandOff> calls() const;

private:
    core::Status keep(const char* what, const std::string& target) const;
    mutable std::mutex mu_;
    mutable std::vector<HandOff> calls_;
};

std::shared_ptr<SystemOpener> standard_system_opener(bool recording);

// Reveals the path in the file manager; the failure is the system's text.
core::Status show_in_folder_of(const SystemOpener& opener, const std::string& path);

}  // namespace vexlo::app
