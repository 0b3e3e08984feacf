// Rows of export, the sync folder, sharing, e-mail and the hand-offs to other
// programs (player, browser, printer, file manager, cloud drive).
#pragma once

// One row per line, as the table reads best.
// clang-format off

#include "vexlo/app/commands/declare.hpp"
#include "vexlo/app/commands/type_names.hpp"

namespace vexlo::app::commands {

using export_commands = CommandList<
    Command<"cloud_state", Async, Maybe<index::cloud::CloudFile>, State, Arg<"id", Int>>,
    Command<"copy_to_clipboard", Async, void, State, Arg<"ids", List<Int>>, Arg<"form", Text>>,
    Command<"copy_to_master", Sync, void, AppHandle, State>,
    Command<"delete_contact", Sync, void, State, Arg<"id", Int>>,
    Command<"delete_mail_account", Sync, void, State>,
    Command<"email_info", Async, app::EmailInfo, State, Arg<"ids", List<Int>>, Arg<"lang", Text>>,
    Command<"email_onedrive_link", Async, void, AppHandle, State, Arg<"ids", List<Int>>, Opt<"subject", Text>,
            Arg<"to", Text>, Arg<"body", Text>>,
    Command<"email_photos", Async, app::EmailResult, AppHandle, State, Arg<"ids", List<Int>>,
            Arg<"lang", Text>, Arg<"mode", Text>, Arg<"limitMb", U32>, Opt<"subject", Text>, Arg<"to", Text>,
            Arg<"body", Text>>,
    Command<"export_estimate", Async, app::Estimate, State, Arg<"ids", List<Int>>, Arg<"opts", app::OptionsDto>,
            Opt<"dest", Text>>,
    Command<"export_result", Sync, Maybe<app::ExportDone>, State>,
    Command<"export_run", Sync, void, AppHandle, State, Arg<"ids", List<Int>>, Arg<"opts", app::OptionsDto>,
            Arg<"to", app::ToDto>>,
    Command<"export_show", Sync, void, State>,
    Command<"export_stop", Sync, void, State>,
    Command<"get_mail_account", Sync, app::MailInfo, State>,
    Command<"get_master_folder", Sync, Maybe<Text>, State>,
    Command<"get_share_link", Async, Text, AppHandle, State, Arg<"ids", List<Int>>>,
    Command<"get_sync_subfolder", Sync, Maybe<Text>, State>,
    Command<"link_needs_copy", Sync, Bool, State, Arg<"ids", List<Int>>>,
    Command<"list_contacts", Sync, List<core::mail::Contact>, State>,
    Command<"list_providers", Sync, List<app::ProviderInfo>>,
    Command<"master_copy_status", Sync, index::copier::CopyStatus, State>,
    Command<"onedrive_account", Async, app::graph::Account, State>,
    Command<"onedrive_connect", Async, void, AppHandle, State>,
    Command<"onedrive_connect_stop", Sync, void, State>,
    Command<"onedrive_connected", Sync, Bool, State>,
    Command<"onedrive_disconnect", Sync, void, AppHandle, State>,
    Command<"open_in_default_player", Sync, void, State, Arg<"id", Int>>,
    Command<"open_web_link", Sync, void, State, Arg<"url", Text>>,
    Command<"print_page", Sync, void, Window>,
    Command<"save_contact", Sync, core::mail::Contact, State, Arg<"contact", core::mail::NewContact>>,
    Command<"save_mail_account", Sync, void, State, Arg<"account", core::mail::MailAccount>, Opt<"password", Text>>,
    Command<"send_email", Async, List<Text>, AppHandle, State, Arg<"request", app::SendEmailRequest>>,
    Command<"send_test_email", Async, void, State>,
    Command<"set_master_folder", Sync, void, State, Opt<"path", Text>>,
    Command<"set_sync_subfolder", Sync, void, State, Arg<"name", Text>>,
    Command<"share_photos", Async, Uint, AppHandle, State, Arg<"ids", List<Int>>>,
    Command<"show_in_folder", Sync, void, State, Arg<"id", Int>>,
    Command<"stop_master_copy", Sync, void, State>,
    Command<"stop_share_link", Sync, void, State>>;

namespace exports {
// Gives a handler its parameter type from the row's name, so the row stays the one place where
// keys and types are set. In<"email_photos"> makes get<"limitMb">() a plain U32 and
// get<"subject">() an optional, while state() on In<"list_providers"> does not build because that
// row takes no State. The alias sits in its own namespace because the other row headers declare an
// In as well. A source file that reads arguments needs handler.hpp, which defines CommandIn, and
// the full definitions of the argument records: In<"export_run"> stores an OptionsDto and a ToDto
// by value, and type_names.hpp only declares them.
template <Name N>
using In = CommandIn<CommandNamed<export_commands, N>>;
}

}  // namespace vexlo::app::commands
// clang-format on
