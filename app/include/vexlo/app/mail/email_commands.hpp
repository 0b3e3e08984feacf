// E-mailing items through the user's mail program: the facts and proposed
// subject of a set of items (email_info), and the drafts themselves
// (email_photos): ordered by date, smaller copies of large pictures when
// asked, split into messages under the size limit, one draft per message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core {
struct Photo;
}
namespace vexlo::core::json {
class Writer;
}
namespace vexlo::index {
class Db;
}
namespace vexlo::geo {
class PlaceService;
}

namespace vexlo::app {

class CommandTable;
class DraftOpener;

struct EmailInfo {
    std::uint64_t count = 0;
    std::uint64_t photos = 0;
    std::uint64_t videos = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t largest_bytes = 0;
    std::string subject;
};
VEXLO_RECORD(EmailInfo, "EmailInfo", count, photos, videos, total_bytes, largest_bytes, subject)

struct EmailResult {
    std::string route;  // "mail": the desktop's mail program
    std::uint64_t emails = 0;
};
VEXLO_RECORD(EmailResult, "EmailResult", route, emails)

std::string proposed_subject(const index::Db& db, geo::PlaceService* places, const std::vector<core::Photo>& photos,
                             const std::string& lang);

// The message budget of "limitMb": 1 MiB for 0, else at most 500 MiB.
std::uint64_t message_budget(std::uint32_t limit_mb);
// Entry sizes into messages (indexes), each under the budget unless alone.
std::vector<std::vector<std::size_t>> split_messages(const std::vector<std::uint64_t>& sizes, std::uint64_t budget);

struct EmailRequest {
    std::vector<std::int64_t> ids;
    std::string lang;
    std::string mode;  // "asis", "smaller", anything else splits
    std::uint32_t limit_mb = 0;
    std::optional<std::string> subject;
    std::vector<std::string> to;
    std::string body;
};

// The copies live in a private folder (0700) of `copies_root`.
core::Result<EmailResult> email_items(const index::Db& db, geo::PlaceService* places, const DraftOpener& opener,
                                      const std::filesystem::path& copies_root, const EmailRequest& request);

void register_email_commands(CommandTable& table);

}  // namespace vexlo::app
