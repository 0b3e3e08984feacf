/*
 * Checks the JSON reader from raw text up to command arguments. Parsing gives a value tree that
 * keeps the form of numbers and repeated keys; typed reading then accepts or refuses a value
 * without converting between kinds. Records, single members and Args build on that and add the
 * rules for missing, null and repeated keys. The tests compare whole error sentences, since these
 * are part of the behaviour, and a change of wording has to be made here as well.
 */
#include "vexlo/core/json.hpp"

#include "read_expect.hpp"

#include <gtest/gtest.h>

#include "vexlo/core/faces.hpp"
#include "vexlo/core/records.hpp"

namespace json = vexlo::core::json;
using vexlo::core::MediaKind;
using vexlo::core::SortOrder;

namespace {

// On a parse failure this records a test failure along with the reason and hands back an empty
// value. The calling test goes on, so its later checks may fail too.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text());
    return v ? *v : json::Value{};
}

// Gives the error text of a read that should fail. If it succeeds, the answer is a marker that
// matches no expected sentence, so the comparison at the call fails and shows why.
template <class T>
std::string read_error(std::string_view text) {
    auto r = json::read_text<T>(text);
    if (r) return "(read fine)";
    EXPECT_EQ(r.error().kind(), vexlo::core::VexloError::Kind::Invalid);
    return r.error().text();
}

}  // namespace

TEST(JsonParse, KeepsNumberFormAndDuplicates) {
    // Both "a" members are kept, in their places, which makes six. The later rules about duplicate
    // fields depend on the parser not merging them.
    auto v = parsed(R"({"a":1,"b":1.0,"c":1e2,"a":-0,"big":18446744073709551615,"neg":-9223372036854775808})");
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.members().size(), 6u);
    EXPECT_EQ(v.count("a"), 2u);
    EXPECT_EQ(v.members()[0].value.type(), json::Value::Type::Int);
    // The written form decides the type, not the value: 1.0 and 1e2 are floats although they are
    // whole numbers, and -0 stays an integer.
    EXPECT_EQ(v.members()[1].value.type(), json::Value::Type::Float);
    EXPECT_EQ(v.members()[2].value.type(), json::Value::Type::Float);
    EXPECT_EQ(v.members()[3].value.type(), json::Value::Type::Int);
    // This is the largest 64-bit unsigned number and does not fit a signed one, hence the separate
    // type.
    EXPECT_EQ(v.find("big")->type(), json::Value::Type::UInt);
    EXPECT_EQ(v.find("big")->as_uint(), 18446744073709551615ull);
    EXPECT_EQ(v.find("neg")->as_int(), INT64_MIN);
    EXPECT_EQ(v.find("nope"), nullptr);
}

TEST(JsonParse, RefusesWhatIsNotStrictJson) {
    const char* bad[] = {
        "",       "{",        "[1,]",   "{\"a\":1,}", "{'a':1}", "01",  "1.",    "NaN",         "[1] x",
        "/*c*/1", "\"\xff\"", "\"\t\"", "1e400",      "{\"a\"}", "tru", "[1 2]", "\"\\ud800\"",
    };
    for (const char* text : bad) {
        auto v = json::parse(text);
        EXPECT_FALSE(v.has_value()) << "accepted: " << text;
        if (!v) {
            EXPECT_FALSE(v.error().text().empty());
            // The parsing library starts its own messages with this prefix, which must not get
            // through into the error text.
            EXPECT_FALSE(v.error().text().starts_with("[json.exception")) << v.error().text();
        }
    }
}

TEST(JsonParse, DeepNestingIsRefusedNotCrashed) {
    // Without a limit, a parser that calls itself for each bracket would run out of stack here.
    // The depth error also has to win over the other fault in this text, that no bracket is
    // closed.
    std::string deep(100000, '[');
    auto v = json::parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "recursion limit exceeded");

    // Tries both sides of the border: exactly max_depth nested arrays are accepted and one more is
    // refused.
    std::string ok = std::string(json::max_depth, '[') + std::string(json::max_depth, ']');
    EXPECT_TRUE(json::parse(ok).has_value());
    std::string over = std::string(json::max_depth + 1, '[') + std::string(json::max_depth + 1, ']');
    EXPECT_FALSE(json::parse(over).has_value());
}

TEST(JsonRead, IntegersAreStrict) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // Two kinds of refusal are kept apart. "Invalid type" is for the wrong sort of value, and
    // "invalid value" for an integer out of range, such as 9223372036854775808, one above the i64
    // maximum. A float is shown by its value and not as it was typed, so 1e2 is reported as 100.0.
    const Case i64_cases[] = {
        {"5", nullptr},
        {"-9223372036854775808", nullptr},
        {"1.5", "invalid type: floating point `1.5`, expected i64"},
        {"1.0", "invalid type: floating point `1.0`, expected i64"},
        {"1e2", "invalid type: floating point `100.0`, expected i64"},
        {"\"2\"", "invalid type: string \"2\", expected i64"},
        {"true", "invalid type: boolean `true`, expected i64"},
        {"null", "invalid type: null, expected i64"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"[]", "invalid type: sequence, expected i64"},
        {"{}", "invalid type: map, expected i64"},
    };
    // No value is given to compare, so the cases without an error ask just that the read succeeds.
    for (const auto& c : i64_cases) expect_read<std::int64_t>(c.text, std::nullopt, c.error);
    // Each narrower type is tried just outside its range, and the message names the type that was
    // asked for: 4294967296 is 2^32, one too many for u32.
    EXPECT_EQ(read_error<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32");
    EXPECT_EQ(read_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(*json::read_text<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(read_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
    EXPECT_EQ(*json::read_text<std::uint8_t>("255"), 255);
    EXPECT_EQ(*json::read_text<std::uint64_t>("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(read_error<std::int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32");
}

TEST(JsonRead, BooleansStringsFloatsAndLists) {
    EXPECT_EQ(read_error<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(read_error<bool>("0"), "invalid type: integer `0`, expected a boolean");
    EXPECT_EQ(*json::read_text<bool>("false"), false);
    EXPECT_EQ(read_error<std::string>("1"), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(*json::read_text<std::string>(R"("a\u00e9\n")"), "a\xc3\xa9\n");
    // An integer is accepted where a double is wanted, while the integer types refuse even 1.0.
    EXPECT_EQ(*json::read_text<double>("3"), 3.0);
    EXPECT_EQ(*json::read_text<double>("-2.5e1"), -25.0);
    EXPECT_EQ(read_error<double>("\"3\""), "invalid type: string \"3\", expected f64");
    EXPECT_EQ((*json::read_text<std::vector<std::int64_t>>("[1,2,3]")), (std::vector<std::int64_t>{1, 2, 3}));
    // The error of a list is that of its bad element, and one bad element refuses the whole list.
    EXPECT_EQ(read_error<std::vector<std::int64_t>>("[1,2.5]"), "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(read_error<std::vector<std::int64_t>>("{}"), "invalid type: map, expected a sequence");
    EXPECT_EQ(*json::read_text<std::optional<std::int64_t>>("null"), std::nullopt);
}

TEST(JsonRead, EnumWords) {
    struct Case {
        const char* text;
        std::optional<MediaKind> kind;
        const char* error;
    };
    // An enum can be written as its word or as a map with that word as its one key and null as the
    // value. Words are matched exactly, including case. A map with no key or with two is refused
    // before its words matter, and a value other than null is refused too.
    const Case cases[] = {
        {R"("photo")", MediaKind::Photo, nullptr},
        {R"("video")", MediaKind::Video, nullptr},
        {R"({"video":null})", MediaKind::Video, nullptr},
        {R"("Photo")", std::nullopt, "unknown variant `Photo`, expected `photo` or `video`"},
        {R"("VIDEO")", std::nullopt, "unknown variant `VIDEO`, expected `photo` or `video`"},
        {R"("photos")", std::nullopt, "unknown variant `photos`, expected `photo` or `video`"},
        {R"({"Video":null})", std::nullopt, "unknown variant `Video`, expected `photo` or `video`"},
        {R"({"video":1})", std::nullopt, "invalid type: integer `1`, expected unit variant"},
        {R"({"video":null,"photo":null})", std::nullopt, "invalid value: map, expected map with a single key"},
        {R"({})", std::nullopt, "invalid value: map, expected map with a single key"},
        {"0", std::nullopt, "invalid type: integer `0`, expected `photo` or `video`"},
        {"null", std::nullopt, "invalid type: null, expected `photo` or `video`"},
    };
    for (const auto& c : cases) expect_read<MediaKind>(c.text, c.kind, c.error);
    EXPECT_EQ(*json::read_text<SortOrder>(R"("oldest")"), SortOrder::Oldest);
    using vexlo::core::FaceOrder;
    using vexlo::core::FaceView;
    EXPECT_EQ(*json::read_text<FaceView>(R"({"hidden":null})"), FaceView::Hidden);
    EXPECT_EQ(*json::read_text<FaceOrder>(R"("unchecked")"), FaceOrder::Unchecked);
    // With two words the sentence joins them by "or"; from three on it lists them after "one of".
    EXPECT_EQ(read_error<FaceView>(R"("Groups")"),
              "unknown variant `Groups`, expected one of `groups`, `people`, `hidden`");
    EXPECT_EQ(read_error<FaceView>(R"("group")"),
              "unknown variant `group`, expected one of `groups`, `people`, `hidden`");
    EXPECT_EQ(read_error<FaceOrder>("null"), "invalid type: null, expected one of `best`, `doubtful`, `unchecked`");
    EXPECT_EQ(json::expected_words(std::array<std::string_view, 3>{"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(JsonRead, RequireAndOptionalMembers) {
    auto args = parsed(R"({"folderId":7,"kind":"video","maxId":null,"twice":1,"twice":2,"name":3})");
    EXPECT_EQ(*json::require<std::int64_t>(args, "folderId"), 7);
    EXPECT_EQ(*json::optional<MediaKind>(args, "kind"), MediaKind::Video);
    // For an optional member, null and an absent key give the same answer: no value, and no error.
    EXPECT_EQ(*json::optional<std::int64_t>(args, "maxId"), std::nullopt);
    EXPECT_EQ(*json::optional<std::int64_t>(args, "absent"), std::nullopt);

    auto missing = json::require<std::int64_t>(args, "photoId");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "missing field `photoId`");
    // Being optional does not excuse a repeated key. Picking one of the two values would hide that
    // the caller sent contradicting ones.
    auto twice = json::optional<std::int64_t>(args, "twice");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "duplicate field `twice`");
    // The key is there, so this is a type error and not a missing field.
    auto null_required = json::require<std::int64_t>(args, "maxId");
    ASSERT_FALSE(null_required);
    EXPECT_EQ(null_required.error().text(), "invalid type: null, expected i64");
    auto wrong = json::require<std::string>(args, "name");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(), "invalid type: integer `3`, expected a string");
    auto not_object = json::require<std::int64_t>(parsed("[1]"), "a");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().text(), "invalid type: sequence, expected a map");
}

namespace {

// A record of the test's own, read the way later modules read theirs.
struct Sample {
    std::int64_t id = 0;
    std::optional<std::string> note;
    // This value stays when the key is absent, since the field is read as defaulted.
    std::int32_t level = 3;
};

// Each field entry is tied to a member of out and fills it directly. The order of the list
// matters, because the array form assigns its elements by position: id, note, level.
vexlo::core::Status read_json(const json::Value& v, Sample& out) {
    return json::read_record(
        v, "struct Sample",
        {json::field("id", out.id), json::field("note", out.note), json::defaulted("level", out.level)},
        json::ArrayForm::Accepted);
}

}  // namespace

TEST(JsonRead, RecordsFollowOneRule) {
    struct Case {
        const char* text;
        const char* error;
    };
    // In an object, note may be absent because it is optional, and level because it has a default;
    // a null level is still refused. An array is stricter: [1] lacks the place of note and fails,
    // [1,null] may leave out the trailing level, and four elements are too many for three fields.
    const Case cases[] = {
        {R"({"id":1})", nullptr},
        {R"({"level":4,"id":1,"extra":{"deep":[1]},"extra":2})", nullptr},  // unknown keys ignored, even twice
        {R"({"note":"x"})", "missing field `id`"},
        {R"({"id":1,"id":2})", "duplicate field `id`"},
        {R"({"id":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"id":1,"level":null})", "invalid type: null, expected i32"},
        {R"([1])", "invalid length 1, expected struct Sample with 3 elements"},
        {R"([1,null])", nullptr},
        {R"([1,"n",5,6])", "invalid length 4, expected struct Sample with 3 elements"},
        {R"("id")", "invalid type: string \"id\", expected struct Sample"},
    };
    for (const auto& c : cases) expect_read<Sample>(c.text, std::nullopt, c.error);
    // Two elements fill id and note, and level keeps the 3 it was declared with.
    auto r = json::read_text<Sample>(R"([9,"n"])");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 9);
    EXPECT_EQ(r->note, "n");
    EXPECT_EQ(r->level, 3);
}

TEST(JsonArgs, FirstFailureNamesKeyAndCommand) {
    auto payload = parsed(R"({"limit":200,"folderId":null,"kind":"video","maxId":"x","run":-1})");
    {
        // Reads return plain values, and success is asked for once at the end through ok(), so a
        // command can read its arguments in a row without testing each one.
        json::Args a(payload, "list_photos");
        EXPECT_EQ(a.require<std::int64_t>("limit"), 200);
        EXPECT_EQ(a.optional<std::int64_t>("folderId"), std::nullopt);
        EXPECT_EQ(a.optional<MediaKind>("kind"), MediaKind::Video);
        EXPECT_EQ(a.optional<std::int64_t>("absent"), std::nullopt);
        EXPECT_TRUE(a.ok());
    }
    struct Case {
        const char* key;
        const char* error;
    };
    // An absent key has its own sentence, while the other failures wrap the reader's message with
    // the key and the command. The null folderId, which was fine as an optional above, is an error
    // when it is required.
    const Case cases[] = {
        {"offset", "missing required key `offset` for command `cmd`"},
        {"maxId", "invalid args `maxId` for command `cmd`: invalid type: string \"x\", expected u64"},
        {"run", "invalid args `run` for command `cmd`: invalid value: integer `-1`, expected u64"},
        {"folderId", "invalid args `folderId` for command `cmd`: invalid type: null, expected u64"},
    };
    for (const auto& c : cases) {
        // Needs a fresh reader for each case, because a failure stays with the object for good.
        json::Args a(payload, "cmd");
        EXPECT_EQ(a.require<std::int64_t>("limit"), 200);
        a.require<std::uint64_t>(c.key);
        // Later reads answer defaults and keep the first failure.
        EXPECT_EQ(a.require<std::int64_t>("limit"), 0);
        ASSERT_FALSE(a.ok());
        EXPECT_EQ(a.error().text(), c.error);
        // The same text serves as the user message, since the error is of the Invalid kind.
        EXPECT_EQ(a.error().user_message(), c.error);
    }
    const auto twice = parsed(R"({"id":1,"id":2})");
    json::Args dup(twice, "get_photo");
    dup.require<std::int64_t>("id");
    // A repeated key is reported as an invalid argument, although each of its values alone would
    // be a good id.
    EXPECT_EQ(dup.error().text(), "invalid args `id` for command `get_photo`: duplicate field `id`");
}
