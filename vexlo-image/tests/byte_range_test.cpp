/*
 * Checks how a Range header and a file length become a span of bytes, and how such a span is read
 * from disk. The first test runs plan_range over a table and touches no file; the second passes
 * its plans on to read_range and compares the result with known data. An unusable header plans the
 * start of the file, while a well-formed range that cannot be met plans nothing.
 */
#include "vexlo/image/byte_range.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vexlo::image {
namespace {

using range::Span;

TEST(ByteRange, Plans) {
    constexpr std::uint64_t kLen = 10'000'000;
    struct Case {
        std::optional<std::string> header;
        std::optional<Span> plan;
    };
    // Both ends are inclusive and a plan covers at most 4 MiB, 4194304 bytes: from 5000000 the
    // last byte is 5000000 + 4194304 - 1 = 9194303. A suffix longer than the file starts at 0.
    const Case cases[] = {
        {std::nullopt, Span{0, 4194303}},
        {"bytes=0-", Span{0, 4194303}},
        {"bytes=5000000-", Span{5000000, 9194303}},
        {"bytes=9999999-", Span{9999999, 9999999}},
        {"bytes=10000000-", std::nullopt},
        {"bytes=100-199", Span{100, 199}},
        {"bytes=100-99999999", Span{100, 4194403}},
        {"bytes=200-100", std::nullopt},
        {"bytes=-500", Span{9999500, 9999999}},
        {"bytes=-20000000", Span{0, 4194303}},
        {"bytes=-0", std::nullopt},
        {"bytes=0-99,200-299", Span{0, 4194303}},
        {"BYTES=0-99", Span{0, 4194303}},
        {"items=0-99", Span{0, 4194303}},
        {"bytes=abc-def", Span{0, 4194303}},
        {"bytes= 100 - 199", Span{100, 199}},
        {"  bytes=+100-+199  ", Span{100, 199}},
        {"bytes=-", Span{0, 4194303}},
        {"bytes=5", Span{0, 4194303}},
        {"bytes=99999999999999999999-", Span{0, 4194303}},
    };
    for (const auto& c : cases) {
        const auto h = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
        EXPECT_EQ(range::plan_range(h, kLen), c.plan) << c.header.value_or("(none)");
    }
    // An empty file has no byte to give, so even a request without a header has no plan.
    for (const char* h : {"bytes=0-", "bytes=-5", "bytes=0-0"}) EXPECT_EQ(range::plan_range(h, 0), std::nullopt);
    EXPECT_EQ(range::plan_range(std::nullopt, 0), std::nullopt);
    EXPECT_EQ(range::plan_range("bytes=1000-", 1000), std::nullopt);
    EXPECT_EQ(range::plan_range(std::nullopt, 10), (Span{0, 9}));
    EXPECT_EQ(range::content_range(0, 4194303, kLen), "bytes 0-4194303/10000000");
    EXPECT_EQ(range::unsatisfiable_range(1000), "bytes */1000");
}

TEST(ByteRange, ReadsThePlannedBytesOfALargeFile) {
    testing::TempDir dir;
    const std::string path = dir.file("video.mp4");
    std::vector<std::uint8_t> data(6u << 20);
    // i * 7 alone repeats every 256 bytes. The second term shifts the pattern in the next 4 KiB
    // block, so a read that is off by one block fails the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + (i >> 12));
    testing::write_bytes(path, data);
    struct Case {
        const char* header;
        std::uint64_t start, size;
    };
    // The file has 6291456 bytes, so the range from 5000000 ends with the file after 1291456
    // bytes, below the limit.
    const Case cases[] = {{"bytes=0-", 0, 4u << 20},
                          {"bytes=100-199", 100, 100},
                          {"bytes=-1000", data.size() - 1000, 1000},
                          {"bytes=5000000-", 5000000, data.size() - 5000000},
                          {"BYTES=7-9", 0, 4u << 20}};
    for (const auto& c : cases) {
        const auto plan = range::plan_range(c.header, data.size());
        ASSERT_TRUE(plan.has_value()) << c.header;
        auto bytes = range::read_range(path, plan->start, plan->end);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), c.size) << c.header;
        EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), data.begin() + std::ptrdiff_t(c.start))) << c.header;
    }
    EXPECT_FALSE(range::plan_range("bytes=7000000-", data.size()).has_value());
    // A file that shrank since the plan gives fewer bytes, not an error.
    auto tail = range::read_range(path, data.size() - 10, data.size() + 100);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(tail->size(), 10u);
    auto past = range::read_range(path, data.size() + 5, data.size() + 10);
    // Starting past the end is a success with no bytes; a reversed span, below, is an error.
    ASSERT_TRUE(past.has_value());
    EXPECT_TRUE(past->empty());
    auto reversed = range::read_range(path, 10, 9);
    ASSERT_FALSE(reversed.has_value());
    EXPECT_EQ(reversed.error(), core::VexloError::io("end before start"));
    EXPECT_FALSE(range::read_range(dir.file("missing"), 0, 1).has_value());
}

}  // namespace
}  // namespace vexlo::image
