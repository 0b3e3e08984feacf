/*
 * Checks how outgoing mail input is cleaned and bounded before sending: subject and body text,
 * estimated message size, attachment names and the recipient list. Checks hand back either a
 * cleaned value or an error whose user-facing wording is compared exactly, so rewording a message
 * breaks these tests. The attachment name cases share one set of taken names and therefore depend
 * on their order.
 */
#include "vexlo/mail/text.hpp"

#include <gtest/gtest.h>

#include "vexlo/core/mail.hpp"
#include "vexlo/mail/recipients.hpp"

namespace vexlo::mail {
namespace {

TEST(MailText, SubjectAndBody) {
    EXPECT_TRUE(text::check_subject(std::string(200, 's')));
    EXPECT_EQ(text::check_subject(std::string(201, 's')).error().user_message(),
              "The subject is too long or contains line breaks.");
    // Blanks are trimmed before the emptiness test, so three spaces count as no subject.
    EXPECT_EQ(text::check_subject("   ").error().user_message(), "Please give the email a subject.");
    EXPECT_EQ(*text::check_subject("  Hi  "), "Hi");

    // CRLF and a lone CR both become one LF, while the tab survives.
    EXPECT_EQ(*text::check_body("a\r\nb\rc\td"), "a\nb\nc\td");
    EXPECT_EQ(*text::check_body(""), "");
    EXPECT_TRUE(text::check_body(std::string(5000, 'x')));
    EXPECT_EQ(text::check_body(std::string(5001, 'x')).error().user_message(),
              "The message is longer than 5,000 characters.");
    EXPECT_EQ(text::check_body("bell\x07").error().user_message(),
              "The message contains characters that cannot be sent.");
    // The bytes C2 85 are UTF-8 for U+0085, so control characters beyond ASCII are refused too.
    EXPECT_FALSE(text::check_body("c1 \xc2\x85"));
}

TEST(MailText, LimitIsInclusive) {
    // estimate(B) = B*4/3 + 2048; 20 MB = 20,971,520 bytes.
    const std::uint64_t at_limit = (20971520 - 2048) * 3 / 4;
    EXPECT_EQ(text::estimate(at_limit), 20971520u);
    EXPECT_TRUE(text::check_limit(at_limit, 20));
    auto over = text::check_limit(at_limit + 1, 20);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().user_message(),
              "This email would be about 20.0 MB, more than the 20 MB your mail provider allows. Choose a smaller "
              "size or fewer items.");
}

TEST(MailText, SafeFileNames) {
    struct Case {
        const char* name;
        std::optional<std::string_view> ext;
        const char* want;
    };
    // Carries taken names from case to case: the second IMG_7 gets " (2)", and A.JPG clashes with
    // a.jpg because case is ignored. Reordering the rows changes the expected results.
    std::set<std::string> used;
    const Case cases[] = {
        {"IMG_7.JPG", "jpg", "IMG_7.jpg"},       {"dir/IMG_7.JPG", "jpg", "IMG_7 (2).jpg"},
        {"a.jpg", std::nullopt, "a.jpg"},        {"A.JPG", std::nullopt, "A (2).JPG"},
        {".profile", std::nullopt, "profile"},   {"notes.", std::nullopt, "notes"},
        {". . .", std::nullopt, "attachment"},   {"a:b*c?.png", std::nullopt, "a_b_c_.png"},
        {"C:\\x\\y.mov", std::nullopt, "y.mov"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::safe_filename(c.name, c.ext, used), c.want) << c.name;
    std::set<std::string> fresh;
    // The stem is cut to 100 characters and the extension kept: 100 + 4 = 104.
    EXPECT_EQ(core::mail::char_count(text::safe_filename(std::string(150, 'x') + ".jpg", std::nullopt, fresh)), 104u);
}

TEST(MailRecipients, ResolvesContactsAndTypedAddresses) {
    const std::vector<core::mail::Contact> contacts = {
        {1, "ann", std::string("Ann Smith"), "ann@x.com"},
        {2, "bob", std::string("  "), "bob@x.com"},
        {3, "cy", std::string(101, 'c'), "cy@x.com"},
    };
    auto r = resolve_recipients({{std::string("ANN@x.com"), std::nullopt},
                                 {std::string("zed@x.com"), 1},
                                 {std::nullopt, 1},
                                 {std::nullopt, 2},
                                 {std::nullopt, 3}},
                                contacts);
    ASSERT_TRUE(r);
    // The contact wins over a typed address; equal addresses (any case) keep the first.
    const std::vector<Resolved> want = {
        {"ANN@x.com", std::nullopt}, {"bob@x.com", std::string("bob")}, {"cy@x.com", std::string("cy")}};
    EXPECT_EQ(*r, want);
    auto named = resolve_recipients({{std::nullopt, 1}}, contacts);
    EXPECT_EQ(*named, (std::vector<Resolved>{{"ann@x.com", std::string("Ann Smith")}}));

    EXPECT_EQ(resolve_recipients({}, contacts).error().user_message(), "Choose at least one person to send to.");
    // The cap counts entries before duplicates are merged: 51 copies of one address fail, though
    // they would collapse to one recipient.
    EXPECT_EQ(resolve_recipients(std::vector<RecipientRef>(51, {std::string("a@x.com"), std::nullopt}), contacts)
                  .error()
                  .user_message(),
              "You can send to at most 50 people at once.");
    EXPECT_TRUE(resolve_recipients(std::vector<RecipientRef>(50, {std::string("a@x.com"), std::nullopt}), contacts));
    EXPECT_EQ(resolve_recipients({{std::nullopt, 9}}, contacts).error().user_message(),
              "One of the contacts no longer exists. Pick the recipients again.");
    EXPECT_EQ(resolve_recipients({{std::nullopt, std::nullopt}}, contacts).error().user_message(),
              "A recipient is empty.");
    EXPECT_EQ(resolve_recipients({{std::string("bad"), std::nullopt}}, contacts).error().user_message(),
              "That email address is not valid.");
}

}  // namespace
}  // namespace vexlo::mail
