/*
 * Turns the user's picks, each a contact id or a typed address, into the list of addresses to send
 * to. Picks are resolved in order, and the first one that fails ends the call with its error, so
 * no partial list comes back.
 */
#include "vexlo/mail/recipients.hpp"

#include <fmt/format.h>

#include "vexlo/core/json.hpp"
#include "vexlo/core/mail.hpp"

namespace vexlo::mail {

namespace cm = core::mail;

core::Result<std::vector<Resolved>> resolve_recipients(const std::vector<RecipientRef>& refs,
                                                       const std::vector<cm::Contact>& contacts) {
    if (refs.empty()) return core::fail(core::VexloError::invalid("Choose at least one person to send to."));
    // The limit counts picks before duplicates are dropped, so repeats of one address use it up
    // too.
    if (refs.size() > kMaxRecipients)
        return core::fail(
            core::VexloError::invalid(fmt::format("You can send to at most {} people at once.", kMaxRecipients)));
    std::vector<Resolved> out;
    for (const auto& ref : refs) {
        Resolved r;
        // When both fields are set, the contact id wins and the typed address is ignored.
        if (ref.contact_id) {
            const cm::Contact* found = nullptr;
            for (const auto& c : contacts)
                if (c.id == *ref.contact_id) found = &c;
            if (!found)
                return core::fail(
                    core::VexloError::invalid("One of the contacts no longer exists. Pick the recipients again."));
            r.address = found->email;
            std::optional<std::string> shown;
            // A contact name that is empty or not fit for a mail header is no error; the nickname
            // takes its place.
            if (found->name) {
                auto checked = cm::validate_header_text(*found->name, 100, "name");
                if (checked && !checked->empty()) shown = std::move(*checked);
            }
            r.name = shown ? std::move(shown) : std::optional<std::string>(found->nickname);
        } else if (ref.email) {
            auto checked = cm::validate_email(*ref.email);
            if (!checked) return core::fail(checked.error());
            r.address = std::move(*checked);
        } else {
            return core::fail(core::VexloError::invalid("A recipient is empty."));
        }
        bool seen = false;
        for (const auto& earlier : out) seen = seen || cm::ascii_iequal(earlier.address, r.address);
        if (!seen) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vexlo::mail
