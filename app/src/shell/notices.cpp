#include "vexlo/app/shell/notices.hpp"

#include <algorithm>

namespace vexlo::app {

void write_json(core::json::Writer& w, const Notice& n) {
    w.begin_object();
    w.field("key", n.key);
    w.field("kind", n.kind);
    w.field("text", n.text);
    w.end_object();
}

NoticeBoard::NoticeBoard(Emit emit) : emit_(std::move(emit)) {}

void NoticeBoard::post(Notice notice) {
    {
        std::lock_guard lock(mu_);
        auto it = std::find_if(list_.begin(), list_.end(), [&](const Notice& n) { return n.key == notice.key; });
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
    core::json::Writer w;
    w.begin_object();
    w.field("key", std::string(key));
    w.end_object();
    try {
        if (emit_) emit_("notice-clear", w.take());
    } catch (...) {
    }
}

std::vector<Notice> NoticeBoard::current() const {
    std::lock_guard lock(mu_);
    return list_;
}

}  // namespace vexlo::app
