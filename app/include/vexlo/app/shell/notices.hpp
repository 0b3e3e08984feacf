// NoticeBoard: the notices the back end puts on the page's notice bar that
// stay until the back end clears them (the library's full disk). Posting
// sends "notice" and keeps it; clearing sends "notice-clear"; a page that
// loads later asks current_notices for what it missed.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/describe.hpp"

namespace vexlo::app {
enum class NoticeKind : std::uint8_t { Problem, Alert, Status };
}  // namespace vexlo::app

namespace vexlo::core {
template <>
struct EnumWords<app::NoticeKind> {
    static constexpr std::array<std::string_view, 3> words{"problem", "alert", "status"};
};
}  // namespace vexlo::core

namespace vexlo::app {

// The payload of "notice".
struct Notice {
    std::string key;
    NoticeKind kind = NoticeKind::Problem;
    std::string text;
    bool operator==(const Notice&) const = default;
};
VEXLO_RECORD(Notice, "NoticePayload", key, kind, text)

// The payload of "notice-clear".
struct NoticeKey {
    std::string key;
};
VEXLO_RECORD(NoticeKey, "NoticeKey", key)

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
