// The desktop's clipboard through GTK: files as text/uri-list and
// x-special/gnome-copied-files, a picture as image/png, text as UTF8_STRING
// and the other text targets. GTK is touched on its main thread only: write()
// posts the work there and waits for it, so it must not be called on that
// thread itself.
#pragma once

#include <functional>

#include "vexlo/app/handoff/clipboard.hpp"

namespace vexlo::app::host {

class GtkPasteboard final : public clipboard::Pasteboard {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit GtkPasteboard(Post post_main) : post_(std::move(post_main)) {}
    core::Status write(const clipboard::Content& content) override;

    // The write itself; main thread only.
    static core::Status write_on_main(const clipboard::Content& content);

private:
    Post post_;
};

}  // namespace vexlo::app::host
