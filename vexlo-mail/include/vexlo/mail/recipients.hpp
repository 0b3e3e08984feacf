// Turning the recipients a caller chose (typed addresses or saved contacts)
// into the addresses of one message. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexlo/core/describe.hpp"
#include "vexlo/core/error.hpp"

namespace vexlo::core::json {
class Value;
}
namespace vexlo::core::mail {
struct Contact;
}

namespace vexlo::mail {

struct RecipientRef {
    std::optional<std::string> email;
    std::optional<std::int64_t> contact_id;
};
VEXLO_RECORD_WITH(RecipientRef, "RecipientRef", (core::record::Options{.array_form = true}), email, contact_id)

struct Resolved {
    std::string address;
    std::optional<std::string> name;
    bool operator==(const Resolved&) const = default;
};

inline constexpr std::size_t kMaxRecipients = 50;

// In the order of first occurrences; a later address equal to an earlier one
// (ASCII letter case aside) is dropped.
core::Result<std::vector<Resolved>> resolve_recipients(const std::vector<RecipientRef>& refs,
                                                       const std::vector<core::mail::Contact>& contacts);

}  // namespace vexlo::mail
