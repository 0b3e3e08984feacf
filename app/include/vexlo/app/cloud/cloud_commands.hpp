// The cloud-drive commands: the sign-in and account (onedrive_*), view links
// to library items (get_share_link, link_needs_copy, stop_share_link) and a
// new e-mail with such a link (email_onedrive_link). The work is the
// Connection's, held by AppState; the handlers keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexlo::app {

class CommandTable;

void register_cloud_commands(CommandTable& table);

// The percent-encoding of a mailto link's parts (the drive paths' encoder).
std::string mailto_encode(std::string_view text);
// "mailto:{to}?subject={}&body={}": each address encoded but for its "@", so
// none can add a header field, and the addresses joined by ",".
std::string mailto_link(const std::vector<std::string>& to, std::string_view subject, std::string_view text);
// The link alone for a blank body; else the body without its trailing white
// space, an empty line, and the link.
std::string link_message(std::string_view body, std::string_view link);

}  // namespace vexlo::app
