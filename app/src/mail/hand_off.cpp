/*
 * Passes finished drafts and links to the desktop's xdg tools, or only records them when a
 * recording opener is asked for. Callers work through the common opener type and do not see which
 * of the two they hold. The desktop opener waits for the tool and turns a failed start, a timeout
 * or a bad exit code into an error for the user. The recording one starts no program, and one lock
 * guards its two lists.
 */
#include "vexlo/app/mail/hand_off.hpp"

#include "vexlo/core/mail.hpp"
#include "vexlo/core/process.hpp"

namespace vexlo::app {

namespace {

constexpr auto kLimit = std::chrono::seconds(60);
constexpr const char* kMailProgram = "Your mail program";

std::string trimmed_text(const std::string& s) {
    std::string t = core::mail::trim_white(s);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
}

}  // namespace

core::Status XdgOpener::open_draft(const Draft& draft) const {
    // The subject and the body each fill one place in the list, so spaces and line breaks in them
    // do not split them.
    std::vector<std::string> argv = {"xdg-email", "--utf8", "--subject", draft.subject, "--body", draft.body};
    for (const auto& f : draft.files) {
        // The option is repeated for every file, since each --attach takes a single path.
        argv.push_back("--attach");
        argv.push_back(f);
    }
    // Checked addresses only: none starts with "-" and none holds a separator.
    for (const auto& a : draft.to) argv.push_back(a);
    auto ran = core::process::run(argv, kLimit);
    // Three failures are told apart: the tool could not be run, it did not finish within kLimit,
    // or it ended with an error, whose error output is then shown.
    if (!ran) return core::fail(core::VexloError::invalid(ran.error().log_form()));
    if (ran->timed_out) return core::fail(core::VexloError::invalid(std::string(kMailProgram) + " did not answer."));
    if (ran->exit_code != 0)
        return core::fail(core::VexloError::invalid(std::string(kMailProgram) + " could not make the message: " +
                                                    trimmed_text(core::mail::trim_white(ran->err))));
    return {};
}

core::Status XdgOpener::open_link(const std::string& uri) const {
    auto ran = core::process::run({"xdg-open", uri}, kLimit);
    if (!ran) return core::fail(core::VexloError::invalid(ran.error().log_form()));
    if (ran->timed_out || ran->exit_code != 0)
        return core::fail(core::VexloError::invalid("The link could not be opened: " + trimmed_text(ran->err)));
    return {};
}

core::Status RecordingOpener::open_draft(const Draft& draft) const {
    std::lock_guard lock(mu_);
    drafts_.push_back(draft);
    return {};
}

core::Status RecordingOpener::open_link(const std::string& uri) const {
    std::lock_guard lock(mu_);
    links_.push_back(uri);
    return {};
}

// Returns a copy made under the lock, so the caller can go through it while further drafts are
// recorded.
std::vector<Draft> RecordingOpener::drafts() const {
    std::lock_guard lock(mu_);
    return drafts_;
}

std::vector<std::string> RecordingOpener::links() const {
    std::lock_guard lock(mu_);
    return links_;
}

std::shared_ptr<DraftOpener> standard_opener(bool recording) {
    if (recording) return std::make_shared<RecordingOpener>();
    return std::make_shared<XdgOpener>();
}

}  // namespace vexlo::app
