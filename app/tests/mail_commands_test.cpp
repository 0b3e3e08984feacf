// The mail account, contacts and direct sending through the real dispatcher,
// with the password in the memory store and the fake mail server on 127.0.0.1.
#include <gtest/gtest.h>

#include "fake_smtp.hpp"
#include "library_fixture.hpp"
#include "vexlo/index/storage/folder_store.hpp"
#include "vexlo/index/storage/photo_store.hpp"
#include "vexlo/mail/smtp.hpp"

namespace vexlo::app::testing {
namespace {

using nlohmann::json;

// Provider and port 587 are plain form values here, while the host is the local machine, so a test
// that really sends passes the fake server's port instead. The port is an int so that values
// outside the valid range, such as 0 and 65536, can be put in the request.
json account(const std::string& email, int port = 587) {
    return {{"email", email}, {"provider", "gmail"},    {"host", "127.0.0.1"},
            {"port", port},   {"security", "starttls"}, {"limit_mb", 20}};
}

class MailCommands : public LibraryCommandTest {};

// The steps build on each other: each save replaces the one account, and the secret store is
// looked at after each change of address to see which entries are left.
TEST_F(MailCommands, AccountAndItsPassword) {
    EXPECT_EQ(ok("get_mail_account").dump(), R"({"account":null,"has_password":false})");
    // Two different checks refuse a bad port. 0 gets the range message, while 65536 is one more
    // than 16 bits can hold and comes back as an argument error that names the `account` key.
    EXPECT_EQ(error("save_mail_account", {{"account", account("me@x.com", 0)}}),
              "The port must be between 1 and 65535.");
    EXPECT_NE(error("save_mail_account", {{"account", account("me@x.com", 65536)}}).find("`account`"),
              std::string::npos);
    ok("save_mail_account", {{"account", account("me@x.com")}, {"password", "pw"}});
    auto info = ok("get_mail_account");
    EXPECT_EQ(info["account"]["email"], "me@x.com");
    EXPECT_TRUE(info["has_password"]);
    // The reply tells that a password exists but must not carry it, so the quoted value is
    // searched for in the whole reply text.
    EXPECT_EQ(info.dump().find("\"pw\""), std::string::npos);

    // Other letter case: the password follows the new spelling.
    ok("save_mail_account", {{"account", account("Me@X.com")}, {"password", nullptr}});
    info = ok("get_mail_account");
    EXPECT_EQ(info["account"]["email"], "Me@X.com");
    EXPECT_TRUE(info["has_password"]);
    auto state = app_->managed().get<AppState>();
    // The store is keyed by the address as spelled, so moving the password must also clear the
    // entry under the old spelling. The outer dereference opens the result of the read, and the
    // inner nullopt means nothing is stored.
    EXPECT_EQ(*state->secrets->get("me@x.com"), std::nullopt);

    // Another address without a password: the old one's is removed, none is kept.
    ok("save_mail_account", {{"account", account("other@x.com")}});
    EXPECT_FALSE(ok("get_mail_account")["has_password"]);
    EXPECT_EQ(*state->secrets->get("Me@X.com"), std::nullopt);

    // A password is stored again first, so that the deletion has both a row and a secret to
    // remove.
    ok("save_mail_account", {{"account", account("other@x.com")}, {"password", "pw2"}});
    ok("delete_mail_account");
    EXPECT_EQ(ok("get_mail_account").dump(), R"({"account":null,"has_password":false})");
    EXPECT_EQ(*state->secrets->get("other@x.com"), std::nullopt);
    // Counting the rows shows that the account is gone from the table and not just left out of the
    // reply.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM mail_account"), 0);

    auto providers = ok("list_providers");
    ASSERT_EQ(providers.size(), 5u);
    EXPECT_EQ(providers[0]["id"], "gmail");
    EXPECT_EQ(providers[4]["id"], "other");
    for (const auto& p : providers) EXPECT_EQ(p["port"], 587);
}

TEST_F(MailCommands, ContactsAreUniqueByNicknameAndUndoable) {
    // Input is trimmed before it is stored: " Ann " becomes "Ann", and a name of two spaces
    // becomes null. The expected JSON takes its id from the reply, as the number itself doesn't
    // matter.
    auto ann = ok("save_contact", {{"contact", {{"nickname", " Ann "}, {"name", "  "}, {"email", "ann@x.com"}}}});
    EXPECT_EQ(ann.dump(),
              json({{"id", ann["id"]}, {"nickname", "Ann"}, {"name", nullptr}, {"email", "ann@x.com"}}).dump());
    // "ann" clashes with the stored "Ann" because nicknames are compared without regard to case.
    // The message quotes the nickname as it was just typed.
    EXPECT_EQ(error("save_contact", {{"contact", {{"nickname", "ann"}, {"email", "a2@x.com"}}}}),
              "There is already a contact called \"ann\".");
    ok("save_contact", {{"contact", {{"nickname", "bob"}, {"email", "bob@x.com"}}}});
    // Renaming a contact to its own name in other case is no clash.
    ok("save_contact", {{"contact", {{"id", ann["id"]}, {"nickname", "ANN"}, {"email", "ann@x.com"}}}});
    EXPECT_EQ(error("save_contact", {{"contact", {{"id", 999}, {"nickname", "zed"}, {"email", "z@x.com"}}}}),
              json(core::VexloError::not_found("contact").user_message()).get<std::string>());
    // Three saves succeeded but one of them was a rename, so two contacts remain.
    auto list = ok("list_contacts");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["nickname"], "ANN");
    EXPECT_EQ(list[1]["nickname"], "bob");

    // Deleting an id that doesn't exist succeeds. It comes before the real deletion, and the undo
    // below brings back bob.
    ok("delete_contact", {{"id", 12345}});
    ok("delete_contact", {{"id", list[1]["id"]}});
    EXPECT_EQ(ok("list_contacts").size(), 1u);
    ok("undo");
    EXPECT_EQ(ok("list_contacts").size(), 2u);
    const auto undo_events = events("undo-event");
    ASSERT_FALSE(undo_events.empty());
    // The newest event is the one that belongs to this undo, and its payload names the action that
    // was undone.
    EXPECT_NE(undo_events.back().payload.dump().find("Deleted the contact bob"), std::string::npos)
        << undo_events.back().payload.dump();
}

class MailSending : public LibraryCommandTest {
protected:
    // Starts the fake server, then points the application at it. The order matters: the port to
    // save in the account is known only once the server runs, and the mailer has to be replaced by
    // one that accepts the server's own certificate authority before anything is sent.
    void with_server(const std::string& mode) {
        server_.emplace(home_ / "smtp", mode);
        ASSERT_GT(server_->port(), 0);
        auto state = app_->managed().get<AppState>();
        state->mailer = std::make_shared<mail::SmtpMailer>(server_->ca_file());
        ok("save_mail_account", {{"account", account("me@x.com", server_->port())}, {"password", "secret"}});
    }
    // Items 0.jpg .. n-1.jpg, newest first by capture time in the view. The
    // files are byte-identical: left to the pipeline, all but one would be
    // flagged as copies and leave the view.
    std::vector<std::int64_t> seed(int n) {
        // The pause has to come before the rows exist, or the idle round could reach them first.
        hold_analysis();
        const auto dir = folder_with("pics", n);
        const auto folder = *index::FolderStore(db()).add_folder(dir.string());
        std::vector<std::int64_t> ids;
        for (int i = 0; i < n; ++i) {
            core::PhotoMeta m;
            // Each item is one second newer than the one before, so position p of the view holds
            // item n-1-p. With n = 4, position 0 is 3.jpg and position 3 is 0.jpg.
            m.taken_at = 1'700'000'000 + i;
            const auto path = dir / (std::to_string(i) + ".jpg");
            ids.push_back(*index::PhotoStore(db()).upsert_photo(
                folder, path.string(), std::int64_t(std::filesystem::file_size(path)), 1'600'000'000'000, m));
        }
        return ids;
    }
    // The indexes are positions in the view, not photo ids. The recipients are built with
    // json::array so that a list of one stays a list under the brace rules of nlohmann::json.
    json request(const json& indexes) {
        return {{"request",
                 {{"indexes", indexes},
                  {"to", json::array({{{"email", "ann@x.com"}}})},
                  {"subject", "Pics"},
                  {"message", "Hi"},
                  {"size", "original"}}}};
    }
    // Empty until with_server is called. TearDown resets the application before this member is
    // destroyed, so the server outlives the mailer's owner.
    std::optional<mail::testing::FakeSmtp> server_;
};

// The library is empty here, so position 0 doesn't exist either; the missing account is reported
// first.
TEST_F(MailSending, WithoutAnAccountBothCommandsAskForOne) {
    EXPECT_EQ(error("send_test_email"), "Set up your email account first.");
    EXPECT_EQ(error("send_email", request(json::array({0}))), "Set up your email account first.");
}

TEST_F(MailSending, SendsTheChosenPositionsWithProgress) {
    with_server("starttls");
    const auto ids = seed(4);
    // Newest first: position 1 is 2.jpg, position 3 is 0.jpg.
    auto sent = ok("send_email", request(json::array({3, 1, 3})));
    EXPECT_EQ(sent.dump(), R"(["ann@x.com"])");
    const auto progress = events("mail-progress");
    // Three events for two items: the first reports 0 of 2, before any item is done, and the last
    // 2 of 2.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.front().payload.dump(), R"({"done":0,"total":2})");
    EXPECT_EQ(progress.back().payload.dump(), R"({"done":2,"total":2})");
    const auto facts = mail::testing::parse_with_python(server_->message(1));
    // The attachment has the exact size of the file on disk, as the request asks for the
    // "original" size.
    EXPECT_NE(std::find(facts.begin(), facts.end(),
                        "attachment:0.jpg:image/jpeg:" +
                            std::to_string(std::filesystem::file_size(home_ / "pics/0.jpg")) + ":base64"),
              facts.end())
        << ::testing::PrintToString(facts);

    ok("send_test_email");
    EXPECT_TRUE(std::filesystem::exists(server_->message(2)));

    // Four items have positions 0 to 3, so 4 is the first one past the end.
    EXPECT_EQ(error("send_email", request(json::array({4}))),
              "Your selection changed. Please select the photos again.");
    EXPECT_EQ(error("send_email", request(json::array({-1}))),
              "Your selection changed. Please select the photos again.");
    // A request may also carry the ids that the sender saw at those positions. Position 0 is
    // 3.jpg, whose id is ids[3], so ids[0] is refused as a changed selection and ids[3] goes
    // through.
    auto seen = request(json::array({0}));
    seen["request"]["ids"] = json::array({ids[0]});
    EXPECT_EQ(error("send_email", seen), "Your selection changed. Please select the photos again.");
    seen["request"]["ids"] = json::array({ids[3]});
    ok("send_email", seen);
    // The 201 positions are all different, so dropping repeats can't shorten the list. Most of
    // them don't exist among four items, yet the count is what gets reported, so it is checked
    // before the positions.
    json many = json::array();
    for (int i = 0; i < 201; ++i) many.push_back(i);
    EXPECT_EQ(error("send_email", request(many)), "Too many items selected.");
    // This request lacks both recipients and items, and the recipients are reported first. The
    // next one has a recipient and fails for its empty selection.
    auto nobody = request(json::array());
    nobody["request"]["to"] = json::array();
    EXPECT_EQ(error("send_email", nobody), "Choose at least one person to send to.");
    EXPECT_EQ(error("send_email", request(json::array())), "Select at least one photo or video to send.");
}

}  // namespace
}  // namespace vexlo::app::testing
