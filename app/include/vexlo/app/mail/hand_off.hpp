// Handing work to the user's other programs: a new e-mail draft in the mail
// program, and a link (https or mailto) opened by the desktop's opener. The
// Linux versions run xdg-email and xdg-open with one argument per value and
// never a shell; the recording version (tests and the test host) only keeps
// what it was asked.
//
// Thread-safety: both are safe to share between threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"

namespace vexlo::app {

struct Draft {
    std::string subject;
    std::vector<std::string> to;
    std::string body;
    std::vector<std::string> files;
};

class DraftOpener {
public:
    virtual ~DraftOpener() = default;
    // Failures are sentences for the user.
    virtual core::Status open_draft(const Draft& draft) const = 0;
    virtual core::Status open_link(const std::string& uri) const = 0;
};

class XdgOpener final : public DraftOpener {
public:
    core::Status open_draft(const Draft& draft) const override;
    core::Status open_link(const std::string& uri) const override;
};

class RecordingOpener final : public DraftOpener {
public:
    core::Status open_draft(const Draft& draft) const override;
    core::Status open_link(const std::string& uri) const override;
    std::vector<Draft> drafts() const;
    std::vector<std::string> links() const;

private:
    mutable std::mutex mu_;
    mutable std::vector<Draft> drafts_;
    mutable std::vector<std::string> links_;
};

std::shared_ptr<DraftOpener> standard_opener(bool recording);

}  // namespace vexlo::app
