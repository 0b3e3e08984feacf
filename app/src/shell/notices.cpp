/*
 * Keeps a list of notices, at most one per key, and tells the page when it changes. The list is
 * changed under the mutex, but the event goes out after the lock is released, so an emitter that
 * calls back into the board does not deadlock.
 */
#include "vexlo/app/shell/notices.hpp"

#include <algorithm>

namespace vexlo::app {

NoticeBoard::NoticeBoard(Emit emit) : emit_(std::move(emit)) {}

void NoticeBoard::post(Notice notice) {
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const Notice& n) { return n.key == notice.key; });
        // An identical notice ends here with no event; a changed one loses its old place and goes
        // to the end.
        if (it != list_.end() && *it == notice) return;
        if (it != list_.end()) list_.erase(it);
        list_.push_back(notice);
    }
    // A failed emission is left: the page reads the board when it loads.
    try {
        if (emit_) emit_("notice", core::json::write(notice));
    } catch (...) {
    }
}

void NoticeBoard::clear(std::string_view key) {
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const Notice& n) { return n.key == key; });
        if (it == list_.end()) return;
        list_.erase(it);
    }
    try {
        if (emit_) emit_("notice-clear", core::json::write(NoticeKey{std::string(key)}));
    } catch (...) {
    }
}

std::vector<Notice> NoticeBoard::current() const {
    std::lock_guard lock(mu_);
    return list_;
}

}  // namespace vexlo::app
