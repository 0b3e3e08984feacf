// Copying library items to the desktop's clipboard: the files (with the
// picture of a single photo beside them), the files alone, one picture as
// PNG data, or the files' paths as text. The desktop host's Pasteboard is the
// GTK clipboard, written on the GTK main thread; hosts without one keep what
// was copied in memory.
//
// Thread safety: copy() runs on any thread; a Pasteboard is safe to share.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/core/open_beneath.hpp"

namespace vexlo::index {
class Db;
}

namespace vexlo::app {
class CommandTable;
}

namespace vexlo::app::clipboard {

enum class Form : std::uint8_t { Photo, Files, Image, Paths };
std::optional<Form> form_of(std::string_view word);

struct Content {
    std::vector<std::string> files;
    std::optional<std::vector<std::uint8_t>> png;
    std::optional<std::string> text;
    bool operator==(const Content&) const = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Replaces the clipboard's content; failures are sentences.
    virtual core::Status write(const Content& content) = 0;
};

// The last content written, for hosts without a desktop clipboard and for tests.
class MemoryPasteboard final : public Pasteboard {
public:
    core::Status write(const Content& content) override;
    std::optional<Content> last() const;

private:
    mutable std::mutex mu_;
    std::optional<Content> last_;
};

// The picture with its orientation applied, as PNG bytes.
core::Result<std::vector<std::uint8_t>> png_of(const core::LibraryPath& path);
// One path a line, no line feed at the end.
std::string paths_text(const std::vector<std::string>& files);

// Writes the files in the form (checked by the caller).
core::Status copy(Pasteboard& board, Form form, const std::vector<core::LibraryPath>& files);

// The whole command: the items' local files, the rules of each form, then copy().
core::Status copy_items(const index::Db& db, Pasteboard& board, Form form, const std::vector<std::int64_t>& ids);

void register_clipboard_commands(CommandTable& table);

}  // namespace vexlo::app::clipboard
