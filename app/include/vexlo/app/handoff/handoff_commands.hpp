// Handing library items to the desktop: revealing a file in the file
// manager, opening a video or an https link with its default program,
// printing a window's page, the cloud-drive state of an original, and the
// share sheet. Linux has no share sheet of its own: its ShareSheet hands the
// files to a new e-mail draft of the mail program.
//
// Thread safety: the commands read the shared state only; a ShareSheet is
// safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/error.hpp"
#include "vexlo/index/cloud/cloud_status.hpp"

namespace vexlo::core::json {
class Writer;
}
namespace vexlo::index {
class Db;
}

namespace vexlo::app {

class CommandTable;
class DraftOpener;
struct AppState;

inline constexpr std::size_t kShareLimit = 100;

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // Offers the files (at least one) for sharing; failures are sentences.
    virtual core::Status share(const std::vector<std::string>& files) const = 0;
};

class MailShareSheet final : public ShareSheet {
public:
    explicit MailShareSheet(std::shared_ptr<DraftOpener> drafts) : drafts_(std::move(drafts)) {}
    core::Status share(const std::vector<std::string>& files) const override;

private:
    std::shared_ptr<DraftOpener> drafts_;
};

// None for an unknown item, a cloud-library item or an ordinary local file.
core::Result<std::optional<index::cloud::CloudFile>> cloud_state(const index::Db& db, std::int64_t id);

// The number of files handed to the sheet.
core::Result<std::uint64_t> share_photos(const AppState& state, const ShareSheet& sheet,
                                         const std::vector<std::int64_t>& ids);

void register_handoff_commands(CommandTable& table);

}  // namespace vexlo::app
