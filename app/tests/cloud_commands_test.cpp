// The cloud-drive commands through the real dispatcher of a contained app
// whose drive and identity platform are a fake on 127.0.0.1; links and
// e-mails go to the recording opener.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_graph.hpp"
#include "library_fixture.hpp"
#include "vexlo/app/cloud/cloud_commands.hpp"
#include "vexlo/app/mail/hand_off.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

TEST(MailtoLinks, AddressesCannotAddHeaderFields) {
    // The comma between addresses and the @ stay as they are, but a space becomes %20 and a line
    // break %0D%0A.
    EXPECT_EQ(mailto_link({"a@x.com", "b.c@y.org"}, "My trip", "Hi\r\nthere"),
              "mailto:a@x.com,b.c@y.org?subject=My%20trip&body=Hi%0D%0Athere");
    // "?" and "&" would start the header part of the address.
    EXPECT_EQ(mailto_link({"a?cc=evil@x.com", "b&bcc=c@y.com"}, "", ""),
              "mailto:a%3Fcc%3Devil@x.com,b%26bcc%3Dc@y.com?subject=&body=");
    // Encoding works on bytes, so the two UTF-8 bytes of one accented letter give two escapes. A
    // plus sign must be escaped too, since some mail programs read it as a space. No addresses
    // still makes a usable link.
    EXPECT_EQ(mailto_link({}, "\xC3\xA9+", "%"), "mailto:?subject=%C3%A9%2B&body=%25");
    EXPECT_EQ(mailto_encode("a b"), "a%20b");

    // A message of nothing but white space is dropped, so the link stands alone with no blank
    // lines before it.
    EXPECT_EQ(link_message(" \n\t", "https://l"), "https://l");
    // White space is trimmed at the end but kept at the start, and one blank line, as CRLF twice,
    // separates the text from the link.
    EXPECT_EQ(link_message("  Look:  \n", "https://l"), "  Look:\r\n\r\nhttps://l");
}

class CloudCommands : public LibraryCommandTest {
protected:
    // Drive and sign-in requests both go to the one fake server, so answer() has to tell them
    // apart by their target.
    AppOptions app_options() override {
        AppOptions o = offline_options();
        o.endpoints["graph"] = drive_.base();
        o.endpoints["login"] = drive_.base();
        o.cloud_client_id = "test-client";
        return o;
    }
    void SetUp() override {
        LibraryCommandTest::SetUp();
        drive_.respond([this](const SeenRequest& r) { return answer(r); });
    }

    // The first matching branch wins, and a request that none of them expects gets a 404, so a
    // changed URL shows up as a failed command.
    FakeAnswer answer(const SeenRequest& r) {
        if (r.target.ends_with("/devicecode"))
            return {
                // An interval of 0 means no pause between polls for the token, which keeps the
                // sign-in quick.
                200,
                json{
                    {"user_code", "CODE-1"}, {"device_code", "d"}, {"verification_uri", verification_}, {"interval", 0}}
                    .dump()};
        // The first poll already succeeds; the usual "authorization pending" answers are not
        // played through.
        if (r.target.ends_with("/token"))
            return {200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600})"};
        if (r.method == "PUT") return {201, R"({"id":"F1"})"};
        if (r.method == "GET" && r.target.ends_with("?$select=id")) return {200, R"({"id":"D1"})"};
        if (r.target.ends_with("/createLink")) return {200, R"({"link":{"webUrl":"https://1drv.example/s!a"}})"};
        // The owner has a display name and no e-mail address, which is why onedrive_account
        // reports an empty email below.
        if (r.target == "/v1.0/me/drive?$select=owner,quota")
            return {200, R"({"owner":{"user":{"displayName":"Ann"}},"quota":{"used":10,"total":100}})"};
        return {404, "{}"};
    }

    // The cast is unchecked and holds only while the app under test is built with a
    // RecordingOpener.
    RecordingOpener& opener() { return static_cast<RecordingOpener&>(*app_->managed().get<AppState>()->opener); }

    // Renames the first of the folder's two files and stores it with a made-up size and time. The
    // other file stays out of the library until a test adds it.
    std::int64_t file_item(const std::string& name) {
        const auto dir = folder_with("pics", 2);
        std::filesystem::rename(dir / "0.jpg", dir / name);
        core::PhotoMeta m;
        auto folder = index::FolderStore(db()).add_folder(dir.string());
        return *index::PhotoStore(db()).upsert_photo(*folder, (dir / name).string(), 100, 1, m);
    }

    FakeGraph drive_;
    // answer() reads this when the device code is requested, so a test has to change it before
    // calling onedrive_connect.
    std::string verification_ = "https://example.test/devicelogin";
};

TEST_F(CloudCommands, NeedASignInAndGoodAddresses) {
    const auto id = file_item("IMG 1.jpg");
    EXPECT_EQ(ok("onedrive_connected"), false);
    EXPECT_EQ(error("get_share_link", {{"ids", {id}}}), "Connect OneDrive first.");
    EXPECT_EQ(error("onedrive_account"), "Connect OneDrive first.");
    // The address is checked before the sign-in: there is no connection here, yet the error is
    // about the address.
    EXPECT_EQ(error("email_onedrive_link", {{"ids", {id}}, {"subject", nullptr}, {"to", "@x.com"}, {"body", ""}}),
              "\u201c@x.com\u201d is not an email address.");
    // Unknown ids are likewise reported ahead of the missing sign-in.
    EXPECT_EQ(error("get_share_link", {{"ids", {999}}}), "Those files are not there any more.");
    EXPECT_EQ(ok("link_needs_copy", {{"ids", {999}}}), true);
    // Stopping when nothing is running is not an error.
    EXPECT_EQ(ok("stop_share_link"), nullptr);
    EXPECT_EQ(ok("onedrive_connect_stop"), nullptr);
    // All of the above was decided locally, with no request sent and nothing opened.
    EXPECT_TRUE(drive_.seen().empty());
    EXPECT_TRUE(opener().links().empty());
}

TEST_F(CloudCommands, ConnectLinkByEmailAndDisconnect) {
    const auto id = file_item("IMG 1.jpg");
    // The command answers once the sign-in is over, so its events and the opened page can be
    // checked without waiting.
    EXPECT_EQ(ok("onedrive_connect"), nullptr);
    ASSERT_EQ(events("onedrive-code").size(), 1u);
    EXPECT_EQ(events("onedrive-code")[0].payload,
              (json{{"code", "CODE-1"}, {"url", "https://example.test/devicelogin"}}));
    ASSERT_EQ(events("onedrive-state").size(), 1u);
    EXPECT_EQ(events("onedrive-state")[0].payload, true);
    EXPECT_EQ(opener().links(), std::vector<std::string>{"https://example.test/devicelogin"});
    EXPECT_EQ(ok("onedrive_connected"), true);
    EXPECT_EQ(
        ok("onedrive_account"),
        (json{{"name", "Ann"}, {"email", ""}, {"used", 10}, {"total", 100}, {"shared_items", 0}, {"shared_bytes", 0}}));

    EXPECT_EQ(ok("email_onedrive_link",
                 {{"ids", {id}}, {"subject", " "}, {"to", "b@x.com;a?cc=c@y.com, B@X.com"}, {"body", "See this  \n"}}),
              nullptr);
    // The first link is the sign-in page opened by onedrive_connect, so the e-mail is at index 1.
    ASSERT_EQ(opener().links().size(), 2u);
    EXPECT_EQ(opener().links()[1],
              "mailto:b@x.com,a%3Fcc%3Dc@y.com?subject=IMG%201.jpg&body=See%20this%0D%0A%0D%0A"
              "https%3A%2F%2F1drv.example%2Fs%21a");
    const auto progress = events("share-link-progress");
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0].payload["phase"], "looking");
    EXPECT_EQ(progress[0].payload["file"], "IMG 1.jpg");
    EXPECT_EQ(progress[2].payload["done"], progress[2].payload["total"]);
    EXPECT_EQ(progress[3].payload["phase"], "linking");
    // Naming the same item twice is accepted and still gives one link.
    EXPECT_EQ(ok("get_share_link", {{"ids", {id, id}}}), "https://1drv.example/s!a");

    EXPECT_EQ(ok("onedrive_disconnect"), nullptr);
    EXPECT_EQ(events("onedrive-state").back().payload, false);
    EXPECT_EQ(ok("onedrive_connected"), false);
    EXPECT_EQ(error("get_share_link", {{"ids", {id}}}), "Connect OneDrive first.");
}

TEST_F(CloudCommands, OnlyAnHttpsSignInPageIsOpened) {
    verification_ = "http://example.test/devicelogin";
    EXPECT_EQ(ok("onedrive_connect"), nullptr);
    // The address still reaches the page in the event, even though the app does not open it
    // itself.
    EXPECT_EQ(events("onedrive-code").at(0).payload["url"], "http://example.test/devicelogin");
    EXPECT_TRUE(opener().links().empty());
}

TEST_F(CloudCommands, OnlyASingleItemOfTheOneDriveFolderNeedsNoCopy) {
    const auto id = file_item("a.jpg");
    const auto other =
        *index::PhotoStore(db()).upsert_photo(*index::FolderStore(db()).add_folder((home_ / "pics").string()),
                                              (home_ / "pics" / "1.jpg").string(), 100, 1, core::PhotoMeta{});
    const char* old = std::getenv("OneDrive");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    const std::optional<std::string> kept = old ? std::optional<std::string>(old) : std::nullopt;
    EXPECT_EQ(ok("link_needs_copy", {{"ids", {id}}}), true);
    ::setenv("OneDrive", (home_ / "PICS").string().c_str(), 1);  // letter case aside
    // The folder on disk is `pics` and the variable says `PICS`, so this passes only if the
    // comparison ignores letter case.
    EXPECT_EQ(ok("link_needs_copy", {{"ids", {id}}}), false);
    EXPECT_EQ(ok("link_needs_copy", {{"ids", {id, other}}}), true);
    // Unknown ids are dropped before the items are counted, so one item remains and it needs no
    // copy.
    EXPECT_EQ(ok("link_needs_copy", {{"ids", {id, 999}}}), false);
    // The environment belongs to the whole process, so the old value, or its absence, is put back
    // for the tests that follow.
    if (kept)
        ::setenv("OneDrive", kept->c_str(), 1);
    else
        ::unsetenv("OneDrive");
}

}  // namespace
}  // namespace vexlo::app::testing
