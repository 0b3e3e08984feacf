// NoticeBoard: the notices the back end puts on the page's notice bar that
// stay until the back end clears them (the library's full disk). Posting
// sends "notice" and keeps it; clearing sends "notice-clear"; a page that
// loads later asks current_notices for what it missed.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/json_write.hpp"

namespace vexlo::app {

// The payload of "notice": {"key","kind","text"}; kind "problem", "alert" or "status".
struct Notice {
    std::string key;
    std::string kind;
    std::string text;
    bool operator==(const Notice&) const = default;
};
void write_json(core::json::Writer& w, const Notice& n);

class NoticeBoard {
public:
    using Emit = std::function<void(std::string_view event, std::string payload_json)>;
    explicit NoticeBoard(Emit emit);

    // Replaces a notice of the same key; sent again only when it changed.
    void post(Notice notice);
    // Sends "notice-clear" when the key was posted.
    void clear(std::string_view key);
    std::vector<Notice> current() const;

private:
    Emit emit_;
    mutable std::mutex mu_;
    std::vector<Notice> list_;
};

}  // namespace vexlo::app
