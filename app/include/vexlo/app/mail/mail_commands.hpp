// The mail commands: the provider presets, the one outgoing account (its
// password only in the secret store), the saved contacts (undoable), and
// sending straight over SMTP with "mail-progress" and an email activity task.
// Handlers keep no state; the mailer and the secret store are AppState's.
#pragma once

namespace vexlo::app {

class CommandTable;

void register_mail_commands(CommandTable& table);

}  // namespace vexlo::app
