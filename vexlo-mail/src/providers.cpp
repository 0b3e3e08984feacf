/*
 * Holds a fixed table of mail provider presets and looks one up by its id. The table is built on
 * the first call and lives until the program ends, so a pointer from the lookup stays valid and
 * must not be freed.
 */
#include "vexlo/mail/providers.hpp"

namespace vexlo::mail::providers {

using core::mail::MailSecurity;

const std::array<ProviderPreset, 5>& presets() {
    // The array size is part of the type, so a sixth preset needs the 5 changed here and in the
    // return type.
    static const std::array<ProviderPreset, 5> kPresets{{
        {"gmail", "Gmail", "smtp.gmail.com", 587, MailSecurity::Starttls, 25,
         "Turn on 2-step verification in your Google account, then create an app password and paste it here."},
        {"outlook", "Outlook / Hotmail", "smtp-mail.outlook.com", 587, MailSecurity::Starttls, 20,
         "Create an app password in your Microsoft account security settings. Microsoft may refuse app passwords "
         "for some accounts."},
        {"icloud", "iCloud", "smtp.mail.me.com", 587, MailSecurity::Starttls, 20,
         "Create an app-specific password on your Apple Account website, then paste it here."},
        {"yahoo", "Yahoo", "smtp.mail.yahoo.com", 587, MailSecurity::Starttls, 25,
         "Create an app password in your Yahoo account security settings."},
        {"other", "Other", "", 587, MailSecurity::Starttls, 20,
         "Enter your mail provider's outgoing (SMTP) server, port and security."},
    }};
    return kPresets;
}

const ProviderPreset* provider(std::string_view id) {
    // Ids match exactly, including case; an id with no preset gives null, which callers must
    // handle.
    for (const auto& p : presets())
        if (p.id == id) return &p;
    return nullptr;
}

}  // namespace vexlo::mail::providers
