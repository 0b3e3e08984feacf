// The message builder and the SMTP transport against the fake mail server on
// 127.0.0.1, each message read back with Python's email module.
#include "vexlo/mail/smtp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fake_smtp.hpp"
#include "vexlo/core/mail.hpp"
#include "vexlo/mail/keystore.hpp"
#include "vexlo/mail/message.hpp"
#include "vexlo/mail/send.hpp"

namespace vexlo::mail {
namespace {

namespace fs = std::filesystem;
using testing::FakeSmtp;

// The process id keeps parallel test runs apart, and leftovers under the same name are removed
// first. Each test deletes its folder at the end.
fs::path scratch(const std::string& name) {
    auto dir = fs::temp_directory_path() / ("vexlo-mail-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The address is also the key under which the tests save the password, and the final 20 is the
// size limit in MB.
core::mail::MailAccount account_on(int port, core::mail::MailSecurity security, std::string provider = "gmail") {
    return {std::string("Me Myself"),
            "me@example.com",
            std::move(provider),
            "127.0.0.1",
            static_cast<std::uint16_t>(port),
            security,
            20};
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Builds a message without sending it and has Python's parser read it back, so the builder is not
// judged by code of its own. Port 1 is just a filler here.
TEST(MailMessage, ParsesBackWithEncodedHeadersAndBase64Parts) {
    const auto dir = scratch("build");
    std::string jpeg(70000, '\0');
    // Since 7 and 256 share no factor, each run of 256 bytes holds every byte value once,
    // including NUL, CR and LF. The parser's facts checked below cover the length, type and
    // encoding of this part, not its bytes.
    for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(i * 7);
    auto built = message::build_message(account_on(1, core::mail::MailSecurity::Ssl),
                                        {{"ann@x.com", std::string("Ann Öberg")}, {"bob@x.com", std::nullopt}},
                                        "Photos from Zürich – day two, a subject long enough to need folding",
                                        "Hi Ann,\nhere they are.\n",
                                        {{"IMG_1.jpg", "image/jpeg", jpeg}, {"Fjärd.mov", "video/quicktime", "mov"}});
    ASSERT_TRUE(built) << built.error().user_message();
    // The envelope list holds bare addresses in the order given, without display names.
    EXPECT_EQ(built->to, (std::vector<std::string>{"ann@x.com", "bob@x.com"}));
    std::ofstream(dir / "m.eml", std::ios::binary) << built->data;
    const auto facts = testing::parse_with_python(dir / "m.eml");
    EXPECT_TRUE(has(facts, "subject:Photos from Zürich – day two, a subject long enough to need folding"));
    EXPECT_TRUE(has(facts, "to:ann@x.com,bob@x.com"));
    // Nothing follows the comma because the second recipient has no name.
    EXPECT_TRUE(has(facts, "names:Ann Öberg,"));
    EXPECT_TRUE(has(facts, "from:Me Myself <me@example.com>"));
    EXPECT_TRUE(has(facts, "date:yes"));
    EXPECT_TRUE(has(facts, "type:multipart/mixed"));
    // The parser keeps the CR LF line ends of a 7bit part as they were sent.
    EXPECT_TRUE(has(facts, "text:'Hi Ann,\\r\\nhere they are.\\r\\n'")) << ::testing::PrintToString(facts);
    EXPECT_TRUE(has(facts, "attachment:IMG_1.jpg:image/jpeg:70000:base64"));
    EXPECT_TRUE(has(facts, "attachment:Fjärd.mov:video/quicktime:3:base64"));
    EXPECT_TRUE(has(facts, "crlf:yes"));
    fs::remove_all(dir);
}

// Each case spoils one input and leaves the others valid, so the sentence shows which check
// refused it. Nothing is sent.
TEST(MailMessage, RefusesWhatCannotBeSent) {
    const auto acc = account_on(1, core::mail::MailSecurity::Ssl);
    const std::vector<Resolved> to = {{"ann@x.com", std::nullopt}};
    EXPECT_EQ(message::build_message(acc, to, "a\nb", "", {}).error().user_message(),
              "The email contains characters that cannot be sent.");
    // Written as it stands, the line break in this name would end the To header and start a Bcc
    // header with another recipient.
    EXPECT_EQ(message::build_message(acc, {{"ann@x.com", std::string("Ann\r\nBcc: x@y.z")}}, "s", "", {})
                  .error()
                  .user_message(),
              "The email contains characters that cannot be sent.");
    // The type lacks the "type/subtype" form that a Content-Type header needs.
    EXPECT_EQ(message::build_message(acc, to, "s", "", {{"a.bin", "not a type", "x"}}).error().user_message(),
              "An attachment has an unsupported type.");
    EXPECT_EQ(message::build_message(acc, {{"a b@x.com", std::nullopt}}, "s", "", {}).error().user_message(),
              "That email address is not valid.");
}

// Runs the whole path of a test email: saved password, STARTTLS upgrade, login and delivery.
TEST(SmtpMailer, TestMessageArrivesOverStarttls) {
    const auto dir = scratch("starttls");
    FakeSmtp server(dir / "server", "starttls");
    ASSERT_GT(server.port(), 0);
    keystore::MemorySecrets secrets;
    ASSERT_TRUE(secrets.set("me@example.com", "secret"));
    // The server's own certificate is passed as the trusted authority; without it the connection
    // fails, as the untrusted certificate test shows.
    const SmtpMailer mailer(server.ca_file());
    auto sent = send_test(mailer, secrets, account_on(server.port(), core::mail::MailSecurity::Starttls));
    ASSERT_TRUE(sent) << sent.error().text();
    // The server numbers the messages it stores, and the first is 1.eml.
    const auto facts = testing::parse_with_python(server.message(1));
    EXPECT_TRUE(has(facts, "subject:Vexlo test email"));
    EXPECT_TRUE(has(facts, "to:me@example.com"));
    fs::remove_all(dir);
}

// Sends a video over a connection that is encrypted from the start. The Small choice must leave it
// alone, so the 1000 bytes written have to arrive as 1000 bytes.
TEST(SmtpMailer, ImplicitTlsSendsPhotosAsTheyAre) {
    const auto dir = scratch("ssl");
    FakeSmtp server(dir / "server", "ssl");
    ASSERT_GT(server.port(), 0);
    std::ofstream(dir / "clip.mov", std::ios::binary) << std::string(1000, 'v');
    core::Photo clip;
    clip.id = 1;
    clip.path = (dir / "clip.mov").string();
    clip.size = 1000;
    clip.meta.kind = core::MediaKind::Video;
    keystore::MemorySecrets secrets;
    ASSERT_TRUE(secrets.set("me@example.com", "secret"));
    std::vector<Progress> seen;
    // The request names no library folders, so send_photos uses an empty folder for the clip.
    auto sent =
        send_photos(SmtpMailer(server.ca_file()), secrets, account_on(server.port(), core::mail::MailSecurity::Ssl),
                    {{clip}, {{"ann@x.com", std::nullopt}}, "Clip", "See this", SizeChoice::Small},
                    [&](const Progress& p) { seen.push_back(p); });
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(*sent, std::vector<std::string>{"ann@x.com"});
    // One item gives two reports: 0 of 1 before the file is read and 1 of 1 after.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back().done, 1u);
    EXPECT_TRUE(has(testing::parse_with_python(server.message(1)), "attachment:clip.mov:video/quicktime:1000:base64"));
    fs::remove_all(dir);
}

// The server expects another password than the saved one and refuses the login.
TEST(SmtpMailer, RefusedPasswordGivesTheHintAndOneLogLineWithoutIt) {
    const auto dir = scratch("refused");
    FakeSmtp server(dir / "server", "starttls", "the-right-one");
    ASSERT_GT(server.port(), 0);
    keystore::MemorySecrets secrets;
    ASSERT_TRUE(secrets.set("me@example.com", "Wr0ngPassw0rd"));
    ::testing::internal::CaptureStderr();
    // The provider id "yahoo" selects the hint that ends the expected sentence; the server itself
    // is still the local one.
    auto sent = send_test(SmtpMailer(server.ca_file()), secrets,
                          account_on(server.port(), core::mail::MailSecurity::Starttls, "yahoo"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "Your mail provider did not accept the password. Create an app password in your Yahoo account security "
              "settings.");
    // The reply code 535 is present, so the connection flag stays false although curl reports a
    // denied login as well.
    EXPECT_EQ(log,
              "[mail] send failed: SmtpFailure { code: Some(535), timeout: false, tls: false, connection: false }\n");
    // States the rule by itself, so it still holds if the log format above is changed one day.
    EXPECT_EQ(log.find("Wr0ngPassw0rd"), std::string::npos);
    fs::remove_all(dir);
}

// The account asks for STARTTLS, which this server does not offer. The client must stop there and
// not go on in plain text.
TEST(SmtpMailer, ServerWithoutStarttlsIsAConnectionFailure) {
    const auto dir = scratch("plain");
    FakeSmtp server(dir / "server", "plain");
    ASSERT_GT(server.port(), 0);
    keystore::MemorySecrets secrets;
    ASSERT_TRUE(secrets.set("me@example.com", "secret"));
    ::testing::internal::CaptureStderr();
    auto sent =
        send_test(SmtpMailer(server.ca_file()), secrets, account_on(server.port(), core::mail::MailSecurity::Starttls));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "Vexlo could not reach the mail server. Check your internet connection and the server name and port in "
              "Email settings.");
    // No 4xx or 5xx reply was received, so curl's own refusal sets this flag, and the user gets
    // the sentence about reaching the server.
    EXPECT_NE(log.find("connection: true"), std::string::npos) << log;
    // A missing 1.eml shows that the server stored no message.
    EXPECT_FALSE(fs::exists(server.message(1)));
    fs::remove_all(dir);
}

// The mailer gets no certificate file, so libcurl's default authorities apply, and the fake
// server's certificate is not among them. The output is captured just to keep the expected log
// line out of the test report.
TEST(SmtpMailer, UntrustedCertificateIsATlsFailure) {
    const auto dir = scratch("untrusted");
    FakeSmtp server(dir / "server", "ssl");
    ASSERT_GT(server.port(), 0);
    keystore::MemorySecrets secrets;
    ASSERT_TRUE(secrets.set("me@example.com", "secret"));
    ::testing::internal::CaptureStderr();
    auto sent = send_test(SmtpMailer(), secrets, account_on(server.port(), core::mail::MailSecurity::Ssl));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text(),
              "Vexlo could not make a secure connection to the mail server. Check the server name, port and security "
              "setting in Email settings.");
    fs::remove_all(dir);
}

// Walks through the checks of send_photos in their order: each call mends what stopped an earlier
// one and so reaches the next check. The mailer is never used, since every call fails before
// delivery.
TEST(SendPhotos, ChecksBeforeAnyFileIsRead) {
    keystore::MemorySecrets secrets;
    const SmtpMailer mailer;
    const auto acc = account_on(1, core::mail::MailSecurity::Ssl);
    core::Photo big;
    // The file does not exist, so a check that came after reading would show the error about an
    // unreadable file instead.
    big.path = "/nonexistent/big.jpg";
    big.size = 30 * 1048576;
    const std::vector<Resolved> to = {{"ann@x.com", std::nullopt}};
    const auto noop = [](const Progress&) {};
    EXPECT_EQ(send_photos(mailer, secrets, acc, {{}, to, "s", "", SizeChoice::Small}, noop).error().text(),
              "Select at least one photo or video to send.");
    // 51 items are one more than allowed; the count is checked before the password, which is not
    // saved yet.
    EXPECT_EQ(
        send_photos(mailer, secrets, acc, {std::vector<core::Photo>(51, big), to, "s", "", SizeChoice::Small}, noop)
            .error()
            .text(),
        "You can send at most 50 items in one email.");
    // The same single photo now passes the count and text checks and stops at the missing
    // password.
    EXPECT_EQ(send_photos(mailer, secrets, acc, {{big}, to, "s", "", SizeChoice::Small}, noop).error().text(),
              "No password is saved for your email account. Open Email settings and enter it.");
    ASSERT_TRUE(secrets.set("me@example.com", "pw"));
    // 30 × 1048576 is 31,457,280 bytes; the estimate makes that 41,945,088, which is 40.0 MB when
    // divided by 1048576 and rounded. Original size makes the recorded size count, so the refusal
    // comes before any reading.
    EXPECT_EQ(send_photos(mailer, secrets, acc, {{big}, to, "s", "", SizeChoice::Original}, noop).error().text(),
              "This email would be about 40.0 MB, more than the 20 MB your mail provider allows. Choose a smaller size "
              "or fewer items.");
    // A photo that will shrink is judged by its copy, which cannot be made here.
    EXPECT_EQ(send_photos(mailer, secrets, acc, {{big}, to, "s", "", SizeChoice::Small}, noop).error().text(),
              "Vexlo could not read \"big.jpg\" to attach it. It may be damaged or moved.");
}

}  // namespace
}  // namespace vexlo::mail
