/*
 * Carries out the OneDrive commands: signing in and out, making a share link and mailing one. Ids
 * become paths through existing_paths, which fails when no file is left, and graph::make_link
 * turns the paths into a link while progress goes out as app events. Mailing ends in a mailto
 * address handed to the opener. state.cloud and state.opener are used without a null check, so
 * both have to be set before a command that needs them runs.
 */
#include "vexlo/app/cloud/cloud_commands.hpp"

#include <cstdio>
#include <filesystem>

#include "vexlo/app/shell/app.hpp"
#include "vexlo/app/shell/app_state.hpp"
#include "vexlo/app/shell/command_table.hpp"
#include "vexlo/app/commands/exports.hpp"
#include "vexlo/app/scan/drives.hpp"
#include "vexlo/app/cloud/existing_paths.hpp"
#include "vexlo/app/cloud/graph.hpp"
#include "vexlo/app/cloud/graph_links.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/app/mail/address_list.hpp"
#include "vexlo/core/json_write.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/core/user_tags.hpp"
#include "vexlo/core/utf8.hpp"

namespace vexlo::app {

namespace {

using core::VexloError;

// Only an https address is handed to the browser, as one argument.
void open_sign_in_page(const DraftOpener& opener, const std::string& url) {
    // White space is refused too, as it could split the address into more than one argument.
    if (!url.starts_with("https://") || url.find_first_of(" \t\r\n") != std::string::npos) {
        std::fprintf(stderr, "[onedrive] the sign-in address is not https; it is not opened\n");
        return;
    }
    // The user can still type the address that comes with the code.
    if (auto opened = opener.open_link(url); !opened)
        std::fprintf(stderr, "[onedrive] the sign-in page could not be opened: %s\n", opened.error().text().c_str());
}

core::Status connect(App& app, const AppState& state) {
    // The callback emits the code and opens the page; a page that will not open is only logged and
    // does not fail the sign-in. The state event goes out after success alone.
    auto signed_in = state.cloud->sign_in([&](const graph::Code& code) {
        app.emit("onedrive-code", core::json::write(code));
        open_sign_in_page(*state.opener, code.url);
    });
    if (!signed_in) return signed_in;
    app.emit("onedrive-state", "true");
    return {};
}

bool link_needs_copy(const AppState& state, const std::vector<std::int64_t>& ids) {
    // Two files are enough to know: only a single item can be linked where it lies.
    auto paths = existing_paths(state.db, ids, 2);
    // Files already gone are not counted, so two ids with one file left still make a single item,
    // while the same id given twice makes two. A failed lookup also answers true.
    if (!paths || paths->size() != 1) return true;
    for (const auto& folder : drives::personal_onedrive_folders())
        if (graph::relative_in(folder, paths->front())) return false;
    return true;
}

core::Result<std::string> share_link(App& app, const AppState& state, const std::vector<std::int64_t>& ids) {
    // One more than a link takes is enough for the limit's sentence.
    auto paths = existing_paths(state.db, ids, graph::kMostLinked + 1);
    if (!paths) return core::fail(paths.error());
    graph::LinkJob job;
    job.paths = std::move(*paths);
    job.onedrive_folders = drives::personal_onedrive_folders();
    job.progress = [&app](const graph::Progress& p) { app.emit("share-link-progress", core::json::write(p)); };
    return graph::make_link(*state.cloud, job);
}

std::string last_component(const std::string& path) {
    return core::lossy_utf8(std::filesystem::path(path).filename().string());
}

core::Status email_link(App& app, const AppState& state, const std::vector<std::int64_t>& ids,
                        const std::optional<std::string>& subject, const std::string& to, const std::string& body) {
    // Checked first, so a bad address ends the command before a link is made.
    auto addresses = address_list::clean_to(to);
    if (!addresses) return core::fail(addresses.error());
    auto paths = existing_paths(state.db, ids, graph::kMostLinked + 1);
    if (!paths) return core::fail(paths.error());
    // Taken before the paths move into the job. front() exists, since existing_paths fails rather
    // than return an empty list.
    const std::string first = last_component(paths->front());
    graph::LinkJob job;
    job.paths = std::move(*paths);
    job.onedrive_folders = drives::personal_onedrive_folders();
    job.progress = [&app](const graph::Progress& p) { app.emit("share-link-progress", core::json::write(p)); };
    auto link = graph::make_link(*state.cloud, job);
    if (!link) return core::fail(link.error());
    // A subject that is absent or only white space gives way to the first file's name; otherwise
    // it is used untrimmed.
    const std::string title = subject && !core::mail::trim_white(*subject).empty() ? *subject : first;
    return state.opener->open_link(mailto_link(*addresses, title, link_message(body, *link)));
}

}  // namespace

std::string mailto_encode(std::string_view text) { return graph::enc(text); }

std::string mailto_link(const std::vector<std::string>& to, std::string_view subject, std::string_view text) {
    std::string joined;
    for (const auto& address : to) {
        if (!joined.empty()) joined += ',';
        std::size_t start = 0;
        // Each @ stays literal while the parts around it are encoded: "a b@c" becomes "a%20b@c".
        // The comma between addresses is literal too, but one inside an address is encoded and
        // cannot split it.
        for (auto at = address.find('@'); at != std::string::npos; at = address.find('@', start)) {
            joined += mailto_encode(std::string_view(address).substr(start, at - start)) + '@';
            start = at + 1;
        }
        joined += mailto_encode(std::string_view(address).substr(start));
    }
    return "mailto:" + joined + "?subject=" + mailto_encode(subject) + "&body=" + mailto_encode(text);
}

std::string link_message(std::string_view body, std::string_view link) {
    const std::string_view kept = core::trim_white_space(body);
    // Without a text the link stands alone, with no blank line above it.
    if (kept.empty()) return std::string(link);
    // Leading white space stays: only the end of the text is trimmed.
    const std::size_t end = static_cast<std::size_t>(kept.data() - body.data()) + kept.size();
    // kept is a view into body, so its offset plus its length marks the end: for "  Hi " that is 2
    // + 2 = 4, and the first four characters go before the blank line and the link.
    return std::string(body.substr(0, end)) + "\r\n\r\n" + std::string(link);
}

void register_cloud_commands(CommandTable& t) {
    using commands::exports::In;
    t.on([](const In<"onedrive_connect">& in) { return connect(in.app(), in.state()); });
    t.on([](const In<"onedrive_connect_stop">& in) {
        in.state().cloud->stop_sign_in();
        return core::Status{};
    });
    t.on([](const In<"onedrive_connected">& in) { return in.state().cloud->connected(); });
    t.on([](const In<"onedrive_disconnect">& in) {
        in.state().cloud->sign_out();
        in.app().emit("onedrive-state", "false");
        return core::Status{};
    });
    t.on([](const In<"onedrive_account">& in) { return in.state().cloud->account(); });
    t.on([](const In<"link_needs_copy">& in) { return link_needs_copy(in.state(), in.get<"ids">()); });
    t.on([](const In<"get_share_link">& in) { return share_link(in.app(), in.state(), in.get<"ids">()); });
    t.on([](const In<"email_onedrive_link">& in) {
        return email_link(in.app(), in.state(), in.get<"ids">(), in.get<"subject">(), in.get<"to">(), in.get<"body">());
    });
    t.on([](const In<"stop_share_link">& in) {
        // Only raises a flag and replies at once, without waiting for a link in progress to end.
        in.state().cloud->share_stop().store(true);
        return core::Status{};
    });
}

}  // namespace vexlo::app
