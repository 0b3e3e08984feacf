/*
 * Checks the rules for mail input: what is refused, with which message to the user, and in which
 * cleaned form accepted text comes back. Validators return either the cleaned value or an error,
 * so the tests read the result as well as the success flag. The single-field checks come first,
 * then the check of a whole account, which also hands back a cleaned account, and last the JSON
 * forms in which accounts and contacts are read and written.
 */
#include "vexlo/core/mail.hpp"

#include <gtest/gtest.h>

#include "vexlo/core/json.hpp"
#include "vexlo/core/json_write.hpp"

namespace vexlo::core::mail {
namespace {

TEST(MailChecks, AddressesTable) {
    struct Case {
        const char* text;
        bool ok;
    };
    // Spaces around an address are tolerated and a dot before the @ is accepted. The domain is
    // held to stricter rules: it needs a dot inside, no empty label, no label that starts with a
    // hyphen, and no plus sign or underscore.
    const Case cases[] = {
        {" ann@example.com ", true}, {"a.@example.com", true},    {"ann@examplecom", false},
        {"a@b@example.com", false},  {"ann@-example.com", false}, {"ann@example.com.", false},
        {"ann@ex..com", false},      {"ann@ex+a.com", false},     {"ann@ex_a.com", false},
        {"änn@example.com", false},  {"@example.com", false},     {"ann@.example.com", false},
    };
    for (const auto& c : cases) {
        auto r = validate_email(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(r.error().user_message(), "That email address is not valid.") << c.text;
        }
    }
    // Only the outer spaces go. The case of the address is kept, unlike that of a host name below.
    EXPECT_EQ(*validate_email(" Ann@Example.com "), "Ann@Example.com");
}

TEST(MailChecks, NicknamesHostsAndHeaderTexts) {
    EXPECT_TRUE(validate_nickname(std::string(40, 'x')));
    std::string forty;
    // Each é takes two bytes in UTF-8, so this string is 40 characters but 80 bytes. It passes
    // only if the limit counts characters.
    for (int i = 0; i < 40; ++i) forty += "é";
    EXPECT_TRUE(validate_nickname(forty));
    EXPECT_EQ(validate_nickname(forty + "é").error().user_message(), "A nickname must be 1 to 40 characters.");
    // Three spaces count as an empty nickname, which gives the same message as one that is too
    // long.
    EXPECT_EQ(validate_nickname("   ").error().user_message(), "A nickname must be 1 to 40 characters.");
    EXPECT_FALSE(validate_nickname("a;b"));

    EXPECT_EQ(*validate_host("  SMTP.Example.COM "), "smtp.example.com");
    // One trailing dot is accepted on a host, though the same dot after the domain of an email
    // address is refused.
    EXPECT_TRUE(validate_host("smtp.example.com."));
    EXPECT_FALSE(validate_host(".smtp.example.com"));
    EXPECT_EQ(validate_host("smtp..example.com").error().user_message(), "The mail server name is not valid.");

    // The limit and the field's label are arguments, and the label is put into the message. 101
    // characters is one over the limit given here.
    EXPECT_EQ(validate_header_text(std::string(101, 'n'), 100, "name").error().user_message(),
              "The name is too long or contains line breaks.");
    EXPECT_FALSE(validate_header_text("a\nb", 100, "name"));
    EXPECT_EQ(*validate_header_text("", 100, "name"), "");
}

TEST(MailChecks, AccountChecksInOrder) {
    MailAccount a{std::nullopt, "me@example.com", "gmail", "SMTP.example.com", 587, MailSecurity::Starttls, 25};
    auto ok = validate_account(a);
    ASSERT_TRUE(ok);
    // The host in lower case is read from the returned account, so a caller has to go on with that
    // result and not with its own input.
    EXPECT_EQ(ok->host, "smtp.example.com");
    // Each field is set wrong and then right again before the next one, so each expected message
    // has one cause. Port 65535 and limit 100 stay set to the end, where the last call must
    // succeed with both upper bounds.
    a.port = 0;
    EXPECT_EQ(validate_account(a).error().user_message(), "The port must be between 1 and 65535.");
    a.port = 65535;
    for (std::uint32_t limit : {0u, 101u}) {
        a.limit_mb = limit;
        EXPECT_EQ(validate_account(a).error().user_message(), "The size limit must be between 1 and 100 MB.");
    }
    a.limit_mb = 100;
    a.provider = std::string(21, 'p');
    EXPECT_EQ(validate_account(a).error().user_message(), "The provider is too long or contains line breaks.");
    a.provider = "";
    // A display name of spaces alone comes back as no name at all, and the empty provider set
    // above is no error.
    a.display_name = "   ";
    EXPECT_EQ(validate_account(a)->display_name, std::nullopt);
}

TEST(MailRecords, JsonForms) {
    // The text has no display_name, yet reading succeeds, and writing the record back gives the
    // key with null.
    auto a = json::read_text<MailAccount>(
        R"({"email":"me@x.com","provider":"other","host":"h.x","port":25,"security":"ssl","limit_mb":5})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->security, MailSecurity::Ssl);
    EXPECT_EQ(
        json::write(*a),
        R"({"display_name":null,"email":"me@x.com","provider":"other","host":"h.x","port":25,"security":"ssl","limit_mb":5})");
    // 65536 is one past the largest port. Cut down to 16 bits it would become 0, so the reader
    // must refuse it and not narrow it.
    EXPECT_FALSE(json::read_text<MailAccount>(
        R"({"email":"me@x.com","provider":"o","host":"h","port":65536,"security":"ssl","limit_mb":5})"));
    auto c = json::read_text<NewContact>(R"(["Ann", null, "a@x.com"])");
    EXPECT_FALSE(c);  // the array form has four elements, the id first
    auto c2 = json::read_text<NewContact>(R"([null, "Ann", null, "a@x.com"])");
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->nickname, "Ann");
    // The id is absent here too, but the message names email, the key that must be present.
    EXPECT_EQ(json::read_text<NewContact>(R"({"nickname":"Ann"})").error().user_message(), "missing field `email`");
}

}  // namespace
}  // namespace vexlo::core::mail
