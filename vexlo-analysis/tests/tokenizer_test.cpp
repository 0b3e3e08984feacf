// The tokenizer read from a tokenizer.json of the image-text model's form:
// normalising, splitting, byte-level symbols, merges by rank, the markers;
// and the component types it refuses.
#include "vexlo/analysis/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace vexlo::analysis {
namespace {

using json = nlohmann::json;

// The folder comes from the build as a macro. A missing file makes json::parse throw, which fails
// the test at this point.
json fixture() {
    std::ifstream in(std::string(VEXLO_CLIP_FIXTURE) + "/tokenizer.json");
    return json::parse(in);
}

class TokenizerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use tokenizer_
    // without checking it.
    void SetUp() override {
        doc_ = fixture();
        auto t = Tokenizer::from_json(doc_.dump());
        ASSERT_TRUE(t) << t.error().log_form();
        tokenizer_.emplace(std::move(*t));
    }
    // at() throws for a token the vocabulary lacks, so a mistyped expectation fails instead of
    // yielding some id. "</w>" on a token marks the end of a word.
    std::int64_t id(const std::string& token) const {
        return doc_.at("model").at("vocab").at(token).get<std::int64_t>();
    }
    std::vector<std::int64_t> ids(std::initializer_list<const char*> tokens) const {
        // 49406 and 49407 are the start and end markers that the file's own post-processor puts
        // around a text; with no tokens between them they are the whole answer.
        std::vector<std::int64_t> out{49406};
        for (const char* t : tokens) out.push_back(id(t));
        out.push_back(49407);
        return out;
    }

    // Kept so that tests can change a copy and build another tokenizer from it.
    json doc_;
    std::optional<Tokenizer> tokenizer_;
};

TEST_F(TokenizerTest, EncodesAsTheFileDeclares) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> expected;
    };
    // Each byte has a symbol of its own: U+00E9 is the bytes C3 A9, giving the symbols U+00C3 and
    // U+00A9, which the table spells in UTF-8 as C3 83 and C2 A9. An e with a combining accent is
    // composed first and ends the same. The three bytes of U+180E, E1 A0 8E, become U+00E1, U+0142
    // and U+0130. In "it's" the apostrophe has no "</w>", so 's is one piece, while in "20" each
    // digit is a word.
    const std::vector<Case> cases{
        {"a photo of a red car", ids({"a</w>", "photo</w>", "of</w>", "a</w>", "red</w>", "car</w>"})},
        {"  A\tPHOTO \n  Of  ", ids({"a</w>", "photo</w>", "of</w>"})},
        {"", ids({})},
        {"   ", ids({})},
        // Merges apply by rank: "c a" then nothing joins "ca" with a "r" that
        // does not end the word.
        {"cars", ids({"ca", "r", "s</w>"})},
        {"red!?", ids({"red</w>", "!", "?</w>"})},
        {"it's", ids({"i", "t</w>", "'", "s</w>"})},
        {"20", ids({"2</w>", "0</w>"})},
        // Composed and decomposed forms meet; bytes above 127 become symbols.
        {"\xC3\xA9", ids({"\xC3\x83", "\xC2\xA9</w>"})},
        {"e\xCC\x81", ids({"\xC3\x83", "\xC2\xA9</w>"})},
        {"\xC3\x84", ids({"\xC3\x83", "\xC2\xA4</w>"})},  // lower-cased to U+00E4
        {"<|startoftext|>red", {49406, 49406, id("red</w>"), 49407}},
        // The file marks its tokens "normalized": they are found in the lower-cased text.
        {"<|STARTOFTEXT|>red", {49406, 49406, id("red</w>"), 49407}},
        // White space is Unicode's White_Space: an em space parts words; U+180E,
        // a format character, is a symbol of its own (its three bytes).
        {"a\xE2\x80\x83red", ids({"a</w>", "red</w>"})},
        {"a\xC2\x85red", ids({"a</w>", "red</w>"})},
        {"a\xE1\xA0\x8Ered", ids({"a</w>", "\xC3\xA1", "\xC5\x82", "\xC4\xB0</w>", "red</w>"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = tokenizer_->encode(c.text);
        ASSERT_TRUE(got) << got.error().log_form();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST_F(TokenizerTest, ATokenNotMarkedNormalizedIsFoundOnlyAsWritten) {
    json doc = doc_;
    // Entry 0 has to be the <|startoftext|> token; otherwise the upper-case text below would still
    // match it.
    doc["added_tokens"][0]["normalized"] = false;
    auto t = Tokenizer::from_json(doc.dump());
    ASSERT_TRUE(t) << t.error().log_form();
    EXPECT_EQ(*t->encode("<|startoftext|>red"), (std::vector<std::int64_t>{49406, 49406, id("red</w>"), 49407}));
    auto upper = t->encode("<|STARTOFTEXT|>red");
    ASSERT_TRUE(upper);
    ASSERT_GT(upper->size(), 2u);
    // Element 0 is the marker that the post-processor adds; element 1 would be 49406 again if the
    // upper-case text were taken for the token.
    EXPECT_NE((*upper)[1], 49406);
}

TEST_F(TokenizerTest, InvalidTextIsEncodedNotRefused) {
    // The byte FF never occurs in valid UTF-8. The ids it yields are left open; only the markers
    // and the word before it are fixed.
    auto got = tokenizer_->encode("red \xFF car");
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(got->front(), 49406);
    EXPECT_EQ(got->back(), 49407);
    EXPECT_EQ((*got)[1], id("red</w>"));
}

TEST_F(TokenizerTest, OtherDeclaredComponentsAreFollowed) {
    json doc = doc_;
    // NFKC turns the ligature U+FB01 into f and i, and Strip removes the blanks at both ends of
    // the text.
    doc["normalizer"] = {
        {"type", "Sequence"},
        {"normalizers",
         json::array({{{"type", "NFKC"}}, {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}}})}};
    // With no blank left at the front, add_prefix_space puts one there; its byte 20 has the symbol
    // U+0120, written C4 A0 in the expected ids.
    doc["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}};
    doc["post_processor"] = {
        {"type", "TemplateProcessing"},
        {"single", json::array({{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}}})},
        {"special_tokens",
         {{"<|endoftext|>", {{"id", "<|endoftext|>"}, {"ids", {49407}}, {"tokens", {"<|endoftext|>"}}}}}}};
    // The same merges in list form: "c a" becomes ["c", "a"], split at the first blank. Both forms
    // have to load.
    json merges = json::array();
    for (const auto& m : doc["model"]["merges"]) {
        const std::string s = m.get<std::string>();
        merges.push_back(json::array({s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)}));
    }
    doc["model"]["merges"] = merges;
    auto t = Tokenizer::from_json(doc.dump());
    ASSERT_TRUE(t) << t.error().log_form();
    // The ligature is unfolded, the blank before the word becomes its own
    // symbol, there is no start marker.
    auto got = t->encode("  \xEF\xAC\x81t  ");
    ASSERT_TRUE(got) << got.error().log_form();
    EXPECT_EQ(*got, (std::vector<std::int64_t>{id("\xC4\xA0"), id("f"), id("i"), id("t</w>"), 49407}));
}

TEST_F(TokenizerTest, UnknownComponentsAndBrokenFilesAreRefused) {
    struct Case {
        const char* name;
        // Breaks one thing in a fresh copy of the document, so each error has a single cause.
        std::function<void(json&)> change;
        std::string error;
    };
    const std::vector<Case> cases{
        {"normalizer",
         [](json& d) {
             // Added inside the Sequence, so the members of the list have to be checked as well as
             // the outer type.
             d["normalizer"]["normalizers"].push_back({{"type", "Precompiled"}});
         },
         "unsupported normalizer type Precompiled"},
        {"pre-tokenizer",
         [](json& d) {
             d["pre_tokenizer"] = {{"type", "Metaspace"}};
         },
         "unsupported pre_tokenizer type Metaspace"},
        {"model", [](json& d) { d["model"]["type"] = "WordPiece"; }, "unsupported model type WordPiece"},
        {"byte fallback", [](json& d) { d["model"]["byte_fallback"] = true; }, "unsupported BPE option byte_fallback"},
        {"post-processor",
         [](json& d) {
             d["post_processor"] = {{"type", "BertLike"}};
         },
         "unsupported post_processor type BertLike"},
        {"split behaviour", [](json& d) { d["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "Sideways"; },
         "unsupported split behavior Sideways"},
        {"merge outside the vocabulary", [](json& d) { d["model"]["merges"].push_back("x y"); },
         "the merge x y is not in the vocabulary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json doc = doc_;
        c.change(doc);
        auto t = Tokenizer::from_json(doc.dump());
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().log_form(), c.error);
    }
    // Cut-off JSON and JSON that is not an object both come back as a failed result, not as an
    // exception.
    EXPECT_FALSE(Tokenizer::from_json("{\"model\":"));
    EXPECT_FALSE(Tokenizer::from_json("[]"));
    auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
    ASSERT_FALSE(missing);
    // The message gives the file name without its folder.
    EXPECT_EQ(missing.error().log_form(), "cannot read tokenizer.json");
}

}  // namespace
}  // namespace vexlo::analysis
