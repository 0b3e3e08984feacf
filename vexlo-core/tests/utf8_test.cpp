/*
 * Checks strict UTF-8 validation, the lossy repair of bad input, and the shortening of text to a
 * byte limit without splitting a character.
 */
#include <gtest/gtest.h>

#include "vexlo/core/utf8.hpp"

namespace vexlo::core {
namespace {

TEST(Utf8, StrictCheckAndOneReplacementPerBadByte) {
    // U+FFFD, the replacement character, as its three UTF-8 bytes.
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // Replacement goes byte by byte, not once per broken sequence: "x" and two bytes of a
    // three-byte character give "x" and two marks. Valid rows must come back unchanged.
    const Case cases[] = {
        {"empty", "", true, ""},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7", true,
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\xB7"},
        {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
        {"overlong two bytes", "a\xC0\x80", false, "a" + bad + bad},
        {"overlong three bytes", "\xE0\x80\x80", false, bad + bad + bad},
        {"surrogate", "\xED\xA0\x80z", false, bad + bad + bad + "z"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, bad + bad + bad + bad},
        {"cut short", "x\xE2\x82", false, "x" + bad + bad},
        {"stray continuation", "\x80y", false, bad + "y"},
        {"Latin-1 byte", "caf\xE9", false, "caf" + bad},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
        EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.name;
    }
}

TEST(Utf8, QuotedPrefixCutsBeforeAWholeSequence) {
    const std::string dots = "\xE2\x80\xA6";
    EXPECT_EQ(quoted_prefix("abc", 3), "abc");
    // The limit covers the kept text alone; the three-byte ellipsis comes on top, and only when
    // something was cut.
    EXPECT_EQ(quoted_prefix("abcd", 3), "abc" + dots);
    // "a€b": the euro sign's three bytes are kept whole or dropped whole.
    EXPECT_EQ(quoted_prefix("a\xE2\x82\xAC"
                            "b",
                            2),
              "a" + dots);
    // Here "a" and the euro sign fill 1 + 3 = 4 bytes exactly, so only "b" is dropped. The literal
    // is split because a hex escape takes in every hex digit after it, and "b" is one.
    EXPECT_EQ(quoted_prefix("a\xE2\x82\xAC"
                            "b",
                            4),
              "a\xE2\x82\xAC" + dots);
    // Without a second argument the limit is kQuotedPrefixBytes.
    EXPECT_EQ(quoted_prefix(std::string(1 << 20, 'x')).size(), kQuotedPrefixBytes + dots.size());
}

}  // namespace
}  // namespace vexlo::core
